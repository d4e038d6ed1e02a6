#include "platform/ui/desktop_url_opener.h"

#include <QDesktopServices>
#include <QDir>
#include <QUrl>

#include "platform/user_interface.h"

void DesktopUrlOpener::open_url(const QString& url) {
    const QUrl target(url);
    if (QDesktopServices::openUrl(target)) {
        return;
    }
    const QString shown = target.isLocalFile() ? QDir::toNativeSeparators(target.toLocalFile()) : url;
    ui_.show_error(QStringLiteral("Fehler"),
                   QStringLiteral("%1 konnte nicht geöffnet werden: Auf diesem System ist kein Programm "
                                  "dafür eingerichtet.")
                       .arg(shown));
}
