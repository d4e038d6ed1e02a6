#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <optional>

// The small key=value files that installers drop into IMPORT_DIR.

// Every key of a file (trimmed, lower case) with its trimmed value; a later line of the same key wins.
using ImportValues = QHash<QString, QString>;

// The largest import file that is read; the files hold a few short lines.
inline constexpr qint64 IMPORT_FILE_LIMIT = 1024 * 1024;

// Every key of a file (trimmed, lower case) with its spelling in the line that gave its value.
using ImportKeySpellings = QHash<QString, QString>;

// Reads one import file (a regular file of at most IMPORT_FILE_LIMIT bytes, opened without waiting): UTF-8
// with or without a byte order mark, lines split at every line break, blank lines, lines beginning with "#"
// or ";" and lines without "=" skipped, each other line split at its first "=". Throws AppError "Importdatei
// konnte nicht gelesen werden: {error}" when the path is no readable regular file, is larger, or its content
// is not valid UTF-8. spellings, when given, receives how the file wrote each key.
ImportValues parse_import_file(const QString& path, ImportKeySpellings* spellings = nullptr);

// A field with several keys: the first key in the given order with a non-empty value gives the value;
// without one, the empty text when the last key is present, and nothing otherwise.
std::optional<QString> lookup_field(const ImportValues& values, const QStringList& keys);

// Absent gives default_value; otherwise true exactly for "1", "true", "yes", "ja" and "on" (trimmed, any
// letter case), so an empty value is false.
bool parse_bool(const std::optional<QString>& value, bool default_value);

// What one import file asks for, with the defaults applied; every value is trimmed. An empty text stands
// for "not given" in the fields that have no default.
struct ImportRequest {
    QString database;
    QString user;
    // Given even as the empty text when a password key is present with an empty value.
    std::optional<QString> password;
    QString user_host;
    bool create_database = true;
    QString admin_password;

    QString instance_name;
    QString webroot;
    QString instance_host;
    QString instance_port;
    bool instance_autostart = true;
    bool start_now = true;

    QString result_file;

    // The keys the fields came from as the file wrote them ("Port" for instance_port), by the first key of
    // their field, so that a message names what the user wrote; a field the file lacks has none.
    QHash<QString, QString> written_keys;
    QString key_name(const QString& field) const { return written_keys.value(field, field); }

    bool has_database_block() const { return !database.isEmpty() || !user.isEmpty() || password.has_value(); }
    bool has_instance_block() const {
        return !instance_name.isEmpty() || !webroot.isEmpty() || !instance_port.isEmpty();
    }
};

// Looks up every field of the request; the aliases "name" and "port" belong to the instance. Without
// spellings, written_keys holds the keys in lower case.
ImportRequest import_request(const ImportValues& values, const ImportKeySpellings& spellings = {});
