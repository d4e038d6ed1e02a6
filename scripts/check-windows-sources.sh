#!/usr/bin/env bash
# Compiles every Qt-free Windows source (src/platform/windows_*.cpp) with mingw-w64, as the Windows build
# would, so a Windows branch cannot break unseen on Linux. Fast: no Qt, no linking, all files at once.
set -euo pipefail
cd "$(dirname "$0")/.."

export CXX=${MINGW_CXX:-x86_64-w64-mingw32-g++-posix}
OUT=$(mktemp -d)
export OUT
trap 'rm -rf "$OUT"' EXIT

compile() {
    if ! "$CXX" -std=c++20 -O1 -Wall -Wextra -Werror -DUNICODE -D_UNICODE -Isrc -c "$1" \
        -o "$OUT/$(basename "$1" .cpp).o"; then
        echo "Windows-Quelle übersetzt nicht: $1" >&2
        return 1
    fi
}
export -f compile
printf '%s\n' src/platform/windows_*.cpp | xargs -P "$(nproc)" -I{} bash -c 'compile "$1"' _ {}
