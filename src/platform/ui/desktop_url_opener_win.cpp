#include <QDesktopServices>
#include <QUrl>

#include "platform/ui/desktop_url_opener.h"

void DesktopUrlOpener::launch(const QString& url, Failed failed) {
    // ShellExecute reports at once whether a program is registered for the address.
    if (!QDesktopServices::openUrl(QUrl(url))) {
        failed(QStringLiteral("Auf diesem System ist kein Programm dafür eingerichtet."));
    }
}
