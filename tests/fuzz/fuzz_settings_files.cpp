// The loaders of server.ini and vpn.ini over arbitrary file content: they never fail, and what they
// loaded survives a save and the next start unchanged (up to the writer's documented defaults).

#include <QDir>
#include <QFile>

#include "fuzz_support.h"
#include "platform/app_error.h"
#include "settings/config_store.h"

namespace {

// A short write aborts as well, since the loaders would otherwise be tested on content other than
// the fuzzer's input.
void replace_file(const QString& path, const QByteArray& content) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size()) {
        std::abort();
    }
}

// Each run starts from a folder without copies kept by earlier runs.
void clear_settings_folder(const AppLayout& layout) {
    // The trailing star also takes names that continue after ".ini", such as server.ini.bak, and
    // hidden files are included. The folder is shared by all runs of the process, so a leftover
    // would make a result depend on earlier inputs.
    QDir base(layout.BASE_DIR);
    for (const QString& name : base.entryList({QStringLiteral("*.ini*")}, QDir::Files | QDir::Hidden)) {
        base.remove(name);
    }
    // The folder has to be made again here, because fuzz_layout() creates the working folders only
    // once per process.
    QDir(layout.VPN_DIR).removeRecursively();
    QDir().mkpath(layout.VPN_DIR);
}

// The arg() call with several strings fills its markers in one pass, so a "%2" inside a fuzzed
// name stays as it is. Chained calls would replace it, which is why the free texts further down
// are joined with + instead.
QString describe(const Instance& inst) {
    return QStringLiteral("name=%1 webroot=%2 host=%3 port=%4 autostart=%5 sub=%6 proto=%7 url=%8 front=%9")
               .arg(visible(inst.name), visible(inst.webroot), visible(inst.host), QString::number(inst.port),
                    QString::number(inst.autostart), visible(inst.proxy_subdomain), visible(inst.proxy_proto),
                    visible(inst.proxy_url), visible(inst.front_controller)) +
           QStringLiteral(" php=") + visible(inst.php_settings) +
           QStringLiteral(" job=%1 every %2")
               .arg(visible(inst.job_script), QString::number(inst.job_interval)) +
           QStringLiteral(" denied=") + visible(inst.denied_paths) +
           QStringLiteral(" workers=%1").arg(inst.workers);
}

// What the writer makes of a record: a missing name, host, protocol or front controller is written with
// its default, and a name taken from a section header loses its surrounding blanks like every value read.
Instance as_written(Instance inst, int number) {
    // Emptiness is tested before trimming: the third instance without a name is expected as
    // "Instanz 3", while a name made only of blanks is expected back as an empty name.
    inst.name = inst.name.isEmpty() ? QStringLiteral("Instanz %1").arg(number) : inst.name.trimmed();
    // Host, protocol and front controller are replaced only when empty and are not trimmed, so any
    // other change to them is reported.
    if (inst.host.isEmpty()) {
        inst.host = QStringLiteral("127.0.0.1");
    }
    if (inst.proxy_proto.isEmpty()) {
        inst.proxy_proto = QStringLiteral("http");
    }
    if (inst.front_controller.isEmpty()) {
        inst.front_controller = QStringLiteral("index.php");
    }
    return inst;
}

// Plays one save and the next start. The configuration passed in came from load_config(), so an
// AppError while saving it counts as a violation however odd the original content was.
ServerConfig save_and_load(const AppLayout& layout, const ServerConfig& config) {
    try {
        save_config(layout, config.instances, config.db_settings);
    } catch (const AppError& error) {
        property_violated("server.ini can be saved", error.message());
    }
    return load_config(layout);
}

// Loads the raw content, saves it, loads it again and compares, then repeats the save on the
// result. Only the first comparison of the instances allows for defaults.
void check_server_ini(const AppLayout& layout, const QByteArray& content) {
    replace_file(layout.CONFIG_FILE, content);
    const ServerConfig loaded = load_config(layout);
    const ServerConfig reloaded = save_and_load(layout, loaded);
    // The database settings get no allowance like as_written(): they must come back equal at once.
    if (reloaded.db_settings != loaded.db_settings) {
        property_violated("the database settings survive a save", QString());
    }
    // This has to come before the loop, which indexes the reloaded list by the loaded one.
    if (reloaded.instances.size() != loaded.instances.size()) {
        property_violated("every loaded instance survives a save",
                          QStringLiteral("%1 loaded, %2 after the save")
                              .arg(loaded.instances.size())
                              .arg(reloaded.instances.size()));
    }
    for (qsizetype i = 0; i < loaded.instances.size(); ++i) {
        // Instances are numbered from 1, so index 0 stands for "Instanz 1".
        const Instance expected = as_written(loaded.instances[i], static_cast<int>(i + 1));
        if (reloaded.instances[i] != expected) {
            property_violated(
                "an instance survives a save unchanged",
                describe(expected) + QStringLiteral("\nbecame\n") + describe(reloaded.instances[i]));
        }
    }
    // The first save has already filled in the defaults, so the instances must now match exactly.
    // A writer whose output drifts a little with every save is caught here.
    if (save_and_load(layout, reloaded).instances != reloaded.instances) {
        property_violated("a second save changes nothing", QString());
    }
}

void check_vpn_ini(const AppLayout& layout, const QByteArray& content) {
    // Both loads and the save get the same key folder. It lies inside VPN_DIR, so
    // clear_settings_folder() removes it and each run starts without one.
    const QString key_folder = layout.VPN_DIR + QStringLiteral("/key");
    replace_file(layout.VPN_CONFIG_FILE, content);
    const VpnSettings loaded = load_vpn_settings(layout, key_folder);
    try {
        save_vpn_settings(layout, loaded, key_folder);
    } catch (const AppError& error) {
        property_violated("vpn.ini can be saved", error.message());
    }
    const VpnSettings reloaded = load_vpn_settings(layout, key_folder);
    // Unlike the instances, the VPN settings have no accepted defaults: the first reload must
    // already be equal.
    if (reloaded != loaded) {
        property_violated("the VPN settings survive a save",
                          QStringLiteral("url=%1 token=%2 id=%3 -> url=%4 token=%5 id=%6")
                              .arg(visible(loaded.controller_url), visible(loaded.agent_token),
                                   visible(loaded.agent_id), visible(reloaded.controller_url),
                                   visible(reloaded.agent_token), visible(reloaded.agent_id)));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const AppLayout& layout = fuzz_layout();
    // Must run before either check writes its file, because it deletes the INI files.
    clear_settings_folder(layout);
    const QByteArray content = fuzz_bytes(data + 1, size - 1);
    // An even first byte tests server.ini and an odd one vpn.ini. The byte itself is not part of
    // the content.
    if ((data[0] & 1) == 0) {
        check_server_ini(layout, content);
    } else {
        check_vpn_ini(layout, content);
    }
    return 0;
}
