#!/usr/bin/env bash
# Builds, once per machine, what the Windows cross build links against: Qt 6 (qtbase), curl, GoogleTest
# and the header libraries, all from Debian's own sources, into a cache folder outside the clone.
# A complete cache whose key (scripts/windows-prefix-recipe.sh) matches is reused as it is; delete the
# folder to build it anew.
#
#   APPSERVER_WINDOWS_CACHE  the cache folder (default /var/cache/veltrane-windows-qt)
#   APPSERVER_WINDOWS_JOBS   parallel compile jobs (default: the core count, at most 8)
set -euo pipefail
cd "$(dirname "$0")/.."
SOURCE_DIR=$PWD

CACHE=${APPSERVER_WINDOWS_CACHE:-/var/cache/veltrane-windows-qt}
PREFIX=$CACHE/prefix
JOBS=${APPSERVER_WINDOWS_JOBS:-$(( $(nproc) < 8 ? $(nproc) : 8 ))}
TOOLCHAIN=$SOURCE_DIR/cmake/mingw-w64-x86_64.cmake
# The cross-built Qt must be the version of the host's Qt, whose tools (moc, uic, rcc) it uses.
QT_VERSION=$(dpkg-query -W -f='${Version}' qt6-base-dev)

source scripts/windows-prefix-recipe.sh
if windows_prefix_matches "$CACHE"; then
    exit 0
fi
# A complete cache of other inputs is built anew; one without a key is an interrupted build that goes on.
if [ -f "$CACHE/.complete" ]; then
    rm -rf "$PREFIX" "$CACHE/.complete"
fi

mkdir -p "$CACHE/src" "$PREFIX"
log() { echo "[$(date +%H:%M:%S)] $*"; }

# Debian's source packages, fetched with a private apt state so the machine's own configuration,
# lists and lock stay untouched.
fetch_sources() {
    local apt=$CACHE/apt
    mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial"
    local mirror
    mirror=$(awk '/^URIs:/ && $2 !~ /security/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)
    mirror=${mirror:-http://deb.debian.org/debian}
    echo "deb-src $mirror bookworm main" >"$apt/sources.list"
    local options=(-o Dir::Etc::SourceList="$apt/sources.list" -o Dir::Etc::SourceParts=/nonexistent
                   -o Dir::State::Lists="$apt/lists" -o Dir::Cache="$apt/cache" -o Debug::NoLocking=1)
    apt-get "${options[@]}" update -qq
    (cd "$CACHE/src" && apt-get "${options[@]}" source -qq "qt6-base=$QT_VERSION" curl cpp-httplib)
}

if ! compgen -G "$CACHE/src/qt6-base-*/" >/dev/null || ! compgen -G "$CACHE/src/curl-*/" >/dev/null \
    || ! compgen -G "$CACHE/src/cpp-httplib-*/" >/dev/null; then
    log "Lade Debians Quellpakete"
    fetch_sources
fi
QT_SRC=$(compgen -G "$CACHE/src/qt6-base-*/" | head -1)
CURL_SRC=$(compgen -G "$CACHE/src/curl-*/" | head -1)
HTTPLIB_SRC=$(compgen -G "$CACHE/src/cpp-httplib-*/" | head -1)

cross_cmake() {
    cmake -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DAPPSERVER_WINDOWS_PREFIX="$PREFIX" \
        -DCMAKE_INSTALL_PREFIX="$PREFIX" -DCMAKE_BUILD_TYPE=Release "$@"
}

if [ ! -f "$PREFIX/lib/cmake/Qt6Widgets/Qt6WidgetsConfig.cmake" ]; then
    log "Baue Qt ($QT_VERSION) mit $JOBS Jobs"
    rm -rf "$CACHE/build/qt"
    cross_cmake -S "$QT_SRC" -B "$CACHE/build/qt" "${QT_OPTIONS[@]}" >"$CACHE/qt-configure.log"
    cmake --build "$CACHE/build/qt" --parallel "$JOBS" >"$CACHE/qt-build.log"
    cmake --install "$CACHE/build/qt" >/dev/null
    rm -rf "$CACHE/build/qt"
fi

if [ ! -f "$PREFIX/lib/cmake/CURL/CURLConfig.cmake" ]; then
    log "Baue curl"
    rm -rf "$CACHE/build/curl"
    cross_cmake -S "$CURL_SRC" -B "$CACHE/build/curl" "${CURL_OPTIONS[@]}" >/dev/null
    cmake --build "$CACHE/build/curl" --parallel "$JOBS" >/dev/null
    cmake --install "$CACHE/build/curl" >/dev/null
    rm -rf "$CACHE/build/curl"
fi

if [ ! -f "$PREFIX/lib/cmake/GTest/GTestConfig.cmake" ]; then
    log "Baue GoogleTest"
    rm -rf "$CACHE/build/gtest"
    cross_cmake -S /usr/src/googletest -B "$CACHE/build/gtest" "${GTEST_OPTIONS[@]}" >/dev/null
    cmake --build "$CACHE/build/gtest" --parallel "$JOBS" >/dev/null
    cmake --install "$CACHE/build/gtest" >/dev/null
    rm -rf "$CACHE/build/gtest"
fi

if [ ! -d "$PREFIX/lib/cmake/httplib" ]; then
    log "Installiere cpp-httplib"
    rm -rf "$CACHE/build/httplib"
    cross_cmake -S "$HTTPLIB_SRC" -B "$CACHE/build/httplib" "${HTTPLIB_OPTIONS[@]}" >/dev/null
    cmake --install "$CACHE/build/httplib" >/dev/null
    rm -rf "$CACHE/build/httplib"
fi

# nlohmann-json is header-only; Debian's headers and CMake package serve unchanged.
if [ ! -d "$PREFIX/share/cmake/nlohmann_json" ]; then
    mkdir -p "$PREFIX/include" "$PREFIX/share/cmake"
    cp -r /usr/include/nlohmann "$PREFIX/include/"
    cp -r /usr/share/cmake/nlohmann_json "$PREFIX/share/cmake/"
fi

rm -rf "$CACHE/build" "$CACHE/src"
windows_prefix_key >"$CACHE/.complete"
log "Windows-Bibliotheken fertig in $PREFIX"
