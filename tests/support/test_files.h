#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include "platform/url_opener.h"

// A file's bytes, or nothing when it cannot be read.
inline QByteArray read_all(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A file's text as UTF-8, or nothing when it cannot be read.
inline QString read_text(const QString& path) {
    return QString::fromUtf8(read_all(path));
}

// Takes the addresses the logic would hand to the browser.
class RecordingUrlOpener : public UrlOpener {
  public:
    void open_url(const QString& url) override { urls.append(url); }
    QStringList urls;
};
