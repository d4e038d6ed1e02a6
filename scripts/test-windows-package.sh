#!/usr/bin/env bash
# Checks dist/veltrane-appserver-windows-x64.zip as a user would get it: unzipped into a fresh folder and
# run in a fresh wine prefix with no WINEPATH and no qt.conf of this machine, `--help` prints and ends with
# 0, the window appears on a virtual display with the package's own platform plugin, and closing it ends
# the program with 0.
set -euo pipefail
[ -n "${PACKAGE_TEST_TRACE:-}" ] && set -x
cd "$(dirname "$0")/.."

ZIP=${1:-dist/veltrane-appserver-windows-x64.zip}
WORK=$(mktemp -d)
XVFB_PID=
cleanup() {
    WINEPREFIX=$WORK/prefix wineserver -k 2>/dev/null || true
    [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT

unzip -q "$ZIP" -d "$WORK"

# The window needs a display, of Xvfb's own. Wine's desktop process takes the display of the first program
# that runs in the prefix, so the display comes before anything of wine.
# Xvfb picks a free display itself and names it once it listens.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$WORK/display" >/dev/null 2>&1 &
XVFB_PID=$!
for _ in $(seq 1 100); do [ -s "$WORK/display" ] && break; sleep 0.1; done
[ -s "$WORK/display" ] || { echo "Windows-Paket: Xvfb startete nicht" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$WORK/display")"

PROGRAM_DIR=$WORK/veltrane-appserver
unset WINEPATH QT_PLUGIN_PATH QT_QPA_PLATFORM
export WINEPREFIX=$WORK/prefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wineboot --init >/dev/null 2>&1
wineserver --wait

fail() {
    echo "Windows-Paket: $*" >&2
    exit 1
}

cd "$PROGRAM_DIR"
help_text=$(timeout 300 wine cmd /c "veltrane-appserver.exe --help") || fail "--help endete nicht mit 0"
grep -q -- '--tray' <<<"$help_text" || fail "--help zeigt keinen Hilfetext"

timeout 300 wine veltrane-appserver.exe &
program=$!
shown=
for _ in $(seq 1 600); do
    windows=$(xwininfo -root -tree 2>/dev/null || true)
    if grep -q '"Veltrane-Network Anwendungsserver"' <<<"$windows"; then
        shown=1
        break
    fi
    kill -0 "$program" 2>/dev/null || break
    sleep 0.1
done
[ -n "$shown" ] || fail "das Fenster erschien nicht"

# taskkill without /f asks the windows to close, as the title bar's close button does.
wine taskkill /im veltrane-appserver.exe >/dev/null 2>&1 || true
status=0
wait "$program" || status=$?
[ "$status" -eq 0 ] || fail "Schließen beendete das Programm mit $status statt 0"
echo "Windows-Paket: entpackt in einer frischen wine-Umgebung gestartet, Fenster gezeigt, mit 0 beendet."
