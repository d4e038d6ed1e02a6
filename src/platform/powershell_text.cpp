/*
 * Turns text into forms PowerShell reads back unchanged, one for a value inside a script and one
 * for a whole script.
 */
#include "platform/powershell_text.h"

#include <QByteArray>

QString powershell_single_quoted(const QString& text) {
    QString quoted;
    quoted.reserve(text.size() + 2);
    quoted += u'\'';
    for (const QChar c : text) {
        quoted += c;
        // The character is doubled as itself, so it's comes out as 'it''s'.
        if (c == u'\'' || c == QChar(0x2018) || c == QChar(0x2019) || c == QChar(0x201A) ||
            c == QChar(0x201B)) {
            quoted += c;
        }
    }
    quoted += u'\'';
    return quoted;
}

QString powershell_encoded_command(const QString& script) {
    QByteArray utf16le;
    utf16le.reserve(script.size() * 2);
    for (const QChar c : script) {
        // Low byte first, whatever the host's byte order.
        utf16le.append(static_cast<char>(c.unicode() & 0xff));
        utf16le.append(static_cast<char>(c.unicode() >> 8));
    }
    return QString::fromLatin1(utf16le.toBase64());
}
