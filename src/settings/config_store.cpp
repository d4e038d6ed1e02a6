/*
 * Loads and saves two settings files: server.ini with the database settings and the instance list,
 * and vpn.ini with the VPN settings. Loading passes the parsed sections through SectionReader,
 * which fills fields that already hold their defaults, so missing or bad entries cost values but
 * are not reported to the caller. Saving rebuilds the whole file from the records. Since that
 * could erase what a load did not take in, save_config judges the existing server.ini with the
 * same interpret_server_ini as the load and has a copy kept before replacing it.
 */
#include "settings/config_store.h"

#include <QDir>
#include <QFile>
#include <optional>

#include "platform/app_error.h"
#include "platform/atomic_text_file.h"
#include "settings/ini_file.h"
#include "settings/unreadable_copy.h"

namespace {

const QString DATABASE_SECTION = QStringLiteral("database");
const QString INSTANCE_PREFIX = QStringLiteral("instance:");
const QString VPN_SECTION = QStringLiteral("vpn");
const QString DEFAULT_HOST = QStringLiteral("127.0.0.1");
const QString DEFAULT_PROXY_PROTO = QStringLiteral("http");
const QString DEFAULT_FRONT_CONTROLLER = QStringLiteral("index.php");

// Reads keys in the order asked into their fields. A missing key leaves its field alone; the first
// value that does not parse stops the reading, so that field and all later ones keep their defaults.
class SectionReader {
  public:
    explicit SectionReader(const IniSection& section) : section_(section) {}

    SectionReader& text(const QString& key, QString& field) {
        // An entry that is present but empty counts as a value and overwrites the default.
        if (const std::optional<QString> value = next(key)) {
            field = *value;
        }
        return *this;
    }

    SectionReader& boolean(const QString& key, bool& field) {
        if (const std::optional<QString> value = next(key)) {
            take(parse_ini_bool(*value), field);
        }
        return *this;
    }

    SectionReader& integer(const QString& key, int& field) {
        if (const std::optional<QString> value = next(key)) {
            take(parse_ini_int(*value), field);
        }
        return *this;
    }

    bool complete() const { return complete_; }

  private:
    // Once a value has failed, every further key counts as missing, so the rest of a chain of
    // calls runs through without effect.
    std::optional<QString> next(const QString& key) const {
        return complete_ ? section_.value(key) : std::nullopt;
    }

    template <typename T>
    void take(const std::optional<T>& parsed, T& field) {
        if (parsed) {
            field = *parsed;
        } else {
            complete_ = false;
        }
    }

    // Only a reference: the section, and the IniDocument that owns it, must outlive the reader.
    const IniSection& section_;
    bool complete_ = true;
};

// What a server.ini holds, and whether all of it was taken in: false when the file is unreadable, a
// database value is bad or an instance section was skipped. A save would lose what was not taken in.
struct ServerIniContent {
    ServerConfig config;
    bool complete = true;
};

// Gives nothing when webroot is missing or a number or truth value does not parse, so an instance
// is taken in whole or not at all: "port = 80x" drops it, whereas a missing port keeps the
// default.
std::optional<Instance> read_instance(const IniSection& section) {
    const std::optional<QString> webroot = section.value(QStringLiteral("webroot"));
    if (!webroot) {
        return std::nullopt;
    }
    Instance instance;
    instance.webroot = *webroot;
    // The fallback name is the part of the section name after the first colon, "3" for
    // [instance:3]; a name entry replaces it.
    instance.name = section.name.mid(section.name.indexOf(QLatin1Char(':')) + 1);
    SectionReader reader(section);
    reader.text(QStringLiteral("name"), instance.name)
        .text(QStringLiteral("host"), instance.host)
        .integer(QStringLiteral("port"), instance.port)
        .boolean(QStringLiteral("autostart"), instance.autostart)
        .text(QStringLiteral("proxy_subdomain"), instance.proxy_subdomain)
        .text(QStringLiteral("proxy_proto"), instance.proxy_proto)
        .text(QStringLiteral("proxy_url"), instance.proxy_url)
        .text(QStringLiteral("front_controller"), instance.front_controller)
        .text(QStringLiteral("php_settings"), instance.php_settings)
        .text(QStringLiteral("job_script"), instance.job_script)
        .integer(QStringLiteral("job_interval"), instance.job_interval)
        .text(QStringLiteral("denied_paths"), instance.denied_paths)
        .integer(QStringLiteral("workers"), instance.workers);
    if (!reader.complete()) {
        return std::nullopt;
    }
    return instance;
}

// Fields read before a bad value keep what the file said: with "port = abc", enabled and host are
// taken over, while the port and everything asked for after it stay at their defaults. The order
// of the calls therefore decides what survives.
bool read_db_settings(const IniSection& section, DbSettings& db) {
    SectionReader reader(section);
    reader.boolean(QStringLiteral("enabled"), db.database_enabled)
        .text(QStringLiteral("host"), db.database_host)
        .integer(QStringLiteral("port"), db.database_port)
        .boolean(QStringLiteral("autostart"), db.database_autostart)
        .boolean(QStringLiteral("phpmyadmin_enabled"), db.phpmyadmin_enabled)
        .text(QStringLiteral("phpmyadmin_host"), db.phpmyadmin_host)
        .integer(QStringLiteral("phpmyadmin_port"), db.phpmyadmin_port)
        .boolean(QStringLiteral("phpmyadmin_autostart"), db.phpmyadmin_autostart)
        .boolean(QStringLiteral("backup_daily"), db.backup_daily)
        .integer(QStringLiteral("backup_keep"), db.backup_keep);
    return reader.complete();
}

// Empty content parses to a document without sections and so counts as complete, with the defaults
// as its config.
ServerIniContent interpret_server_ini(const QByteArray& bytes) {
    ServerIniContent content;
    const std::optional<IniDocument> document = parse_ini(bytes, IniKeyCase::Exact);
    if (!document) {
        content.complete = false;
        return content;
    }
    if (const IniSection* database = document->section(DATABASE_SECTION)) {
        // A bad database value ends the reading before the instances, so the config then has an
        // empty instance list. A file without a database section passes as complete and keeps the
        // database defaults.
        if (!read_db_settings(*database, content.config.db_settings)) {
            content.complete = false;
            return content;
        }
    }
    for (const IniSection& section : document->sections) {
        if (!section.name.startsWith(INSTANCE_PREFIX)) {
            continue;
        }
        if (std::optional<Instance> instance = read_instance(section)) {
            content.config.instances.append(*instance);
        } else {
            // The loop goes on, so one bad instance does not cost the others.
            content.complete = false;
        }
    }
    return content;
}

QString or_default(const QString& value, const QString& fallback) {
    return value.isEmpty() ? fallback : value;
}

IniSection database_section(const DbSettings& db) {
    return {DATABASE_SECTION,
            {{QStringLiteral("enabled"), ini_bool_text(db.database_enabled)},
             {QStringLiteral("host"), db.database_host},
             {QStringLiteral("port"), QString::number(db.database_port)},
             {QStringLiteral("autostart"), ini_bool_text(db.database_autostart)},
             {QStringLiteral("phpmyadmin_enabled"), ini_bool_text(db.phpmyadmin_enabled)},
             {QStringLiteral("phpmyadmin_host"), db.phpmyadmin_host},
             {QStringLiteral("phpmyadmin_port"), QString::number(db.phpmyadmin_port)},
             {QStringLiteral("phpmyadmin_autostart"), ini_bool_text(db.phpmyadmin_autostart)}}};
}

// Written only where they differ from their defaults, so a file without daily backups reads as it always
// did.
void add_backup_entries(IniSection& section, const DbSettings& db) {
    // A fresh record supplies the defaults to compare with. An omitted key takes the default in
    // force at the next load, so changing a default in DbSettings also changes what existing files
    // without that key mean.
    const DbSettings defaults;
    if (db.backup_daily != defaults.backup_daily) {
        section.entries.append({QStringLiteral("backup_daily"), ini_bool_text(db.backup_daily)});
    }
    if (db.backup_keep != defaults.backup_keep) {
        section.entries.append({QStringLiteral("backup_keep"), QString::number(db.backup_keep)});
    }
}

IniSection instance_section(const Instance& instance, int number) {
    // The number comes from the position in the list and is no lasting identity: once the first
    // instance is removed, the former [instance:2] is written as [instance:1]. Counting also keeps
    // the section names unique, without which parse_ini would reject the file.
    const QString n = QString::number(number);
    // An empty name, host or proxy_proto is replaced in the file only; the record stays as it is,
    // and the filled value appears with the next load.
    IniSection section{
        INSTANCE_PREFIX + n,
        {{QStringLiteral("name"), or_default(instance.name, QStringLiteral("Instanz ") + n)},
         {QStringLiteral("webroot"), instance.webroot},
         {QStringLiteral("host"), or_default(instance.host, DEFAULT_HOST)},
         {QStringLiteral("port"), QString::number(instance.port)},
         {QStringLiteral("autostart"), ini_bool_text(instance.autostart)},
         {QStringLiteral("proxy_subdomain"), instance.proxy_subdomain},
         {QStringLiteral("proxy_proto"), or_default(instance.proxy_proto, DEFAULT_PROXY_PROTO)},
         {QStringLiteral("proxy_url"), instance.proxy_url}}};
    // Written only where they differ from their defaults, so the file of an instance that needs neither
    // reads as it always did.
    if (!instance.front_controller.isEmpty() && instance.front_controller != DEFAULT_FRONT_CONTROLLER) {
        section.entries.append({QStringLiteral("front_controller"), instance.front_controller});
    }
    if (!instance.php_settings.isEmpty()) {
        // One line per setting: the writer carries a value over several lines.
        section.entries.append({QStringLiteral("php_settings"), instance.php_settings});
    }
    if (!instance.job_script.isEmpty()) {
        section.entries.append({QStringLiteral("job_script"), instance.job_script});
    }
    if (instance.job_interval != 0) {
        section.entries.append({QStringLiteral("job_interval"), QString::number(instance.job_interval)});
    }
    if (!instance.denied_paths.isEmpty()) {
        section.entries.append({QStringLiteral("denied_paths"), instance.denied_paths});
    }
    // An instance with 4 workers gets no line, so its count after a load is the default that
    // Instance carries; the two have to agree.
    if (instance.workers != PHP_FCGI_WORKERS) {
        section.entries.append({QStringLiteral("workers"), QString::number(instance.workers)});
    }
    return section;
}

// A server.ini whose instances did not all load would lose them with the save; its content is kept
// beside it first. One that cannot even be read is not replaced at all.
void keep_unloaded_server_ini(const QString& path) {
    QFile file(path);
    if (!file.exists()) {
        return;
    }
    const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    // readAll can return part of the data when reading fails, so the error state is checked after
    // it as well. Throwing here stops save_config before its write and leaves the file in place.
    if (!file.isOpen() || file.error() != QFileDevice::NoError) {
        throw AppError(
            QStringLiteral("Die vorhandene Datei %1 kann nicht gelesen werden und wird daher nicht "
                           "ersetzt: %2")
                .arg(QDir::toNativeSeparators(path), file.errorString()));
    }
    // The file is judged again from the disk instead of remembering the result of the load, so
    // changes made to it since then count, too.
    if (!interpret_server_ini(bytes).complete) {
        keep_unreadable_copy(path, bytes);
    }
}

}  // namespace

ServerConfig load_config(const AppLayout& layout) {
    QFile file(layout.CONFIG_FILE);
    if (!file.exists()) {
        return {};
    }
    // A file that cannot be opened counts as empty.
    const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    // The complete flag is dropped here: the caller gets whatever could be read, and the loss is
    // dealt with when save_config runs.
    return interpret_server_ini(bytes).config;
}

void save_config(const AppLayout& layout, const QList<Instance>& instances, const DbSettings& db_settings) {
    // The database section comes first in the list, which is why sections.first() below is the one
    // that receives the backup entries.
    QList<IniSection> sections{database_section(db_settings)};
    add_backup_entries(sections.first(), db_settings);
    for (qsizetype i = 0; i < instances.size(); ++i) {
        sections.append(instance_section(instances.at(i), static_cast<int>(i + 1)));
    }
    // This has to come before the write, which replaces the content to be kept. If it throws,
    // nothing has been written.
    keep_unloaded_server_ini(layout.CONFIG_FILE);
    write_file_atomically(layout.CONFIG_FILE, format_ini(sections));
}

VpnSettings load_vpn_settings(const AppLayout& layout, const QString& token_key_folder) {
    VpnSettings settings;
    QFile file(layout.VPN_CONFIG_FILE);
    if (!file.open(QIODevice::ReadOnly)) {
        return settings;
    }
    // Keys are matched without regard to case here, unlike in server.ini, but the section name is
    // still compared exactly: [VPN] is not found and leaves the defaults.
    const std::optional<IniDocument> document = parse_ini(file.readAll(), IniKeyCase::Insensitive);
    const IniSection* vpn = document ? document->section(VPN_SECTION) : nullptr;
    if (vpn == nullptr) {
        return settings;
    }
    // The result of complete() is not asked for, so a bad value is passed over in silence. A bad
    // heartbeat_interval, read last, costs only itself; a bad enabled leaves all the other
    // settings at their defaults.
    SectionReader(*vpn)
        .boolean(QStringLiteral("enabled"), settings.enabled)
        .text(QStringLiteral("controller_url"), settings.controller_url)
        .text(QStringLiteral("agent_token"), settings.agent_token)
        .text(QStringLiteral("agent_id"), settings.agent_id)
        .boolean(QStringLiteral("autoconnect"), settings.autoconnect)
        .integer(QStringLiteral("heartbeat_interval"), settings.heartbeat_interval);
    settings.controller_url = settings.controller_url.trimmed();
    settings.agent_id = settings.agent_id.trimmed();
    // The field holds the stored form until this line. It runs even when the reader did not reach
    // the token, and then works on the default text.
    settings.agent_token = unprotect_token(settings.agent_token, token_key_folder);
    return settings;
}

void save_vpn_settings(const AppLayout& layout, const VpnSettings& settings,
                       const QString& token_key_folder) {
    // The token is protected while the section is built, so the plain text goes neither into the
    // section nor into the file; settings itself is left unchanged.
    const IniSection vpn{
        VPN_SECTION,
        {{QStringLiteral("enabled"), ini_bool_text(settings.enabled)},
         {QStringLiteral("controller_url"), settings.controller_url},
         {QStringLiteral("agent_token"), protect_token(settings.agent_token, token_key_folder)},
         {QStringLiteral("agent_id"), settings.agent_id},
         {QStringLiteral("autoconnect"), ini_bool_text(settings.autoconnect)},
         {QStringLiteral("heartbeat_interval"), QString::number(settings.heartbeat_interval)}}};
    write_file_atomically(layout.VPN_CONFIG_FILE, format_ini({vpn}));
}
