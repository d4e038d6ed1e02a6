#include "database/result_file.h"

#include "platform/atomic_text_file.h"
#include "platform/timestamps.h"
#include "settings/app_paths.h"

QByteArray result_file_text(const nlohmann::ordered_json& result) {
    // The writer breaks lines with LF only; strings carry their line breaks escaped, so every raw LF is a
    // line end of the file.
    QByteArray text = QByteArray::fromStdString(result.dump(2, ' ', false));
    text.replace('\n', LINE_END);
    return text;
}

void add_account_members(nlohmann::ordered_json& result, const QString& database, const QString& user,
                         const QString& password, const DbSettings& db_settings, const QString& user_host) {
    result["database"] = database.toStdString();
    result["user"] = user.toStdString();
    result["password"] = password.toStdString();
    result["host"] = db_settings.database_host.toStdString();
    result["port"] = db_settings.database_port;
    result["user_host"] = user_host.toStdString();
}

void write_result_file(const AppLayout& layout, const QString& output, const nlohmann::ordered_json& result) {
    write_file_atomically(resolve_app_path(layout, output), result_file_text(result), true);
}
