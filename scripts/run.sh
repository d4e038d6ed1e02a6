#!/usr/bin/env bash
# Installs what is missing, builds the manager (Release), lays out dist/ as a complete application
# directory and starts the manager from there with the arguments given.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

BUILD_DIR=build-release
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DAPPSERVER_BUILD_TESTS=OFF
cmake --build "$BUILD_DIR" --parallel "$(nproc)" --target veltrane-appserver

scripts/provision-runtime.sh dist
# A copy, not a link: the manager finds its application directory from its own location.
cp -f "$BUILD_DIR/veltrane-appserver" dist/veltrane-appserver.new
mv -f dist/veltrane-appserver.new dist/veltrane-appserver

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "Keine grafische Anzeige gefunden: der Manager startet unter Xvfb (xvfb-run -a)."
    exec xvfb-run -a dist/veltrane-appserver "$@"
fi
exec dist/veltrane-appserver "$@"
