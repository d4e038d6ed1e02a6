/*
 * Explains in German why the window cannot open and lets a failed start end with that text.
 * DisplayStartGuard stores the finished message in file-wide state and installs hold_or_end, which
 * keeps ordinary Qt messages and ends the process on a fatal one. When the guard goes, the former
 * handler returns and receives what was kept.
 */
#include "app/missing_display.h"

#include <QByteArray>
#include <QStringList>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace {

// Owns copies of the strings, because the log context holds bare pointers that need not outlive
// the handler's call.
struct HeldMessage {
    QtMsgType type;
    QByteArray file;
    int line;
    QByteArray function;
    QByteArray category;
    QString text;
};

// A Qt message handler is a plain function without a user argument, so its state has to live at
// file level; this is why two guards cannot overlap.
QtMessageHandler previous_handler = nullptr;
QByteArray failure_text;
QList<HeldMessage> held_messages;

void hold_or_end(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtFatalMsg) {
        // Nothing has been started yet; ending here leaves nothing behind.
        std::fputs(failure_text.constData(), stderr);
        // _Exit runs no destructors or exit handlers and need not flush, so the text is pushed out
        // first. Returning instead would let Qt abort.
        std::fflush(stderr);
        std::_Exit(1);
    }
    held_messages.append({type, QByteArray(context.file), context.line, QByteArray(context.function),
                          QByteArray(context.category), text});
}

bool names_platform(const QString& platforms, const QString& name) {
    // A list of plugins to try in turn, each with optional arguments: "wayland;xcb", "xcb:arg".
    for (const QString& entry : platforms.split(u';', Qt::SkipEmptyParts)) {
        // Compares the start of the plugin's name without its arguments, so "wayland-egl:arg"
        // counts as wayland.
        if (entry.section(u':', 0, 0).trimmed().startsWith(name)) {
            return true;
        }
    }
    return false;
}

}  // namespace

DisplaySetting display_setting_from_environment() {
    return {qEnvironmentVariable("QT_QPA_PLATFORM"), qEnvironmentVariable("DISPLAY"),
            qEnvironmentVariable("WAYLAND_DISPLAY")};
}

QString missing_display_message(const DisplaySetting& setting) {
#ifdef Q_OS_WIN
    // Qt's own choice here is its windows plugin, which needs neither an X nor a Wayland display.
    const QString platform =
        setting.platform.trimmed().isEmpty() ? QStringLiteral("windows") : setting.platform;
#else
    const QString platform = setting.platform;
#endif
    // Stays false on Windows, where an empty setting has already become "windows".
    const bool qt_chooses = platform.trimmed().isEmpty();
    const bool x11 = qt_chooses || names_platform(platform, QStringLiteral("xcb"));
    // When Qt chooses, X11 is always reported but Wayland only if its variable is set; with
    // DISPLAY empty and WAYLAND_DISPLAY "wayland-1" the message names both problems.
    const bool wayland = names_platform(platform, QStringLiteral("wayland")) ||
                         (qt_chooses && !setting.wayland_display.isEmpty());
    QStringList problems;
    if (x11) {
        problems.append(setting.x11_display.isEmpty()
                            ? QStringLiteral("es ist keine Anzeige eingestellt (DISPLAY ist nicht gesetzt)")
                            : QStringLiteral("die Anzeige \"%1\" (DISPLAY) ist nicht erreichbar")
                                  .arg(setting.x11_display));
    }
    if (wayland) {
        // The Wayland client library falls back to this name when the variable is not set.
        const QString display =
            setting.wayland_display.isEmpty() ? QStringLiteral("wayland-0") : setting.wayland_display;
        problems.append(
            QStringLiteral("die Wayland-Anzeige \"%1\" (WAYLAND_DISPLAY) ist nicht erreichbar").arg(display));
    }
    // Covers other platforms and keeps the list from being empty, which the access to the first
    // character below depends on.
    if (problems.isEmpty()) {
        problems.append(
            QStringLiteral("die Anzeige der Qt-Plattform \"%1\" ist nicht verfügbar").arg(platform));
    }
    QString problem = problems.join(QStringLiteral("; "));
    problem[0] = problem[0].toUpper();
    return QStringLiteral(
               "Das Fenster kann nicht geöffnet werden. %1.\nOhne Anzeige laufen nur --help und der "
               "Unterbefehl create-db-user.")
        .arg(problem);
}

DisplayStartGuard::DisplayStartGuard(const QString& message) {
    // Converted now, so the handler only has to write finished bytes.
    failure_text = message.toLocal8Bit() + '\n';
    held_messages.clear();
    // Comes last, so the text and the empty list are in place before the first message arrives.
    previous_handler = qInstallMessageHandler(hold_or_end);
}

DisplayStartGuard::~DisplayStartGuard() {
    // Must precede the replay, or the messages would land in the held list again.
    qInstallMessageHandler(previous_handler);
    const QList<HeldMessage> messages = std::exchange(held_messages, {});
    for (const HeldMessage& held : messages) {
        // Absent strings were stored as empty arrays and become null pointers again, as a handler
        // expects for missing context.
        const QMessageLogContext context(held.file.isEmpty() ? nullptr : held.file.constData(), held.line,
                                         held.function.isEmpty() ? nullptr : held.function.constData(),
                                         held.category.isEmpty() ? nullptr : held.category.constData());
        qt_message_output(held.type, context, held.text);
    }
}
