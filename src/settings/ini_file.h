#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>
#include <utility>

// Whether keys are told apart by case: server.ini compares them exactly, vpn.ini does not.
enum class IniKeyCase { Exact, Insensitive };

using IniEntries = QList<std::pair<QString, QString>>;

// One section in file order. For a case-insensitive file the keys are kept case-folded.
struct IniSection {
    QString name;
    IniEntries entries;
    IniKeyCase key_case = IniKeyCase::Exact;

    std::optional<QString> value(const QString& key) const;
};

struct IniDocument {
    QList<IniSection> sections;

    const IniSection* section(const QString& name) const;
};

// Reads the settings files' INI form. Gives nothing when the file is unreadable as a whole: a section
// or a key (within one section) that occurs twice, a line that is neither section header nor setting
// nor comment, a setting before the first section, or bytes that are not valid UTF-8. Values are
// literal; an indented line after a setting continues its value, joined by "\n".
std::optional<IniDocument> parse_ini(const QByteArray& content, IniKeyCase key_case);

// "1", "yes", "true", "on" and "0", "no", "false", "off", in any case.
std::optional<bool> parse_ini_bool(const QString& value);

// A decimal number with an optional sign that fits an int.
std::optional<int> parse_ini_int(const QString& value);

QString ini_bool_text(bool value);

// The settings files as written: header, "key = value" lines, a blank line after each section, the
// platform's line end, UTF-8 without byte-order mark. A value spanning several lines is written with
// indented continuation lines, so it reads back the same.
QByteArray format_ini(const QList<IniSection>& sections);
