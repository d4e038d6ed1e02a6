# Sourced by the scripts that build the Windows program: where the library prefix of
# scripts/build-windows-prefix.sh is, and the one way the cross build is configured.
#   APPSERVER_WINDOWS_CACHE  the library cache (default /var/cache/veltrane-windows-qt)
#   WINDOWS_BUILD_DIR        build folder (default build-windows)
#   APPSERVER_WINDOWS_SODIUM_CACHE  libsodium for the tests' key tool (scripts/build-windows-sodium.sh)
CACHE=${APPSERVER_WINDOWS_CACHE:-/var/cache/veltrane-windows-qt}
PREFIX=$CACHE/prefix
SODIUM_PREFIX=${APPSERVER_WINDOWS_SODIUM_CACHE:-/var/cache/veltrane-windows-sodium}/prefix
BUILD_DIR=${WINDOWS_BUILD_DIR:-build-windows}

require_windows_prefix() {
    if [ ! -f "$CACHE/.complete" ]; then
        echo "Keine Windows-Bibliotheken in $CACHE; zuerst scripts/build-windows-prefix.sh ausführen." >&2
        exit 1
    fi
}

# Qt's German texts come from the build machine: the prefix holds qtbase only.
configure_windows_build() {
    cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" -DAPPSERVER_WINDOWS_PREFIX="$PREFIX" \
        -DAPPSERVER_WINDOWS_SODIUM_PREFIX="$SODIUM_PREFIX" \
        -DCMAKE_PREFIX_PATH="$PREFIX" -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
        -DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST -DAPPSERVER_BUILD_BENCH=OFF \
        -DAPPSERVER_QT_TRANSLATIONS_DIR=/usr/share/qt6/translations \
        -DCMAKE_COMPILE_WARNING_AS_ERROR="${APPSERVER_WERROR:-ON}" >/dev/null
}
