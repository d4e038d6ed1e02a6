/*
 * Lists the text files of a drop folder, applies them one after another to the database and the
 * instance list, and deletes those that succeed. process_import_files owns the report, run_pass
 * walks the files, and import_file takes one file through database, instance, result file, start
 * and deletion, in that order. A failure travels as an exception up to run_pass, which records it
 * and goes on with the next file. Steps that took effect before the failure stay in effect.
 * instances_changed_ carries the news of a changed list from import_instance back to the end of
 * the pass.
 */
#include "import/import_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <exception>
#include <nlohmann/json.hpp>

#include "database/account_password.h"
#include "database/admin_sql.h"
#include "database/result_file.h"
#include "instances/caddy_address_rules.h"
#include "instances/instance_list.h"
#include "platform/atomic_text_file.h"
#include "platform/user_interface.h"
#include "settings/app_paths.h"

namespace {

const QString IMPORT_SUFFIX = QStringLiteral(".txt");
// Appended to the whole name: "shop.txt" gets "shop.txt.error", which no longer ends in ".txt" and
// so is not collected by the next pass.
const QString ERROR_SUFFIX = QStringLiteral(".error");

QString error_file_path(const QString& import_path) {
    return import_path + ERROR_SUFFIX;
}

// The failure text alone; a folder that cannot take it leaves the import file without one. Like the
// result files, only the current user may read it: it can name accounts and the client's messages.
void write_error_file(const QString& import_path, const QString& text) {
    // An exception escaping here would leave the loop in run_pass and end the pass for the
    // remaining files. The report already holds the text at this point.
    try {
        write_file_atomically(error_file_path(import_path), text.toUtf8(), true);
    } catch (const std::exception&) {
    }
}

// Reads the port as a 64-bit decimal number, so "70000" parses and then fails the range check,
// while empty text, "0x50" or a number too long for 64 bits leaves ok false. Both ways end in the
// same message.
int instance_port(const ImportRequest& request) {
    bool ok = false;
    const qlonglong port = request.instance_port.toLongLong(&ok, 10);
    if (!ok || port < 1 || port > 65535) {
        throw AppError(QStringLiteral("%1 muss zwischen 1 und 65535 liegen.")
                           .arg(request.key_name(QStringLiteral("instance_port"))));
    }
    return static_cast<int>(port);
}

// Decides whether an import replaces an instance or adds one: " Shop " and "shop" count as the
// same name.
bool same_name(const QString& a, const QString& b) {
    return a.trimmed().toLower() == b.trimmed().toLower();
}

// Compares canonical paths, so links and ".." in either path do not hide that both lead to the
// same file.
bool is_same_file(const QString& a, const QString& b) {
    const QString canonical_a = QFileInfo(a).canonicalFilePath();
    // A path that does not exist has an empty canonical form; without this return two missing
    // files would compare as equal.
    if (canonical_a.isEmpty()) {
        return false;
    }
#ifdef Q_OS_WIN
    return canonical_a.compare(QFileInfo(b).canonicalFilePath(), Qt::CaseInsensitive) == 0;
#else
    return canonical_a == QFileInfo(b).canonicalFilePath();
#endif
}

// The generated password belongs in the result file alone, even when a client message should repeat it.
QString without_secret(QString text, const QString& secret) {
    // An empty search text would match at every position and fill the message with asterisks. The
    // secret is empty as long as no password was generated for the file.
    if (!secret.isEmpty()) {
        text.replace(secret, QStringLiteral("********"));
    }
    return text;
}

}  // namespace

QStringList collect_import_files(const QString& import_dir) {
    // Hidden and System are asked for because entryInfoList otherwise leaves out hidden files and
    // broken links. The order is left to the sort below.
    const QFileInfoList entries =
        QDir(import_dir)
            .entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                           QDir::NoSort);
    QStringList paths;
    for (const QFileInfo& entry : entries) {
        if (entry.fileName().endsWith(IMPORT_SUFFIX, Qt::CaseInsensitive)) {
            paths.append(entry.absoluteFilePath());
        }
    }
    // Names that differ only in letter case compare as 0 when folded, so the exact comparison
    // decides: "A.txt" comes before "a.txt". Without it their order would not be fixed, as
    // std::sort is not stable.
    std::sort(paths.begin(), paths.end(), [](const QString& a, const QString& b) {
        const QString name_a = QFileInfo(a).fileName();
        const QString name_b = QFileInfo(b).fileName();
        const int folded = name_a.compare(name_b, Qt::CaseInsensitive);
        return folded != 0 ? folded < 0 : name_a < name_b;
    });
    return paths;
}

// The members are references, so the objects passed in must outlive this one.
ImportFolder::ImportFolder(const AppLayout& layout, InstanceList& list, const DbSettings& db_settings,
                           UserInterface& ui, ImportDatabase& database, ImportInstanceControl& instances)
    : layout_(layout),
      list_(list),
      db_settings_(db_settings),
      ui_(ui),
      database_(database),
      instances_(instances) {}

// The report becomes last_pass_ before the listener runs, so a listener that calls last_pass()
// sees the new pass. Should run_pass throw, the previous report stays. The returned reference
// points into last_pass_, whose content the next pass replaces.
const ImportPassReport& ImportFolder::process_import_files() {
    ImportPassReport report;
    run_pass(report);
    report.finished = QDateTime::currentDateTime();
    last_pass_ = std::move(report);
    if (listener_) {
        listener_(*last_pass_);
    }
    return *last_pass_;
}

void ImportFolder::run_pass(ImportPassReport& report) {
    const QStringList files = collect_import_files(layout_.IMPORT_DIR);
    // Without files the database is not asked for, so an empty folder does not cause a server
    // start.
    if (files.isEmpty()) {
        return;
    }
    // Needed even for files that want just an instance: what a file asks for is unknown until it
    // is read.
    if (!database_.ensure_database_running()) {
        report.skipped_without_database = true;
        ui_.set_status(QStringLiteral("Import übersprungen: MariaDB läuft nicht."));
        return;
    }

    // Set by import_instance and read after the loop, so the table is refreshed once per pass,
    // however many instances changed.
    instances_changed_ = false;
    int successes = 0;
    int failures = 0;
    for (const QString& path : files) {
        // Lives outside the try block so that a password generated before an exception is still
        // known when the failure text is masked.
        QString generated_password;
        QString failure;
        try {
            import_file(path, generated_password);
            ++successes;
            report.files.append({QFileInfo(path).fileName(), {}});
            continue;
        } catch (const AppError& error) {
            failure = error.message();
        } catch (const std::exception& error) {
            failure = QString::fromLocal8Bit(error.what());
        } catch (...) {
            failure = QStringLiteral("Unbekannter Fehler beim Import.");
        }
        ++failures;
        // Masked before it goes to both the report, which the listener receives, and the error
        // file.
        failure = without_secret(failure, generated_password);
        report.files.append({QFileInfo(path).fileName(), failure});
        write_error_file(path, failure);
    }

    if (instances_changed_) {
        instances_.refresh_table();
    }
    // The summary comes after the statuses of the instances this pass started.
    const QString summary =
        failures == 0
            ? QStringLiteral("Import abgeschlossen: %1 Datei(en) erfolgreich importiert.").arg(successes)
            : QStringLiteral("Import: %1 erfolgreich, %2 mit Fehler.").arg(successes).arg(failures);
    // The callback can run after this method has returned, so it holds its own copy of the
    // summary. It refers to the user interface object itself, not to this ImportFolder.
    instances_.after_instance_commands([&ui = ui_, summary] { ui.set_status(summary); });
}

// Values are parsed and the result path is checked before anything is changed. The deletion comes
// last, so an exception in an earlier step leaves the import file in place.
void ImportFolder::import_file(const QString& path, QString& generated_password) {
    ImportKeySpellings spellings;
    const ImportValues values = parse_import_file(path, &spellings);
    const ImportRequest request = import_request(values, spellings);
    const bool database_block = request.has_database_block();
    const bool instance_block = request.has_instance_block();
    if (!database_block && !instance_block) {
        throw AppError(QStringLiteral("Die Importdatei enthält weder Datenbank- noch Instanzdaten."));
    }

    // Checked before the account is created, so that a refused path stops the file while nothing
    // has been changed yet.
    if (!request.result_file.isEmpty()) {
        check_result_path(layout_, request.result_file);
    }

    QString password;
    if (database_block) {
        import_database(request, password, generated_password);
    }
    // Filled by import_instance and passed on to the result file. The index stays -1 without an
    // instance block, and the start below requires that block.
    Instance record;
    int index = -1;
    if (instance_block) {
        index = import_instance(request, record);
    }
    if (!request.result_file.isEmpty()) {
        write_result(path, request, password, instance_block ? &record : nullptr);
    }
    // Comes after the result file, so an instance is not started for a file whose result could not
    // be written.
    if (instance_block && request.start_now) {
        instances_.start_instance(index);
    }

    QFile file(path);
    // A file that cannot be deleted counts as failed although its database and instance steps have
    // taken effect; the next pass would find it again.
    if (!file.remove()) {
        throw AppError(
            QStringLiteral("Importdatei konnte nicht gelöscht werden: %1").arg(file.errorString()));
    }
}

void ImportFolder::import_database(const ImportRequest& request, QString& password,
                                   QString& generated_password) {
    // The password is tested for presence, not for content: a missing one is refused here, an
    // empty one passes this test.
    if (request.database.isEmpty() || request.user.isEmpty() || !request.password) {
        throw AppError(QStringLiteral("Für den Datenbankimport werden %1, %2 und %3 benötigt.")
                           .arg(request.key_name(QStringLiteral("database")),
                                request.key_name(QStringLiteral("user")),
                                request.key_name(QStringLiteral("password"))));
    }
    password = *request.password;
    if (is_auto_password(password)) {
        password = generate_account_password();
        // Handed out before the SQL runs, so that run_pass can mask the password if the run fails.
        generated_password = password;
    }

    AccountProvisioning provisioning;
    provisioning.database = request.database;
    provisioning.user = request.user;
    provisioning.password = password;
    provisioning.user_host = request.user_host;
    provisioning.create_database = request.create_database;
    const OpResult outcome =
        database_.run_admin_sql(provisioning_batch(provisioning), request.admin_password);
    if (!outcome.ok) {
        // Removes the password here because run_pass masks generated ones only; one given in the
        // import file would otherwise reach the error file.
        throw AppError(without_passwords(outcome.message, {password}));
    }
}

// All checks come before the list is touched, so a refused value leaves the existing instance
// running and unchanged. The name decides between adding and replacing.
int ImportFolder::import_instance(const ImportRequest& request, Instance& record) {
    if (request.instance_name.isEmpty() || request.webroot.isEmpty() || request.instance_port.isEmpty()) {
        throw AppError(QStringLiteral("Für den Instanzimport werden %1, %2 und %3 benötigt.")
                           .arg(request.key_name(QStringLiteral("instance_name")),
                                request.key_name(QStringLiteral("webroot")),
                                request.key_name(QStringLiteral("instance_port"))));
    }
    const int port = instance_port(request);
    // The absolute path serves the folder check; the record stores the path relative to the
    // application.
    const QString webroot = resolve_app_path(layout_, request.webroot);
    if (!QFileInfo(webroot).isDir()) {
        throw AppError(QStringLiteral("Webroot nicht gefunden: %1").arg(QDir::toNativeSeparators(webroot)));
    }

    const QList<Instance>& records = list_.records();
    const auto match = std::find_if(records.cbegin(), records.cend(), [&request](const Instance& inst) {
        return same_name(inst.name, request.instance_name);
    });
    // An instance that is replaced keeps what the file does not carry: its web server and PHP settings
    // and its publication.
    record = match == records.cend() ? Instance{} : *match;
    // A replaced instance takes over the spelling of the file: importing "SHOP" over "shop" also
    // changes the stored name.
    record.name = request.instance_name;
    record.webroot = make_relative_to_app(layout_, webroot);
    record.host = request.instance_host;
    record.port = port;
    record.autostart = request.instance_autostart;
    // Host and web root end up in the Caddyfile, the name in server.ini.
    if (const QString problem = instance_name_problem(record.name); !problem.isEmpty()) {
        throw AppError(problem);
    }
    // Checks the whole record, including the front controller and denied paths that a replaced
    // instance keeps. A kept value that breaks the rules therefore fails the import too.
    check_caddy_site_values(record);

    int index = 0;
    if (match == records.cend()) {
        index = list_.add(record);
    } else {
        // The position is taken from the iterator before the list is changed, since a change may
        // invalidate the iterator.
        index = static_cast<int>(match - records.cbegin());
        // The stop is requested while the list still holds the old record. This pass starts the
        // instance again only when the file asks for it with start_now.
        if (instances_.is_running(index)) {
            instances_.stop_instance(index);
        }
        list_.replace(index, record);
    }
    // Set before saving: the list in memory has already changed, so the table must follow even
    // when save throws.
    instances_changed_ = true;
    list_.save();
    return index;
}

// Reached after the database and instance steps have succeeded, which is why success is fixed to
// true. A null instance means that the file had no instance block, and the member is left out.
void ImportFolder::write_result(const QString& import_path, const ImportRequest& request,
                                const QString& password, const Instance* instance) {
    const QString output = resolve_app_path(layout_, request.result_file);
    // The import file is deleted once it has succeeded; a result written over it would go with it.
    if (is_same_file(output, import_path)) {
        throw AppError(QStringLiteral("Die Ergebnisdatei darf nicht die Importdatei selbst sein: %1")
                           .arg(QDir::toNativeSeparators(output)));
    }

    // ordered_json keeps the order of insertion, so "success" stays in front of the account and
    // instance members.
    nlohmann::ordered_json result;
    result["success"] = true;
    if (request.has_database_block()) {
        add_account_members(result, request.database, request.user, password, db_settings_,
                            request.user_host);
    }
    if (instance) {
        nlohmann::ordered_json entry;
        // toStdString gives UTF-8, the encoding the JSON library expects; umlauts in names and
        // paths survive.
        entry["name"] = instance->name.toStdString();
        entry["webroot"] = instance->webroot.toStdString();
        entry["host"] = instance->host.toStdString();
        entry["port"] = instance->port;
        entry["autostart"] = instance->autostart;
        result["instance"] = entry;
    }
    write_result_file(layout_, request.result_file, result);
}
