#!/usr/bin/env bash
# Runs a test command on a virtual display that has a notification area (Xvfb with trayer), so the tray
# path is exercised for real. Usage: with_notification_area.sh COMMAND [ARGS...]
set -euo pipefail
exec xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
    trayer --edge bottom --align right --widthtype pixel --width 120 --heighttype pixel --height 32 &
    tray_pid=$!
    trap "kill $tray_pid 2>/dev/null || true" EXIT
    sleep 1  # trayer needs a moment to take the notification-area selection
    QT_QPA_PLATFORM=xcb APPSERVER_REQUIRE_TRAY=1 "$@"
' bash "$@"
