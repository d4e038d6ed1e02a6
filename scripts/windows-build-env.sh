# Sourced by the scripts that build the Windows program: where the library prefix of
# scripts/build-windows-prefix.sh is, and the one way the cross build is configured.
#   APPSERVER_WINDOWS_CACHE  the library cache (default /var/cache/veltrane-windows-qt)
#   WINDOWS_BUILD_DIR        build folder (default build-windows)
#   APPSERVER_SHARED_WINDOWS_PREFIX  a folder with a ready prefix as veltrane-windows-qt.tar.xz and its
#                            SHA256SUMS (default ../shared/windows-prefix beside the clone)
#   APPSERVER_WINDOWS_SODIUM_CACHE  libsodium for the tests' key tool (scripts/build-windows-sodium.sh)
DEFAULT_CACHE=/var/cache/veltrane-windows-qt
CACHE=${APPSERVER_WINDOWS_CACHE:-$DEFAULT_CACHE}
PREFIX=$CACHE/prefix
SODIUM_PREFIX=${APPSERVER_WINDOWS_SODIUM_CACHE:-/var/cache/veltrane-windows-sodium}/prefix
BUILD_DIR=${WINDOWS_BUILD_DIR:-build-windows}
SHARED_PREFIX=${APPSERVER_SHARED_WINDOWS_PREFIX:-$(dirname "$PWD")/shared/windows-prefix}
source scripts/windows-prefix-recipe.sh

require_windows_prefix() {
    if [ ! -f "$CACHE/.complete" ]; then
        echo "Keine Windows-Bibliotheken in $CACHE; zuerst scripts/build-windows-prefix.sh ausführen." >&2
        exit 1
    fi
    if ! windows_prefix_matches "$CACHE"; then
        echo "Die Windows-Bibliotheken passen nicht; scripts/build-windows-prefix.sh baut sie neu." >&2
        exit 1
    fi
}

# Without a cache of its own a machine takes the shared ready prefix, after its checksum. Its CMake and
# pkg-config files name the default cache folder, so it serves only there. Unpacked beside the cache and
# moved in at the end, so an interrupted unpack leaves no cache that looks complete.
unpack_shared_windows_prefix() {
    local archive=$SHARED_PREFIX/veltrane-windows-qt.tar.xz unpack
    [ ! -f "$CACHE/.complete" ] && [ -f "$archive" ] && [ "$CACHE" = "$DEFAULT_CACHE" ] || return 0
    if ! (cd "$SHARED_PREFIX" && sha256sum --quiet -c SHA256SUMS); then
        echo "Die Prüfsumme von $archive stimmt nicht; die Windows-Bibliotheken bleiben aus." >&2
        return 0
    fi
    echo "Entpacke die Windows-Bibliotheken aus $archive"
    mkdir -p "$(dirname "$CACHE")"
    unpack=$(mktemp -d "$CACHE.unpack.XXXXXX")
    if tar -xJf "$archive" -C "$unpack" && rm -rf "$CACHE" && mv "$unpack/veltrane-windows-qt" "$CACHE"; then
        rm -rf "$unpack"
    else
        echo "Die Windows-Bibliotheken ließen sich nicht entpacken." >&2
        rm -rf "$unpack"
        return 1
    fi
}

# Qt's German texts come from the build machine: the prefix holds qtbase only. Debug information with
# line tables and function names only (-g1): enough for wine's backtraces, and mingw's linker takes a
# fraction of the time the full information costs it.
configure_windows_build() {
    cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" \
        -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" -DAPPSERVER_WINDOWS_PREFIX="$PREFIX" \
        -DAPPSERVER_WINDOWS_SODIUM_PREFIX="$SODIUM_PREFIX" \
        -DCMAKE_PREFIX_PATH="$PREFIX" -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
        -DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST -DAPPSERVER_BUILD_BENCH=OFF \
        -DAPPSERVER_QT_TRANSLATIONS_DIR=/usr/share/qt6/translations \
        -DCMAKE_COMPILE_WARNING_AS_ERROR="${APPSERVER_WERROR:-ON}" >/dev/null
}
