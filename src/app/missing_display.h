#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

// What the window needs to come up: the platform plugin Qt is told to use (empty: its own choice) and
// the displays the plugins connect to.
struct DisplaySetting {
    QString platform;         // QT_QPA_PLATFORM
    QString x11_display;      // DISPLAY
    QString wayland_display;  // WAYLAND_DISPLAY
};

DisplaySetting display_setting_from_environment();

// The German message for a window start whose display cannot be reached, naming that display.
QString missing_display_message(const DisplaySetting& setting);

// While it lives, a platform that cannot start ends the process with message on standard error and
// exit code 1, instead of Qt's English text and an abort. Qt's own messages meanwhile are held back and
// passed on when the guard ends, so a start that works loses none of them. One guard at a time.
class DisplayStartGuard {
  public:
    explicit DisplayStartGuard(const QString& message);
    ~DisplayStartGuard();
    DisplayStartGuard(const DisplayStartGuard&) = delete;
    DisplayStartGuard& operator=(const DisplayStartGuard&) = delete;
};
