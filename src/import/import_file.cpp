/*
 * Turns a key=value file into an ImportRequest in two steps. parse_import_file reads and decodes
 * the file and yields a map of lower-case keys, with the original spellings on request;
 * import_request then picks each field from its possible keys and applies the defaults. Both
 * lookup_field and import_request choose the key through source_key, so they agree on which alias
 * wins.
 */
#include "import/import_file.h"

#include <QStringDecoder>

#include "platform/app_error.h"
#include "platform/small_file.h"
#include "platform/text_lines.h"

namespace {

AppError unreadable(const QString& reason) {
    return AppError(QStringLiteral("Importdatei konnte nicht gelesen werden: %1").arg(reason));
}

ImportValues parse_import_text(const QString& text, ImportKeySpellings* spellings) {
    ImportValues values;
    for (const QString& raw : split_text_lines(text, is_unicode_line_break)) {
        const QString line = raw.trimmed();
        // The signs are tested on the trimmed line, so an indented comment is skipped too. Within
        // a line they are ordinary text: "user=a#b" gives "a#b".
        if (line.isEmpty() || line.startsWith(u'#') || line.startsWith(u';')) {
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0) {
            continue;
        }
        const QString key = line.left(equals).trimmed();
        // Only the first "=" divides: "Password = a=b" becomes key "password" with value "a=b".
        // insert replaces an earlier entry of the same key.
        values.insert(key.toLower(), line.mid(equals + 1).trimmed());
        if (spellings) {
            // Written for the same line as the value, so after "Port=80" and "PORT=81" the maps
            // hold "81" and "PORT".
            spellings->insert(key.toLower(), key);
        }
    }
    return values;
}

// The given value when it is not empty, else the default.
QString or_default(const std::optional<QString>& value, const QString& fallback) {
    // Absent and empty are treated alike: "user_host=" still ends as localhost.
    return value && !value->isEmpty() ? *value : fallback;
}

// The key that lookup_field takes its value from.
std::optional<QString> source_key(const ImportValues& values, const QStringList& keys) {
    for (const QString& key : keys) {
        const auto it = values.constFind(key);
        if (it != values.constEnd() && !it->isEmpty()) {
            return key;
        }
    }
    // No key had a value, so an empty one counts only under the last key. For instance_autostart
    // and autostart, the line "autostart=" yields the key "autostart" and so an empty text, while
    // a file with neither key yields nothing.
    if (!keys.isEmpty() && values.contains(keys.last())) {
        return keys.last();
    }
    return std::nullopt;
}

}  // namespace

ImportValues parse_import_file(const QString& path, ImportKeySpellings* spellings) {
    QByteArray bytes;
    try {
        bytes = read_small_regular_file(path, IMPORT_FILE_LIMIT);
    } catch (const AppError& error) {
        // Wrapped so that a failed read carries the same opening words as a decoding error.
        throw unreadable(error.message());
    }
    // ConvertInitialBom keeps a byte order mark as U+FEFF in the text, to be removed below.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    // decode does its work when its result is converted to QString, so hasError may be asked only
    // after this line.
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        throw unreadable(QStringLiteral("Die Datei ist nicht in gültigem UTF-8 geschrieben."));
    }
    // trimmed does not remove U+FEFF; left in, it would become part of the first key, or hide the
    // "#" of a first comment line.
    if (text.startsWith(QChar(0xFEFF))) {
        text.remove(0, 1);
    }
    return parse_import_text(text, spellings);
}

std::optional<QString> lookup_field(const ImportValues& values, const QStringList& keys) {
    const std::optional<QString> key = source_key(values, keys);
    return key ? std::optional<QString>(values.value(*key)) : std::nullopt;
}

bool parse_bool(const std::optional<QString>& value, bool default_value) {
    if (!value) {
        return default_value;
    }
    static const QStringList truthy = {QStringLiteral("1"), QStringLiteral("true"), QStringLiteral("yes"),
                                       QStringLiteral("ja"), QStringLiteral("on")};
    // Anything else is false, even where default_value is true: "autostart=off" and "autostart="
    // both switch it off, and only a missing value brings the default.
    return truthy.contains(value->trimmed().toLower());
}

ImportRequest import_request(const ImportValues& values, const ImportKeySpellings& spellings) {
    ImportRequest request;
    // Looks a field up and notes on the way which key supplied it. "Port=8080" gives "8080" for
    // the port field and stores "Port" under "instance_port", the first key of its list. The first
    // key is therefore the field's name for key_name, and the order of a list also sets which
    // alias wins.
    const auto field = [&](const QStringList& keys) {
        const std::optional<QString> key = source_key(values, keys);
        if (key) {
            // Without a recorded spelling the lower-case key stands in.
            request.written_keys.insert(keys.first(), spellings.value(*key, *key));
        }
        return key ? std::optional<QString>(values.value(*key)) : std::nullopt;
    };
    // For fields where absent and empty mean the same; both become the empty text.
    const auto text = [&field](const QStringList& keys) { return field(keys).value_or(QString()); };

    request.database = text({QStringLiteral("database"), QStringLiteral("datenbank")});
    request.user = text({QStringLiteral("user"), QStringLiteral("benutzer")});
    // Kept optional, unlike the other texts, because has_database_block counts a password that is
    // present but empty.
    request.password = field({QStringLiteral("password"), QStringLiteral("passwort")});
    request.user_host = or_default(field({QStringLiteral("user_host"), QStringLiteral("db_user_host")}),
                                   QStringLiteral("localhost"));
    request.create_database =
        parse_bool(field({QStringLiteral("create_database"), QStringLiteral("datenbank_anlegen")}), true);
    request.admin_password = text({QStringLiteral("admin_password"), QStringLiteral("root_passwort")});

    request.instance_name =
        text({QStringLiteral("instance_name"), QStringLiteral("instanz_name"), QStringLiteral("name")});
    request.webroot = text({QStringLiteral("webroot"), QStringLiteral("web_verzeichnis")});
    request.instance_host = or_default(field({QStringLiteral("instance_host"), QStringLiteral("bind_host")}),
                                       QStringLiteral("0.0.0.0"));
    request.instance_port = text({QStringLiteral("instance_port"), QStringLiteral("port")});
    request.instance_autostart =
        parse_bool(field({QStringLiteral("instance_autostart"), QStringLiteral("autostart")}), true);
    request.start_now =
        parse_bool(field({QStringLiteral("instance_start_now"), QStringLiteral("start_now")}), true);

    request.result_file = text({QStringLiteral("result_file")});
    return request;
}
