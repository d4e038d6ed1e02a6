#!/usr/bin/env bash
# Builds the gateway and installs it as a systemd service on Debian 12: the program to
# /usr/local/bin, the unit, an example /etc/veltrane-gateway/gateway.ini (an existing one is kept).
# DESTDIR installs into another root instead (then systemd is not told); BUILD_DIR picks the build folder.
set -euo pipefail

if [ "$(id -u)" -ne 0 ]; then
    echo "install-gateway.sh muss als root laufen (apt-get, systemctl)." >&2
    exit 1
fi

SOURCE_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$SOURCE_DIR/build-gateway}"
DESTDIR="${DESTDIR:-}"

PACKAGES=(
    build-essential cmake pkg-config ninja-build qt6-base-dev libgl-dev libcurl4-openssl-dev
    nlohmann-json3-dev libsodium-dev libsqlite3-dev libcpp-httplib-dev libssl-dev
    wireguard-tools wireguard-go iproute2
    # the public edge: the gateway runs a Caddy of its own
    caddy
)
missing=()
for pkg in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$pkg")
    fi
done
if [ ${#missing[@]} -gt 0 ]; then
    apt-get update
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi

cmake -S "$SOURCE_DIR" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DAPPSERVER_BUILD_TESTS=OFF -DAPPSERVER_BUILD_BENCH=OFF
cmake --build "$BUILD_DIR" --target veltrane-gateway -j"$(nproc)"

install -D -m 0755 "$BUILD_DIR/gateway/veltrane-gateway" "$DESTDIR/usr/local/bin/veltrane-gateway"
install -D -m 0644 "$SOURCE_DIR/gateway/packaging/veltrane-gateway.service" \
    "$DESTDIR/etc/systemd/system/veltrane-gateway.service"
install -D -m 0644 "$SOURCE_DIR/README.md" "$DESTDIR/usr/local/share/doc/veltrane-gateway/README.md"
install -d -m 0700 "$DESTDIR/var/lib/veltrane-gateway"
if [ ! -e "$DESTDIR/etc/veltrane-gateway/gateway.ini" ]; then
    install -D -m 0640 "$SOURCE_DIR/gateway/packaging/gateway.ini" "$DESTDIR/etc/veltrane-gateway/gateway.ini"
    echo "Beispielkonfiguration angelegt: /etc/veltrane-gateway/gateway.ini (public_endpoint und public_domain anpassen)."
fi
if [ -z "$DESTDIR" ]; then
    systemctl daemon-reload
    # The packaged Caddy service would hold ports 80 and 443, which the gateway's own Caddy serves.
    systemctl disable --now caddy >/dev/null 2>&1 || true
fi
echo "veltrane-gateway installiert. Start: systemctl enable --now veltrane-gateway"
