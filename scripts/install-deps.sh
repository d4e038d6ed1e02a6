#!/usr/bin/env bash
# Installs what building, testing and running the manager need on Debian 12, only what is missing.
set -euo pipefail

if [ "$(id -u)" -ne 0 ]; then
    echo "install-deps.sh muss als root laufen (apt-get)." >&2
    exit 1
fi

PACKAGES=(
    # build
    build-essential cmake pkg-config ninja-build clang-format
    qt6-base-dev qt6-base-dev-tools qt6-translations-l10n libgl-dev
    libcurl4-openssl-dev nlohmann-json3-dev libsodium-dev libsqlite3-dev xdg-utils
    # the Windows build checked here: mingw-w64 with the posix thread model (std::thread)
    g++-mingw-w64-x86-64-posix wine wine64
    # libsodium for the Windows tests' key tool, built from Debian's source (scripts/build-windows-sodium.sh)
    autoconf automake libtool
    # tests
    libgtest-dev libgmock-dev libcpp-httplib-dev libssl-dev xvfb xauth trayer wrk
    nginx-light php8.2-fpm
    # the serving benchmark's Apache prefork + mod_php (the stack of the common Windows PHP bundles)
    apache2 libapache2-mod-php8.2
    # runs the polkit rule in its tests as polkit would (JavaScript)
    nodejs
    # the gateway's public edge: a real browser and the test CA's key hash
    chromium openssl
    # sanitizer build and fuzz targets
    clang-14 libclang-rt-14-dev
    # runtime
    caddy php8.2-cgi php8.2-cli php8.2-opcache php8.2-mysql php8.2-mbstring php8.2-xml
    php8.2-gd php8.2-curl php8.2-zip php8.2-intl php8.2-imagick php8.2-apcu
    mariadb-server mariadb-client phpmyadmin wireguard-tools wireguard-go
    # helpers of the scripts
    ca-certificates procps iproute2 curl iputils-ping zip unzip x11-utils xz-utils
)

missing=()
for pkg in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$pkg")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

echo "Installiere fehlende Pakete: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# phpMyAdmin must neither configure a database nor a web server of its own.
echo 'phpmyadmin phpmyadmin/dbconfig-install boolean false' | debconf-set-selections
echo 'phpmyadmin phpmyadmin/reconfigure-webserver multiselect' | debconf-set-selections
# Packaged services must not start during the installation (Apache would take port 80 and stay):
# invoke-rc.d and deb-systemd-invoke ask policy-rc.d, which refuses every start while it exists.
policy=/usr/sbin/policy-rc.d
if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' >"$policy"
    chmod 755 "$policy"
    trap 'rm -f "$policy"' EXIT
fi
apt-get update
apt-get install -y --no-install-recommends "${missing[@]}"

# The packaged services would hold the ports and the admin endpoint the manager uses.
if command -v systemctl >/dev/null 2>&1 && [ -d /run/systemd/system ]; then
    for service in caddy mariadb nginx php8.2-fpm apache2; do
        systemctl disable --now "$service" >/dev/null 2>&1 || true
    done
fi
