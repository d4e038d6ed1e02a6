#!/usr/bin/env bash
# Builds the Windows program (scripts/windows-build-env.sh) and packs what `cmake --install` lays out, with
# a short README on the runtimes, into dist/veltrane-appserver-windows-x64.zip: unzipped anywhere it runs
# without anything else of this machine.
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/windows-build-env.sh
require_windows_prefix
configure_windows_build
cmake --build "$BUILD_DIR" --parallel "$(nproc)" --target veltrane-appserver

ZIP=dist/veltrane-appserver-windows-x64.zip
STAGE=$(mktemp -d)
trap 'rm -rf "$STAGE"' EXIT
FOLDER=$STAGE/veltrane-appserver
cmake --install "$BUILD_DIR" --prefix "$FOLDER" >/dev/null
# Debug information stays in the build folder; the package is for running.
find "$FOLDER" -name '*.exe' -o -name '*.dll' | xargs x86_64-w64-mingw32-strip --strip-debug
cp packaging/windows/README.txt "$FOLDER/LIESMICH.txt"

mkdir -p dist
rm -f "$ZIP.part"
(cd "$STAGE" && zip -qr9 - veltrane-appserver) >"$ZIP.part"
mv "$ZIP.part" "$ZIP"
echo "$ZIP"
