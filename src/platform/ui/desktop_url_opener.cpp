/*
 * Passes an address to launch() and, when that reports a failure, offers it to the user.
 */
#include "platform/ui/desktop_url_opener.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QUrl>

#include "platform/user_interface.h"

void DesktopUrlOpener::open_url(const QString& url) {
    // url is captured by value because the callback may run after this call has returned.
    launch(url, [this, url](const QString& reason) { report_failure(url, reason); });
}

void DesktopUrlOpener::report_failure(const QString& url, const QString& reason) {
    const QUrl target(url);
    const bool file = target.isLocalFile();
    const QString shown = file ? QDir::toNativeSeparators(target.toLocalFile()) : url;
    QGuiApplication::clipboard()->setText(shown);
    // Passing all values in one arg() call keeps a "%20" in the address from being read as a
    // placeholder.
    ui_.show_error(
        QStringLiteral("Öffnen fehlgeschlagen"),
        QStringLiteral("%1 konnte nicht geöffnet werden: %2\n\n%3 steht in der Zwischenablage:\n%1")
            .arg(shown, reason, file ? QStringLiteral("Der Pfad") : QStringLiteral("Die Adresse")));
}
