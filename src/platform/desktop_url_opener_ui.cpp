/*
 * Parses the address into a QUrl and passes it to QDesktopServices.
 */
#include "platform/desktop_url_opener_ui.h"

#include <QDesktopServices>
#include <QUrl>

void DesktopUrlOpener::open_url(const QString& url) {
    QDesktopServices::openUrl(QUrl(url));
}
