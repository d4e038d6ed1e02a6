/*
 * Turns the raw bytes of a stored mail into headers, readable body text and a German note on what
 * was wrong. list_caught_mail and read_caught_mail both fetch the start of a file through
 * read_start and hand it to parse_mail, which splits off the headers, decodes their encoded words
 * and then lets decode_body pick transfer encoding and charset from them. Damaged input does not
 * stop the parsing: a broken header line turns the rest into body text.
 */
#include "logs/caught_mail.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>
#include <algorithm>
#include <optional>

namespace {

// Without a charset, or with one this system does not know, the text is taken as UTF-8.
QString decode_charset(const QByteArray& bytes, const QString& charset) {
    QStringDecoder decoder(charset.isEmpty() ? "UTF-8" : charset.toLatin1().constData());
    if (!decoder.isValid()) {
        return QString::fromUtf8(bytes);
    }
    return decoder.decode(bytes);
}

// Works on bytes, since one character may take several escapes: "=C3=A4" becomes the two bytes of
// a UTF-8 "ä", which the charset decoder joins later. underscore_is_space is set for header words,
// where "_" stands for a blank; in a body it is an ordinary character.
QByteArray decode_quoted_printable(const QByteArray& text, bool underscore_is_space) {
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '_' && underscore_is_space) {
            out += ' ';
        } else if (c == '=' && i + 1 < text.size() && (text[i + 1] == '\n' || text[i + 1] == '\r')) {
            // A soft line break: the line goes on after it.
            i += (text[i + 1] == '\r' && i + 2 < text.size() && text[i + 2] == '\n') ? 2 : 1;
        } else if (c == '=' && i + 2 < text.size()) {
            // If the two characters after "=" are not hexadecimal, as in "=ZZ", just the "=" is
            // copied here and the loop goes on with the rest as plain text.
            bool ok = false;
            const int value = text.mid(i + 1, 2).toInt(&ok, 16);
            if (ok) {
                out += char(value);
                i += 2;
            } else {
                out += c;
            }
        } else {
            out += c;
        }
    }
    return out;
}

// RFC 2047: "=?charset?B?...?=" and "=?charset?Q?...?="; blanks between two encoded words belong to
// neither. A word with an unknown charset stays as written.
QString decode_encoded_words(const QString& value) {
    static const QRegularExpression word(QStringLiteral(R"(=\?([^?\s]+)\?([BbQq])\?([^?\s]*)\?=)"));
    QString result;
    qsizetype done = 0;
    bool after_word = false;
    QRegularExpressionMatchIterator it = word.globalMatch(value);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        const QString between = value.mid(done, match.capturedStart() - done);
        // Two words with just a blank between them join up: "=?UTF-8?Q?a?= =?UTF-8?Q?b?=" gives
        // "ab". Other text between them is kept with its blanks.
        if (!(after_word && between.trimmed().isEmpty())) {
            result += between;
        }
        const QByteArray data = match.captured(3).toLatin1();
        const QByteArray bytes = match.captured(2).compare(QStringLiteral("B"), Qt::CaseInsensitive) == 0
                                     ? QByteArray::fromBase64(data)
                                     : decode_quoted_printable(data, true);
        QStringDecoder decoder(match.captured(1).toLatin1().constData());
        result += decoder.isValid() ? decoder.decode(bytes) : match.captured(0);
        done = match.capturedEnd();
        after_word = true;
    }
    result += value.mid(done);
    return result;
}

bool is_header_name(const QString& name) {
    return !name.isEmpty() && std::all_of(name.begin(), name.end(), [](QChar c) {
        return c.unicode() > 32 && c.unicode() < 127 && c != u':';
    });
}

// The value of a parameter of a header like Content-Type ("text/plain; charset=utf-8").
QString header_parameter(const QString& value, const QString& parameter) {
    // The name must stand at the start or after a ";", so a search for "charset" does not hit
    // "x-charset=". The value ends at a quote, semicolon or blank; no match gives an empty string.
    const QRegularExpression pattern(
        QStringLiteral(R"((?:^|;)\s*%1\s*=\s*"?([^";\s]+))").arg(QRegularExpression::escape(parameter)),
        QRegularExpression::CaseInsensitiveOption);
    return pattern.match(value).captured(1);
}

QString decode_body(const QByteArray& body, const CaughtMail& mail) {
    const QString content_type = mail.header(QStringLiteral("Content-Type"));
    if (content_type.trimmed().startsWith(QStringLiteral("multipart/"), Qt::CaseInsensitive)) {
        // Each part names its own encoding and charset, so the body as a whole cannot be decoded
        // with one of them.
        return QString::fromUtf8(body);
    }
    const QString encoding = mail.header(QStringLiteral("Content-Transfer-Encoding")).trimmed().toLower();
    QByteArray bytes = body;
    if (encoding == QStringLiteral("base64")) {
        bytes = QByteArray::fromBase64(body);
    } else if (encoding == QStringLiteral("quoted-printable")) {
        bytes = decode_quoted_printable(body, false);
    }
    // The transfer encoding is undone first, because the charset describes the bytes beneath it.
    return decode_charset(bytes, header_parameter(content_type, QStringLiteral("charset")));
}

// The catcher names its files "YYYY-MM-DD_HHMMSS_<random>.eml" in local time.
std::optional<QDateTime> time_from_file_name(const QString& file_name) {
    // Ten characters for the date, one for the underscore and six for the time make 17; the random
    // rest is cut off before parsing.
    const QDateTime time = QDateTime::fromString(file_name.left(17), QStringLiteral("yyyy-MM-dd_HHmmss"));
    return time.isValid() ? std::optional(time) : std::nullopt;
}

QByteArray read_start(const QString& path, qint64 bytes, bool* cut, bool* readable) {
    QFile file(path);
    *readable = file.open(QIODevice::ReadOnly);
    if (!*readable) {
        *cut = false;
        return {};
    }
    *cut = file.size() > bytes;
    return file.read(bytes);
}

}  // namespace

QString CaughtMail::header(const QString& name) const {
    for (const MailHeader& h : headers) {
        if (h.name.compare(name, Qt::CaseInsensitive) == 0) {
            return h.value;
        }
    }
    return {};
}

CaughtMail parse_mail(const QByteArray& raw) {
    CaughtMail mail;
    if (raw.trimmed().isEmpty()) {
        mail.problem = QStringLiteral("Die Datei ist leer.");
        return mail;
    }
    // Headers are read as UTF-8 (what PHP passes through) and line by line, up to the first blank line.
    qsizetype pos = 0;
    int line_number = 0;
    while (pos < raw.size()) {
        qsizetype end = raw.indexOf('\n', pos);
        const qsizetype next = end < 0 ? raw.size() : end + 1;
        if (end < 0) {
            end = raw.size();
        }
        QString line = QString::fromUtf8(raw.mid(pos, end - pos));
        if (line.endsWith(u'\r')) {
            line.chop(1);
        }
        ++line_number;
        if (line.isEmpty()) {
            pos = next;
            break;
        }
        // Such a line continues the header before it. When no header precedes it, it falls through
        // to the name check, which its leading blank or tab fails.
        if ((line.front() == u' ' || line.front() == u'\t') && !mail.headers.isEmpty()) {
            mail.headers.last().value += u' ' + line.trimmed();
            pos = next;
            continue;
        }
        const qsizetype colon = line.indexOf(u':');
        if (colon <= 0 || !is_header_name(line.left(colon))) {
            mail.problem = mail.headers.isEmpty()
                               ? QStringLiteral(
                                     "Die Datei beginnt nicht mit den Kopfzeilen einer Mail; sie "
                                     "wird unverändert als Text gezeigt.")
                               : QStringLiteral(
                                     "Der Kopf der Mail ist in Zeile %1 unvollständig; ab dort "
                                     "wird der Rest als Text gezeigt.")
                                     .arg(line_number);
            break;
        }
        mail.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        pos = next;
    }
    // Decoding waits until folded lines are joined, so encoded words spread over several lines
    // lose the blank between them. decode_body looks up its headers in mail, so it comes after
    // this loop.
    for (MailHeader& h : mail.headers) {
        h.value = decode_encoded_words(h.value);
    }
    mail.body = decode_body(raw.mid(pos), mail);
    mail.body.remove(u'\r');
    return mail;
}

QList<CaughtMailEntry> list_caught_mail(const QString& folder) {
    QList<CaughtMailEntry> entries;
    // The catcher's names begin with date and time, so reversed name order puts the newest first.
    const QFileInfoList files =
        QDir(folder).entryInfoList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name | QDir::Reversed);
    for (const QFileInfo& info : files) {
        bool cut = false;
        bool readable = false;
        // The body parsed from this start of the file is dropped. A file that cannot be read
        // arrives as empty bytes and is still listed, with From, To and Subject empty.
        const CaughtMail head = parse_mail(read_start(info.filePath(), MAIL_HEAD_BYTES, &cut, &readable));
        entries.append({info.filePath(), time_from_file_name(info.fileName()).value_or(info.lastModified()),
                        head.header(QStringLiteral("From")), head.header(QStringLiteral("To")),
                        head.header(QStringLiteral("Subject"))});
    }
    return entries;
}

CaughtMail read_caught_mail(const QString& path) {
    bool cut = false;
    bool readable = false;
    const QByteArray raw = read_start(path, MAIL_READ_BYTES, &cut, &readable);
    // Checked before parsing, as the empty bytes of an unreadable file would be reported as an
    // empty file.
    if (!readable) {
        CaughtMail mail;
        mail.problem =
            QStringLiteral("Die Mail %1 konnte nicht gelesen werden (gelöscht oder ohne Leserecht).")
                .arg(QDir::toNativeSeparators(path));
        return mail;
    }
    CaughtMail mail = parse_mail(raw);
    if (cut) {
        const QString note = QStringLiteral("Die Mail ist größer als 1 MiB; gezeigt wird nur ihr Anfang.");
        mail.problem = mail.problem.isEmpty() ? note : mail.problem + u' ' + note;
    }
    return mail;
}
