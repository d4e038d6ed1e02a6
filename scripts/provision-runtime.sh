#!/usr/bin/env bash
# Lays out the portable runtime in an application directory from Debian's packages:
#   php/ (php, php-cgi, ext/, php.ini), caddy/caddy, mariadb/bin/, phpmyadmin/, wireguard/ (wg, wg-quick) and a sample
#   web root instances/anwendung/www. Binaries are symbolic links, so they keep receiving security updates.
# Safe to run again: an existing php.ini, phpMyAdmin config or web root is never overwritten; php.ini only
# gains modules new to the list and development limits where it still holds PHP's production defaults.
set -euo pipefail

if [ $# -ne 1 ]; then
    echo "Aufruf: $0 ANWENDUNGSORDNER" >&2
    exit 2
fi
SCRIPT_DIR=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$1"
APP_DIR=$(cd "$1" && pwd)

PHP_VERSION=8.2
PHP_API_DIR=/usr/lib/php/20220829
# Modules in load order (a module after those it needs); what common PHP applications expect.
PHP_EXTENSIONS=(mysqlnd pdo xml calendar ctype curl dom mbstring exif fileinfo ftp gd gettext iconv intl mysqli
    pdo_mysql phar posix shmop simplexml sockets sysvmsg sysvsem sysvshm tokenizer xmlreader xmlwriter xsl zip apcu)
# Limits of a development server where php.ini still holds the production defaults.
PHP_LIMITS=("upload_max_filesize = 2M|upload_max_filesize = 128M" "post_max_size = 8M|post_max_size = 128M"
    "memory_limit = 128M|memory_limit = 256M" "max_execution_time = 30|max_execution_time = 120")
# Caddy writes every FastCGI record of an answer without a length on its own: PHP's default 4 KiB buffer
# makes a 70 KB page twenty writes. A 64 KiB buffer served the report page 1.05-1.10x faster (median of
# interleaved rounds); an instance's own output_buffering line still decides for it.
PHP_LIMITS+=("output_buffering = 4096|output_buffering = 65536")

# Install what is missing (needs root); a machine that has everything needs nothing.
need_install=0
for binary in /usr/bin/php-cgi$PHP_VERSION /usr/bin/php$PHP_VERSION /usr/bin/caddy /usr/sbin/mariadbd \
    /usr/bin/mariadb /usr/bin/mariadb-install-db /usr/bin/mariadb-dump /usr/bin/wg /usr/bin/wg-quick /usr/share/phpmyadmin/index.php \
    $PHP_API_DIR/opcache.so $PHP_API_DIR/mysqli.so $PHP_API_DIR/mbstring.so $PHP_API_DIR/gd.so \
    $PHP_API_DIR/curl.so $PHP_API_DIR/zip.so $PHP_API_DIR/intl.so $PHP_API_DIR/xml.so $PHP_API_DIR/apcu.so; do
    [ -e "$binary" ] || need_install=1
done
if [ "$need_install" -eq 1 ]; then
    "$SCRIPT_DIR/install-deps.sh"
fi

link() {  # link TARGET NAME: (re)points NAME at TARGET
    ln -sfn "$1" "$2"
}

# PHP
mkdir -p "$APP_DIR/php/ext" "$APP_DIR/php/opcache" "$APP_DIR/php/tmp" "$APP_DIR/php/sessions"
link /usr/bin/php-cgi$PHP_VERSION "$APP_DIR/php/php-cgi"
link /usr/bin/php$PHP_VERSION "$APP_DIR/php/php"
for module in "$PHP_API_DIR"/*.so; do
    link "$module" "$APP_DIR/php/ext/$(basename "$module")"
done
# imagick joins only where it loads without a warning (its ImageMagick libraries may be missing).
if [ -e "$PHP_API_DIR/imagick.so" ] &&
    [ -z "$(PHP_INI_SCAN_DIR= /usr/bin/php$PHP_VERSION -n -d extension_dir="$PHP_API_DIR" -d extension=imagick \
        -r 'if (!extension_loaded("imagick")) echo "missing";' 2>&1)" ]; then
    PHP_EXTENSIONS+=(imagick)
fi
PHP_INI="$APP_DIR/php/php.ini"
RUNTIME_MARK="; Portable runtime: modules and working folders inside the application directory"
if [ ! -e "$PHP_INI" ]; then
    {
        cat /usr/lib/php/$PHP_VERSION/php.ini-production
        echo
        echo "$RUNTIME_MARK"
        echo "extension_dir = \"$APP_DIR/php/ext\""
        echo "session.save_path = \"$APP_DIR/php/sessions\""
        echo "upload_tmp_dir = \"$APP_DIR/php/tmp\""
        echo "sys_temp_dir = \"$APP_DIR/php/tmp\""
    } > "$PHP_INI.new"
    mv "$PHP_INI.new" "$PHP_INI"
fi
# An existing php.ini is kept: only modules not named below the runtime's own line yet are added (a module
# the user commented out there stays off), and only limits still at their production default change.
runtime_part=$(sed -n "/^$RUNTIME_MARK\$/,\$p" "$PHP_INI")
additions=()
for extension in "${PHP_EXTENSIONS[@]}"; do
    if ! grep -Eq "^[[:space:]]*;?[[:space:]]*extension[[:space:]]*=[[:space:]]*\"?$extension(\.so)?\"?[[:space:]]*(;.*)?$" \
        <<<"$runtime_part"; then
        additions+=("extension=$extension")
    fi
done
# OPcache: the manager keeps its own block for it; until then (and for php on the command line) this line.
if ! grep -Eiq "^[[:space:]]*;?[[:space:]]*zend_extension[[:space:]]*=.*opcache" <<<"$runtime_part"; then
    additions+=("zend_extension=opcache")
fi
limit_edits=()
for limit in "${PHP_LIMITS[@]}"; do
    limit_edits+=(-e "s/^${limit%%|*}\$/${limit#*|}/")
done
sed "${limit_edits[@]}" "$PHP_INI" > "$PHP_INI.new"
if [ ${#additions[@]} -gt 0 ]; then
    printf '%s\n' "${additions[@]}" >> "$PHP_INI.new"
fi
if cmp -s "$PHP_INI" "$PHP_INI.new"; then
    rm -f "$PHP_INI.new"
else
    mv "$PHP_INI.new" "$PHP_INI"
fi

# The mail catcher PHP hands mail() to (the manager names it in sendmail_path when it starts a worker).
cp -f "$SCRIPT_DIR/mail-catcher.php" "$APP_DIR/php/mail-catcher.php"

# Caddy
mkdir -p "$APP_DIR/caddy"
link /usr/bin/caddy "$APP_DIR/caddy/caddy"

# MariaDB: server, installer and client
mkdir -p "$APP_DIR/mariadb/bin"
link /usr/sbin/mariadbd "$APP_DIR/mariadb/bin/mariadbd"
link /usr/bin/mariadb "$APP_DIR/mariadb/bin/mariadb"
link /usr/bin/mariadb-install-db "$APP_DIR/mariadb/bin/mariadb-install-db"
link /usr/bin/mariadb-dump "$APP_DIR/mariadb/bin/mariadb-dump"

# phpMyAdmin: PHP resolves __DIR__ through symbolic links, so the entry scripts and the vendor config are
# copies (they define where the configuration and the temp folder are), libraries/ and js/ are real
# folders of links, everything else links to Debian's copy.
PMA_SRC=/usr/share/phpmyadmin
PMA_DIR="$APP_DIR/phpmyadmin"
mkdir -p "$PMA_DIR/libraries" "$PMA_DIR/js" "$PMA_DIR/tmp"
for entry in "$PMA_SRC"/*; do
    name=$(basename "$entry")
    case "$name" in
        libraries | js) ;;
        index.php | url.php | show_config_errors.php) cp -f "$entry" "$PMA_DIR/$name" ;;
        *) link "$entry" "$PMA_DIR/$name" ;;
    esac
done
for entry in "$PMA_SRC"/libraries/*; do
    name=$(basename "$entry")
    [ "$name" = vendor_config.php ] || link "$entry" "$PMA_DIR/libraries/$name"
done
sed -e "s|'configFile' => '[^']*'|'configFile' => ROOT_PATH . 'config.inc.php'|" \
    -e "s|'tempDir' => '[^']*'|'tempDir' => ROOT_PATH . 'tmp' . DIRECTORY_SEPARATOR|" \
    "$PMA_SRC/libraries/vendor_config.php" > "$PMA_DIR/libraries/vendor_config.php"
grep -q "'configFile' => ROOT_PATH . 'config.inc.php'" "$PMA_DIR/libraries/vendor_config.php"
grep -q "'tempDir' => ROOT_PATH . 'tmp'" "$PMA_DIR/libraries/vendor_config.php"
for entry in "$PMA_SRC"/js/*; do
    name=$(basename "$entry")
    if [ "$name" = messages.php ]; then
        cp -f "$entry" "$PMA_DIR/js/$name"
    else
        link "$entry" "$PMA_DIR/js/$name"
    fi
done

# WireGuard tools
mkdir -p "$APP_DIR/wireguard"
link /usr/bin/wg "$APP_DIR/wireguard/wg"
link /usr/bin/wg-quick "$APP_DIR/wireguard/wg-quick"

# A sample web root, so a new user can start an instance at once.
WWW="$APP_DIR/instances/anwendung/www"
mkdir -p "$WWW"
if [ ! -e "$WWW/index.php" ]; then
    cat > "$WWW/index.php" <<'PHP'
<?php
header('Content-Type: text/html; charset=utf-8');
echo "<!DOCTYPE html>\n<html lang=\"de\"><head><meta charset=\"utf-8\"><title>Anwendung</title></head><body>";
echo "<h1>Veltrane-Network Anwendungsserver</h1>";
echo "<p>PHP " . htmlspecialchars(PHP_VERSION) . " antwortet (Prozess " . getmypid() . ").</p>";
echo "<p><a href=\"hallo.txt\">Statische Datei</a></p></body></html>\n";
PHP
fi
if [ ! -e "$WWW/hallo.txt" ]; then
    echo "Hallo vom Veltrane-Network Anwendungsserver." > "$WWW/hallo.txt"
fi

# The packaged services would hold the ports and the admin endpoint the manager uses.
if command -v systemctl >/dev/null 2>&1 && [ -d /run/systemd/system ] && [ "$(id -u)" -eq 0 ]; then
    for service in caddy mariadb; do
        systemctl disable --now "$service" >/dev/null 2>&1 || true
    done
fi
