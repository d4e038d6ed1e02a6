#!/usr/bin/env bash
# Compiles every Qt-free Windows source (src/platform/windows_*.cpp) with mingw-w64, as the Windows build
# would, so a Windows branch cannot break unseen on Linux. Fast: no Qt, no linking.
set -euo pipefail
cd "$(dirname "$0")/.."

CXX=${MINGW_CXX:-x86_64-w64-mingw32-g++-posix}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

status=0
for source in src/platform/windows_*.cpp; do
    if ! "$CXX" -std=c++20 -O1 -Wall -Wextra -Werror -DUNICODE -D_UNICODE -Isrc -c "$source" \
        -o "$out/$(basename "$source" .cpp).o"; then
        echo "Windows-Quelle übersetzt nicht: $source" >&2
        status=1
    fi
done
exit $status
