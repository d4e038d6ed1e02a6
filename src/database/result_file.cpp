/*
 * Formats a JSON result as file text and writes it to a path chosen by the caller, unless that
 * path is one of the application's own files. write_result_file runs check_result_path first,
 * which throws on a refused path, so nothing is written then. The check compares physical paths,
 * so that another spelling or a link is recognised as the same file. add_account_members only
 * fills in the JSON object.
 */
#include "database/result_file.h"

#include <QDir>
#include <QFileInfo>

#include "platform/app_error.h"
#include "platform/atomic_text_file.h"
#include "platform/timestamps.h"
#include "settings/app_paths.h"
#include "settings/token_key_store.h"
#include "settings/token_protection.h"

namespace {

QString physical(const QString& path) {
    // Made absolute first, so a relative path and a full one to the same file compare as equal.
    return resolve_physically(QFileInfo(path).absoluteFilePath());
}

// Where writing the path would land: a link, even one whose target does not exist yet, is followed.
QStringList landing_paths(const QString& path) {
    QStringList paths = {physical(path)};
    const QFileInfo info(paths.first());
    // A path that is still a link after resolving adds its target, so both the link's own place
    // and the file behind it are checked.
    if (info.isSymLink()) {
        paths << physical(info.symLinkTarget());
    }
    return paths;
}

}  // namespace

QByteArray result_file_text(const nlohmann::ordered_json& result) {
    // The writer breaks lines with LF only; strings carry their line breaks escaped, so every raw LF is a
    // line end of the file.
    QByteArray text = QByteArray::fromStdString(result.dump(2, ' ', false));
    // An object with one member has two raw LFs, after the opening brace and after the member;
    // each becomes the platform's line end.
    text.replace('\n', LINE_END);
    return text;
}

void add_account_members(nlohmann::ordered_json& result, const QString& database, const QString& user,
                         const QString& password, const DbSettings& db_settings, const QString& user_host) {
    result["database"] = database.toStdString();
    result["user"] = user.toStdString();
    result["password"] = password.toStdString();
    // This is the address of the server to connect to; user_host below is the host the account may
    // log in from.
    result["host"] = db_settings.database_host.toStdString();
    result["port"] = db_settings.database_port;
    result["user_host"] = user_host.toStdString();
}

void check_result_path(const AppLayout& layout, const QString& output) {
    QStringList owned = {layout.CONFIG_FILE,       layout.VPN_CONFIG_FILE,   layout.PHP_INI,
                         layout.PHPMYADMIN_CONFIG, layout.PHPMYADMIN_SECRET, layout.VPN_PRIVATE_KEY,
                         layout.VPN_PUBLIC_KEY,    layout.VPN_TUNNEL_CONF};
#ifndef Q_OS_WIN
    // Without a key folder there is no key file to guard, so no path is built from the empty name.
    if (const QString key_folder = default_token_key_folder(); !key_folder.isEmpty()) {
        owned << token_key_path(key_folder);
    }
#endif
    const QString data_dir = physical(layout.DB_DATA_DIR);
    const QString resolved = resolve_app_path(layout, output);
    for (const QString& target : landing_paths(resolved)) {
        // The data folder is guarded as a whole, the other files one by one. A single match with
        // either is enough, and both tests use the same case rule.
        bool refused = path_below(data_dir, target, path_case()).has_value();
        for (const QString& file : owned) {
            refused = refused || target.compare(physical(file), path_case()) == 0;
        }
        // The message names the path as the caller's input resolved, even when the match was a
        // link's target.
        if (refused) {
            throw AppError(
                QStringLiteral("Die Ergebnisdatei darf keine Datei des Anwendungsservers ersetzen: %1")
                    .arg(QDir::toNativeSeparators(resolved)));
        }
    }
}

void write_result_file(const AppLayout& layout, const QString& output, const nlohmann::ordered_json& result) {
    check_result_path(layout, output);
    write_file_atomically(resolve_app_path(layout, output), result_file_text(result), true);
}
