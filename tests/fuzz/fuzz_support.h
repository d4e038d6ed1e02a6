#pragma once

#include <QByteArray>
#include <QDir>
#include <QString>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "settings/app_layout.h"

// Shared pieces of the fuzz targets. A property that does not hold ends the run like a crash, so
// libFuzzer keeps the input that broke it.

[[noreturn]] inline void property_violated(const char* property, const QString& detail) {
    std::fprintf(stderr, "\nPROPERTY VIOLATED: %s\n%s\n", property, detail.toUtf8().constData());
    std::abort();
}

inline QByteArray fuzz_bytes(const std::uint8_t* data, std::size_t size) {
    return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

// Control characters and line breaks shown as escapes, so a violation names exactly what went wrong.
inline QString visible(const QString& text) {
    QString shown;
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F || c.unicode() == 0x85 || c.unicode() == 0x2028 ||
            c.unicode() == 0x2029) {
            shown += QStringLiteral("\\x{%1}").arg(c.unicode(), 0, 16);
        } else {
            shown += c;
        }
    }
    return shown;
}

// One application folder for the whole run: the targets that read and write files reuse it.
inline const AppLayout& fuzz_layout() {
    static QTemporaryDir dir;
    static const AppLayout layout = [] {
        AppLayout made(QDir(dir.path()).canonicalPath());
        create_working_folders(made);
        return made;
    }();
    return layout;
}
