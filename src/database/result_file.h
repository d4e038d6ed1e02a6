#pragma once

#include <QByteArray>
#include <QString>
#include <nlohmann/json.hpp>

#include "settings/app_layout.h"
#include "settings/settings_records.h"

// The result files that the create-db-user subcommand and the import folder write for scripts.

// Two blanks of indentation per level, members in their order, non-ASCII characters as they are, UTF-8,
// the platform's line ends, no line break after the closing brace.
QByteArray result_file_text(const nlohmann::ordered_json& result);

// Appends the members that describe a provisioned account: database, user, password, host, port (a
// number) and user_host, in this order.
void add_account_members(nlohmann::ordered_json& result, const QString& database, const QString& user,
                         const QString& password, const DbSettings& db_settings, const QString& user_host);

// Refuses a result path (resolved below BASE_DIR when relative, links followed) that names a file the
// manager keeps for itself: server.ini, vpn.ini, php.ini, the phpMyAdmin config and secret, the VPN key
// and tunnel files, the token key, or anything in the database's data folder. Throws AppError.
void check_result_path(const AppLayout& layout, const QString& output);

// Writes the file at output (resolved below BASE_DIR when relative), creating its folders and replacing
// an existing file in one step, after check_result_path. The file carries a password, so only the current
// user may read it. Throws AppError with the system's message.
void write_result_file(const AppLayout& layout, const QString& output, const nlohmann::ordered_json& result);
