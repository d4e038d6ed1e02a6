#!/usr/bin/env bash
# Builds, once per machine, libsodium for the Windows test build from Debian's own source: only the
# stand-in key tool of the tests links it (the program itself seals with DPAPI). Kept apart from the Qt
# prefix of scripts/build-windows-prefix.sh, so neither build touches the other's cache.
#
#   APPSERVER_WINDOWS_SODIUM_CACHE  the cache folder (default /var/cache/veltrane-windows-sodium)
#   APPSERVER_WINDOWS_JOBS          parallel compile jobs (default: the core count, at most 8)
set -euo pipefail

CACHE=${APPSERVER_WINDOWS_SODIUM_CACHE:-/var/cache/veltrane-windows-sodium}
PREFIX=$CACHE/prefix
JOBS=${APPSERVER_WINDOWS_JOBS:-$(( $(nproc) < 8 ? $(nproc) : 8 ))}
VERSION=$(dpkg-query -W -f='${Version}' libsodium-dev)

if [ -f "$CACHE/.complete" ] && [ "$(cat "$CACHE/.complete")" = "$VERSION" ]; then
    exit 0
fi
rm -rf "$CACHE/src" "$PREFIX"
mkdir -p "$CACHE/src"
log() { echo "[$(date +%H:%M:%S)] $*"; }

# A private apt state, so the machine's own configuration, lists and lock stay untouched.
log "Lade Debians Quellpaket libsodium"
apt_state=$CACHE/apt
mkdir -p "$apt_state/lists/partial" "$apt_state/cache/archives/partial"
mirror=$(awk '/^URIs:/ && $2 !~ /security/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)
mirror=${mirror:-http://deb.debian.org/debian}
echo "deb-src $mirror bookworm main" >"$apt_state/sources.list"
options=(-o Dir::Etc::SourceList="$apt_state/sources.list" -o Dir::Etc::SourceParts=/nonexistent
         -o Dir::State::Lists="$apt_state/lists" -o Dir::Cache="$apt_state/cache" -o Debug::NoLocking=1)
apt-get "${options[@]}" update -qq
(cd "$CACHE/src" && apt-get "${options[@]}" source -qq "libsodium=$VERSION")
source_dir=$(compgen -G "$CACHE/src/libsodium-*/" | head -1)

# Debian's source has no configure script (its package build makes one); static, so the key tool runs
# without a DLL beside it.
log "Baue libsodium mit $JOBS Jobs"
(cd "$source_dir" && autoreconf -fi >"$CACHE/autoreconf.log" 2>&1 && ./configure --host=x86_64-w64-mingw32 --prefix="$PREFIX" --disable-shared --enable-static \
    --disable-dependency-tracking >"$CACHE/configure.log" 2>&1 \
    && make -j"$JOBS" >"$CACHE/build.log" 2>&1 && make install >/dev/null)
rm -rf "$CACHE/src" "$apt_state"
echo "$VERSION" >"$CACHE/.complete"
log "libsodium für Windows fertig in $PREFIX"
