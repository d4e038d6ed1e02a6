#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include "platform/timestamps.h"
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

// The lines of a text file the manager wrote, each line ended by the platform's line end. A value that
// spans lines keeps its own "\n" inside its line; it is split there too, so its parts come as lines.
inline QStringList read_lines(const QString& path) {
    QStringList lines;
    for (const QString& line : read_text(path).split(QString::fromLatin1(LINE_END), Qt::SkipEmptyParts)) {
        lines << line.split(u'\n');
    }
    return lines;
}

// The text with every "\n" as the platform's line end (CR LF on Windows), as the manager writes its files.
inline QString with_line_ends(QString text) {
    return text.replace(u'\n', QString::fromLatin1(LINE_END));
}
inline QByteArray with_line_ends(QByteArray text) {
    return text.replace('\n', LINE_END);
}
inline QByteArray with_line_ends(const char* text) {
    return with_line_ends(QByteArray(text));
}

// An absolute path in the platform's form, from its Unix spelling: "/srv/app" here, "C:/srv/app" on Windows,
// where a path without a drive is relative to the current one.
inline QString absolute_path(const QString& unix_path) {
#ifdef Q_OS_WIN
    return QStringLiteral("C:") + unix_path;
#else
    return unix_path;
#endif
}

// Takes the addresses the logic would hand to the browser.
class RecordingUrlOpener : public UrlOpener {
  public:
    void open_url(const QString& url) override { urls.append(url); }
    QStringList urls;
};
