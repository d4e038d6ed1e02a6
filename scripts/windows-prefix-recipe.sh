# Sourced: what the Windows library prefix of scripts/build-windows-prefix.sh is built from. Its key, one
# "part=value" line each, is written into the cache's .complete; a cache serves only while every part
# still matches this machine and this recipe.

# How each library is configured; the key holds a hash of these lines and of the toolchain file.
# TLS through Schannel; no OpenGL, D-Bus, SQL or printing; the dfsg source lacks wintab.h.
QT_OPTIONS=(-DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake -DBUILD_SHARED_LIBS=ON
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF
    -DFEATURE_sql=OFF -DFEATURE_dbus=OFF -DINPUT_opengl=no -DFEATURE_opengl=OFF -DFEATURE_dynamicgl=OFF
    -DFEATURE_vulkan=OFF -DFEATURE_printsupport=OFF -DFEATURE_openssl=OFF -DINPUT_openssl=no
    -DFEATURE_system_zlib=OFF -DFEATURE_tabletevent=OFF -DFEATURE_testlib=ON)
CURL_OPTIONS=(-DBUILD_SHARED_LIBS=ON -DCURL_USE_SCHANNEL=ON
    -DCURL_USE_OPENSSL=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBPSL=OFF -DCURL_ZLIB=OFF -DUSE_NGHTTP2=OFF
    -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_LIBIDN2=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF
    -DENABLE_MANUAL=OFF)
GTEST_OPTIONS=(-DBUILD_GMOCK=ON)
HTTPLIB_OPTIONS=(-DHTTPLIB_USE_OPENSSL_IF_AVAILABLE=OFF -DHTTPLIB_USE_ZLIB_IF_AVAILABLE=OFF
    -DHTTPLIB_USE_BROTLI_IF_AVAILABLE=OFF)

# The sources are Debian's of the same versions as the host's packages; the compilers are the host's.
windows_prefix_key() {
    local part package
    for part in qt6-base:qt6-base-dev curl:libcurl4-openssl-dev cpp-httplib:libcpp-httplib-dev \
        googletest:googletest nlohmann-json:nlohmann-json3-dev mingw-w64-g++:g++-mingw-w64-x86-64-posix \
        mingw-w64:mingw-w64-x86-64-dev; do
        package=${part#*:}
        echo "${part%%:*}=$(dpkg-query -W -f='${Version}' "$package" 2>/dev/null || echo fehlt)"
    done
    echo "configure=$({ printf '%s\n' "${QT_OPTIONS[@]}" "${CURL_OPTIONS[@]}" "${GTEST_OPTIONS[@]}" \
        "${HTTPLIB_OPTIONS[@]}"; cat cmake/mingw-w64-x86_64.cmake; } | sha256sum | cut -c1-16)"
}

# Says on stderr which parts of the cache's key differ from this machine's, and fails then. A key of the
# first form (only the Qt version) names no other part: it serves while Qt matches.
windows_prefix_matches() {
    local complete=$1/.complete current stored part mismatch=0
    [ -f "$complete" ] || return 1
    current=$(windows_prefix_key)
    if ! grep -q '=' "$complete"; then
        stored="qt6-base=$(cat "$complete")"
        part=$(grep '^qt6-base=' <<<"$current")
        if [ "$stored" != "$part" ]; then
            echo "Windows-Bibliotheken in $1: gebaut für ${stored#*=}, hier ist qt6-base ${part#*=}." >&2
            return 1
        fi
        echo "Windows-Bibliotheken in $1: ältere Form ohne vollständigen Schlüssel, nur Qt geprüft." >&2
        return 0
    fi
    while IFS= read -r part; do
        stored=$(grep "^${part%%=*}=" "$complete" || true)
        if [ "$stored" != "$part" ]; then
            echo "Windows-Bibliotheken in $1: ${part%%=*} ${stored#*=} im Cache, hier ${part#*=}." >&2
            mismatch=1
        fi
    done <<<"$current"
    return $mismatch
}
