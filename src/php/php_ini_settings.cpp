/*
 * Turns the settings text into key and value pairs and back. Reading stops at the first bad line,
 * so the result may already hold the pairs before it, and a caller has to look at problem before
 * using them.
 */
#include "php/php_ini_settings.h"

#include <QRegularExpression>
#include <QStringList>
#include <algorithm>

#include "platform/text_lines.h"

namespace {

bool is_setting_key(const QString& key) {
    static const QRegularExpression allowed(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_.]+")));
    return allowed.match(key).hasMatch();
}

// The text is split only at CR and LF; this also catches NUL and the other Unicode line breaks
// that can still be inside a value.
bool breaks_a_line(const QString& value) {
    return std::any_of(value.cbegin(), value.cend(),
                       [](QChar c) { return c == QChar(0) || is_unicode_line_break(c); });
}

}  // namespace

PhpSettingsReading read_php_settings(const QString& text) {
    PhpSettingsReading reading;
    const QStringList lines = split_text_lines(text, is_cr_or_lf);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = lines.at(i).trimmed();
        if (line.isEmpty()) {
            continue;
        }
        // The first equals sign separates, so "a = b=c" gives the value "b=c". Without one the
        // position is -1, and the test for that is what rejects a bare word made of allowed
        // characters.
        const qsizetype separator = line.indexOf(u'=');
        const QString key = line.left(separator).trimmed();
        if (separator < 0 || !is_setting_key(key)) {
            reading.problem =
                QStringLiteral(
                    "PHP-Einstellungen, Zeile %1: \"%2\" ist keine Einstellung der Form "
                    "\"Schlüssel = Wert\". Ein Schlüssel besteht aus Buchstaben, Ziffern, \"_\" "
                    "und \".\".")
                    .arg(i + 1)
                    .arg(line);
            return reading;
        }
        // An empty value is accepted: "key =" is stored with an empty string.
        const QString value = line.mid(separator + 1).trimmed();
        if (breaks_a_line(value)) {
            reading.problem = QStringLiteral(
                                  "PHP-Einstellungen, Zeile %1: Der Wert von \"%2\" darf keinen "
                                  "Zeilenumbruch und kein Nullzeichen enthalten.")
                                  .arg(i + 1)
                                  .arg(key);
            return reading;
        }
        reading.settings.append({key, value});
    }
    return reading;
}

QString php_settings_text(const QList<PhpIniSetting>& settings) {
    QStringList lines;
    for (const PhpIniSetting& setting : settings) {
        lines.append(setting.key + QStringLiteral(" = ") + setting.value);
    }
    return lines.join(u'\n');
}
