#!/usr/bin/env bash
# Installs what is missing, builds, provisions the runtime the integration tests copy, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

# The Qt-free Windows sources compile with mingw-w64 on every run, before anything slow.
scripts/check-windows-sources.sh
# The Windows layer under wine: data protection, the shell start, the job object, ACLs, the port probe.
scripts/test-windows-layer.sh
# The whole program built for Windows with its unit and widget suites under wine, when the libraries of
# scripts/build-windows-prefix.sh are in their cache (building them takes longer than a CI run may).
if [ -f "${APPSERVER_WINDOWS_CACHE:-/var/cache/veltrane-windows-qt}/.complete" ]; then
    scripts/test-windows-build.sh
else
    echo "Windows-Gesamtbau übersprungen: keine Windows-Bibliotheken (scripts/build-windows-prefix.sh)."
fi

BUILD_DIR=${BUILD_DIR:-build}
# Warnings are errors here, as in CI.
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DAPPSERVER_WERROR=ON
cmake --build "$BUILD_DIR" --parallel "$(nproc)"

# The integration tests copy this runtime into their temporary application folders.
scripts/provision-runtime.sh "$BUILD_DIR/runtime-template"
touch "$BUILD_DIR/runtime-template/.provisioned"

export QT_QPA_PLATFORM=offscreen
# Integration tests must fail, not skip, when a runtime binary is missing.
export APPSERVER_REQUIRE_RUNTIME=1
cd "$BUILD_DIR"
ctest --output-on-failure --parallel "$(nproc)" --timeout 900
