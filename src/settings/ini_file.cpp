/*
 * Reads and writes INI text. parse_ini decodes the bytes and walks the lines once, collecting each
 * setting's value until a line at the same or a smaller indentation ends it; any breach of the
 * format rejects the whole document instead of giving a partial one. Values stay text, and callers
 * turn them into numbers or truth values with the parse functions. format_ini writes several-line
 * values with the indentation that parse_ini needs to join them again.
 */
#include "settings/ini_file.h"

#include <QSet>
#include <QStringDecoder>
#include <QStringList>

#include "platform/text_lines.h"
#include "platform/timestamps.h"

namespace {

QString fold_key(const QString& key, IniKeyCase key_case) {
    return key_case == IniKeyCase::Insensitive ? key.toCaseFolded() : key;
}

qsizetype indentation(const QString& line) {
    qsizetype count = 0;
    while (count < line.size() && line.at(count).isSpace()) {
        ++count;
    }
    return count;
}

// Blank lines inside a value stay part of it, but not those that only trail it.
QString join_value_lines(const QStringList& lines) {
    // The trimming reaches across line ends, so the empty lines between one setting and the next
    // section disappear from the value.
    QString value = lines.join(QLatin1Char('\n'));
    qsizetype end = value.size();
    while (end > 0 && value.at(end - 1).isSpace()) {
        --end;
    }
    value.truncate(end);
    return value;
}

std::optional<QString> decode_utf8(const QByteArray& content) {
    // Stateless: a sequence cut off at the end of the file counts as invalid, too. A leading
    // byte-order mark is dropped by the decoder.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(content);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return text;
}

// "[]" is too short to be a header; it is then read as a setting and, having no separator, makes
// parse_ini fail.
bool is_section_header(const QString& stripped) {
    return stripped.size() > 2 && stripped.startsWith(QLatin1Char('[')) &&
           stripped.endsWith(QLatin1Char(']'));
}

bool is_comment(const QString& stripped) {
    return stripped.startsWith(QLatin1Char('#')) || stripped.startsWith(QLatin1Char(';'));
}

}  // namespace

std::optional<QString> IniSection::value(const QString& key) const {
    // parse_ini stores the keys already folded, so folding the wanted key in the same way is
    // enough for a plain comparison.
    const QString wanted = fold_key(key, key_case);
    for (const auto& [entry_key, entry_value] : entries) {
        if (entry_key == wanted) {
            return entry_value;
        }
    }
    return std::nullopt;
}

const IniSection* IniDocument::section(const QString& name) const {
    for (const IniSection& candidate : sections) {
        if (candidate.name == name) {
            return &candidate;
        }
    }
    return nullptr;
}

std::optional<IniDocument> parse_ini(const QByteArray& content, IniKeyCase key_case) {
    const std::optional<QString> text = decode_utf8(content);
    if (!text) {
        return std::nullopt;
    }

    IniDocument document;
    QSet<QString> section_names;
    QSet<QString> keys_of_section;
    // The setting whose value is still being collected, with the indentation of its key line: only
    // lines indented deeper continue it, so a section written with indented keys reads as expected.
    bool in_setting = false;
    qsizetype setting_indent = 0;
    QStringList value_lines;

    const auto finish_setting = [&] {
        if (in_setting) {
            // in_setting is set only after an entry was appended, so both last() calls have an
            // element to return.
            document.sections.last().entries.last().second = join_value_lines(value_lines);
            in_setting = false;
        }
    };

    for (const QString& line : split_text_lines(*text, is_cr_or_lf)) {
        const QString stripped = line.trimmed();
        // Tested before anything else, so a comment line between the lines of a value is left out
        // without ending that value.
        if (is_comment(stripped)) {
            continue;
        }
        if (stripped.isEmpty()) {
            if (in_setting) {
                value_lines.append(QString());
            }
            continue;
        }
        const qsizetype indent = indentation(line);
        // Depth decides before content does: below "a = 1", an indented "[x]" or "b = 2" is more
        // text for a, not a new section or key.
        if (in_setting && indent > setting_indent) {
            value_lines.append(stripped);
            continue;
        }
        // The collected value belongs to the last entry of the last section, so it must be stored
        // before a new section or entry is appended.
        finish_setting();

        if (is_section_header(stripped)) {
            const QString name = stripped.mid(1, stripped.size() - 2);
            if (section_names.contains(name)) {
                return std::nullopt;
            }
            section_names.insert(name);
            keys_of_section.clear();
            document.sections.append(IniSection{name, {}, key_case});
            continue;
        }

        if (document.sections.isEmpty()) {
            return std::nullopt;
        }
        // The first of the two separators splits the line, so "url = a:b" gives the key "url" and
        // the value "a:b".
        qsizetype separator = 0;
        while (separator < stripped.size() && stripped.at(separator) != QLatin1Char('=') &&
               stripped.at(separator) != QLatin1Char(':')) {
            ++separator;
        }
        if (separator == stripped.size()) {
            return std::nullopt;
        }
        const QString key = fold_key(stripped.left(separator).trimmed(), key_case);
        // keys_of_section holds folded keys, so with IniKeyCase::Insensitive "Port" and "port" in
        // one section are duplicates and reject the document.
        if (key.isEmpty() || keys_of_section.contains(key)) {
            return std::nullopt;
        }
        keys_of_section.insert(key);
        document.sections.last().entries.append({key, QString()});
        value_lines = {stripped.mid(separator + 1).trimmed()};
        in_setting = true;
        setting_indent = indent;
    }
    finish_setting();
    return document;
}

std::optional<bool> parse_ini_bool(const QString& value) {
    const QString lowered = value.toLower();
    for (const char* yes : {"1", "yes", "true", "on"}) {
        if (lowered == QLatin1String(yes)) {
            return true;
        }
    }
    for (const char* no : {"0", "no", "false", "off"}) {
        if (lowered == QLatin1String(no)) {
            return false;
        }
    }
    return std::nullopt;
}

std::optional<int> parse_ini_int(const QString& value) {
    qsizetype first_digit = 0;
    if (value.startsWith(QLatin1Char('+')) || value.startsWith(QLatin1Char('-'))) {
        first_digit = 1;
    }
    if (first_digit == value.size()) {
        return std::nullopt;
    }
    // Only the digits 0 to 9 may follow the optional sign, so spaces inside or around the number
    // are refused before toInt sees them.
    for (qsizetype i = first_digit; i < value.size(); ++i) {
        if (value.at(i) < QLatin1Char('0') || value.at(i) > QLatin1Char('9')) {
            return std::nullopt;
        }
    }
    bool ok = false;
    const int number = value.toInt(&ok, 10);
    // What still fails here is the range: 2147483648 is all digits but does not fit into an int.
    if (!ok) {
        return std::nullopt;
    }
    return number;
}

QString ini_bool_text(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

QByteArray format_ini(const QList<IniSection>& sections) {
    const QString line_end = QString::fromLatin1(LINE_END);
    const QString continuation = line_end + QLatin1Char('\t');
    QString text;
    for (const IniSection& section : sections) {
        text += QLatin1Char('[') + section.name + QLatin1Char(']') + line_end;
        for (const auto& [key, value] : section.entries) {
            // Each further line of a value starts with a tab: "a=1" and "b=2" under php_settings
            // become "php_settings = a=1" and a tabbed "b=2". Since the key stands at indentation
            // 0 and the tab counts as 1, parse_ini takes the second line as a continuation.
            text += key + QStringLiteral(" = ") + split_text_lines(value, is_cr_or_lf).join(continuation) +
                    line_end;
        }
        text += line_end;
    }
    return text.toUtf8();
}
