/*
 * Builds and changes one WireGuard interface by running ip, wg and wireguard-go through the given
 * runner. The constructor only checks settings; bring_up must come before any peer change, because
 * wg can set peers only on an interface that exists. Almost every command goes through run_step,
 * which turns a run that did not start, timed out or ended with a nonzero code into an exception.
 * The public methods that run commands take the mutex, and the private helpers expect it held and
 * do not lock again. The derived public key is cached after its first use.
 */
#include "hub/system_wireguard_hub.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <set>
#include <stdexcept>

#include "hub/hub_values.h"
#include "platform/atomic_text_file.h"

namespace {

// Set on each run separately, so a bring_up of several steps can take a multiple of it.
constexpr int STEP_TIMEOUT_MS = 15000;
const QString KEY_FILE_NAME = QStringLiteral("wireguard.key");

// The text leaves as UTF-8, which create_interface relies on when it reads what() back with
// fromUtf8.
[[noreturn]] void fail(const QString& message) {
    throw std::runtime_error(message.toStdString());
}

// The program in the first system folder that holds it; else its bare name, so that a failed start names it.
QString system_tool(const QString& name) {
    // The order decides when a tool is installed twice: a copy in /usr/sbin wins over one in
    // /usr/local/bin.
    for (const char* folder :
         {"/usr/sbin", "/usr/bin", "/sbin", "/bin", "/usr/local/sbin", "/usr/local/bin"}) {
        const QString candidate = QString::fromLatin1(folder) + QLatin1Char('/') + name;
        if (QFileInfo(candidate).isExecutable()) {
            return candidate;
        }
    }
    return name;
}

// What a failed run said. A secret output (wg genkey's key) is left out; its error output stays.
QString tool_outcome(const ToolRun& run, const ToolResult& result, bool output_is_secret) {
    // Without a finished run there is no exit code worth reporting.
    if (!result.started || result.timed_out) {
        return describe_run_failure(run, result);
    }
    // Two empty streams joined by the line break trim down to nothing, so they count as no output.
    const QString output =
        (output_is_secret ? result.standard_error
                          : result.standard_output + QLatin1Char('\n') + result.standard_error)
            .trimmed();
    // The tool's text is filled in last, so a "%1" inside it is not taken for a placeholder.
    return output.isEmpty() ? QStringLiteral("%1 endete mit Exitcode %2 ohne Ausgabe.")
                                  .arg(QFileInfo(run.program).fileName())
                                  .arg(result.exit_code)
                            : QStringLiteral("%1 endete mit Exitcode %2: %3")
                                  .arg(QFileInfo(run.program).fileName())
                                  .arg(result.exit_code)
                                  .arg(output);
}

// Throws before a command is built. The messages give the expected form but do not quote the
// refused value.
void check_peer(const HubPeer& peer) {
    if (!is_wireguard_key(peer.public_key)) {
        fail(
            QStringLiteral("Der öffentliche Schlüssel eines Agenten ist kein WireGuard-Schlüssel "
                           "(erwartet: 44 Zeichen Base64 für 32 Bytes). Der Peer wurde nicht eingetragen."));
    }
    if (!is_ipv4_address(peer.overlay_ip)) {
        fail(
            QStringLiteral("Die Overlay-Adresse eines Agenten ist keine IPv4-Adresse (z. B. 10.66.0.2). "
                           "Der Peer wurde nicht eingetragen."));
    }
}

ToolRun step_run(const QString& program, const QStringList& arguments) {
    ToolRun run;
    run.program = program;
    run.arguments = arguments;
    run.timeout_ms = STEP_TIMEOUT_MS;
    return run;
}

QStringList peer_arguments(const HubPeer& peer) {
    return {QStringLiteral("peer"), QString::fromStdString(peer.public_key), QStringLiteral("allowed-ips"),
            QString::fromStdString(peer.overlay_ip) + QStringLiteral("/32")};
}

}  // namespace

// The order must match the fields of HubTools, which are filled by position. The lookup happens
// once per call, so a hub keeps the paths found when it was constructed.
HubTools HubTools::from_system() {
    return {system_tool(QStringLiteral("ip")), system_tool(QStringLiteral("wg")),
            system_tool(QStringLiteral("wireguard-go"))};
}

// interface_ is read from settings_, not from the parameter, which has been moved from by then;
// this works because settings_ is declared first. The runner is kept as a reference and must
// outlive the hub.
SystemWireGuardHub::SystemWireGuardHub(HubSettings settings, ToolRunner& runner, HubTools tools)
    : settings_(std::move(settings)),
      runner_(runner),
      tools_(std::move(tools)),
      interface_(QString::fromStdString(settings_.interface_name)) {
    // The settings come from the operator's file, so each one is named; no command runs with a bad one.
    if (!is_interface_name(settings_.interface_name)) {
        // simplified() folds line breaks and runs of spaces in the bad value, so the message stays
        // on one line.
        fail(
            QStringLiteral("Der Name der WireGuard-Schnittstelle „%1“ ist ungültig: erlaubt sind 1 bis 15 "
                           "Buchstaben, Ziffern, „_“, „-“ und „.“, am Anfang ein Buchstabe oder eine Ziffer.")
                .arg(interface_.simplified()));
    }
    if (!is_hub_interface_address(settings_.address_cidr)) {
        fail(QStringLiteral("Die Adresse der WireGuard-Schnittstelle „%1“ ist ungültig: erwartet wird eine "
                            "IPv4-Adresse mit Präfix 8 bis 30, z. B. 10.66.0.1/24.")
                 .arg(QString::fromStdString(settings_.address_cidr).simplified()));
    }
    if (settings_.listen_port < 1 || settings_.listen_port > 65535) {
        fail(QStringLiteral("Der Port %1 der WireGuard-Schnittstelle muss zwischen 1 und 65535 liegen.")
                 .arg(settings_.listen_port));
    }
    // A relative folder would depend on the folder the service happens to start in.
    if (!QDir::isAbsolutePath(QString::fromStdString(settings_.state_dir))) {
        fail(QStringLiteral("Der Ordner für den Schlüssel des Gateways „%1“ muss ein absoluter Pfad sein.")
                 .arg(QString::fromStdString(settings_.state_dir).simplified()));
    }
}

// Reads only a setting that does not change after construction, so it needs no lock.
QString SystemWireGuardHub::private_key_file() const {
    return QDir(QString::fromStdString(settings_.state_dir)).absoluteFilePath(KEY_FILE_NAME);
}

void SystemWireGuardHub::bring_up() {
    const std::lock_guard lock(mutex_);
    // Comes first because the wg set below gets only the key file's path and needs the file on
    // disk.
    ensure_key();
    // An interface that is already there is kept, so bring_up can be repeated; the steps below
    // then set the same key, port and address again.
    if (!interface_exists()) {
        create_interface();
    }
    run_step(QStringLiteral("Schlüssel und Port %1 setzen").arg(settings_.listen_port), tools_.wg,
             {QStringLiteral("set"), interface_, QStringLiteral("listen-port"),
              QString::number(settings_.listen_port), QStringLiteral("private-key"), private_key_file()});
    const QString address = QString::fromStdString(settings_.address_cidr);
    // replace, not add: an adopted interface may carry the address already.
    run_step(
        QStringLiteral("Adresse %1 setzen").arg(address), tools_.ip,
        {QStringLiteral("address"), QStringLiteral("replace"), address, QStringLiteral("dev"), interface_});
    // Comes last, so an interface made here goes up only with its key, port and address in place.
    run_step(QStringLiteral("Schnittstelle aktivieren"), tools_.ip,
             {QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("dev"), interface_,
              QStringLiteral("up")});
}

void SystemWireGuardHub::set_peers(const std::vector<HubPeer>& peers) {
    // check_peer admits one spelling for each key and address, so comparing the texts is enough to
    // find duplicates. The whole list is checked before wg runs, so one bad entry leaves the
    // interface as it was.
    std::set<std::string> keys;
    std::set<std::string> addresses;
    for (const HubPeer& peer : peers) {
        check_peer(peer);
        // Two peers with one address would take it from each other; two with one key are a broken list.
        if (!keys.insert(peer.public_key).second || !addresses.insert(peer.overlay_ip).second) {
            fail(QStringLiteral("Die Peer-Liste nennt einen Schlüssel oder die Overlay-Adresse %1 mehrfach. "
                                "Die Peers wurden nicht geändert.")
                     .arg(QString::fromStdString(peer.overlay_ip)));
        }
    }
    // Held from reading the present peers until they are changed, so no add_peer or remove_peer of
    // this hub can fall in between.
    const std::lock_guard lock(mutex_);
    QStringList arguments = {QStringLiteral("set"), interface_};
    for (const QString& present : current_peers()) {
        if (keys.count(present.toStdString()) == 0) {
            arguments << QStringLiteral("peer") << present << QStringLiteral("remove");
        }
    }
    // With A and B on the interface and B and C in the list, the command reads: peer A remove,
    // peer B allowed-ips, peer C allowed-ips. B is named again because wg replaces its allowed
    // IPs, which also corrects a changed address.
    for (const HubPeer& peer : peers) {
        arguments << peer_arguments(peer);
    }
    // Two arguments are just "set" and the interface: no peer is present and none is wanted, so
    // there is nothing to run.
    if (arguments.size() > 2) {
        // One run, so the interface never holds half of the list.
        run_step(QStringLiteral("Peers setzen (%1 Agenten)").arg(peers.size()), tools_.wg, arguments);
    }
}

// For a key the interface already has, wg set replaces the allowed IPs instead of making a second
// peer, so repeating a call does no harm. Unlike set_peers, this does not look for another peer
// with the same address.
void SystemWireGuardHub::add_peer(const HubPeer& peer) {
    check_peer(peer);
    const std::lock_guard lock(mutex_);
    run_step(QStringLiteral("Peer %1 hinzufügen").arg(QString::fromStdString(peer.overlay_ip)), tools_.wg,
             QStringList{QStringLiteral("set"), interface_} + peer_arguments(peer));
}

void SystemWireGuardHub::remove_peer(const std::string& public_key) {
    if (!is_wireguard_key(public_key)) {
        fail(
            QStringLiteral("Der zu entfernende Schlüssel ist kein WireGuard-Schlüssel (erwartet: 44 Zeichen "
                           "Base64 für 32 Bytes). Es wurde kein Peer entfernt."));
    }
    const QString key = QString::fromStdString(public_key);
    const std::lock_guard lock(mutex_);
    run_step(QStringLiteral("Peer %1 entfernen").arg(key), tools_.wg,
             {QStringLiteral("set"), interface_, QStringLiteral("peer"), key, QStringLiteral("remove")});
}

// The returned string is a copy made under the lock, since ensure_key hands out a reference to the
// cached member.
std::string SystemWireGuardHub::public_key() const {
    const std::lock_guard lock(mutex_);
    return ensure_key().toStdString();
}

// Takes the key from the cache, else from the file, else from wg genkey. The cache is filled only
// after wg pubkey has given a valid key, so a failure on the way leaves it empty and the next call
// starts again, using the file if it was already written.
const QString& SystemWireGuardHub::ensure_key() const {
    if (!public_key_.isEmpty()) {
        return public_key_;
    }
    const QString path = private_key_file();
    QByteArray private_key;
    // An existing file is either used or ends in an exception. It is not replaced, because a new
    // private key would change the public key that the agents have in their tunnel files.
    if (QFileInfo::exists(path)) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            fail(QStringLiteral("Die Schlüsseldatei %1 des Gateways kann nicht gelesen werden: %2")
                     .arg(path, file.errorString()));
        }
        // Drops the line break that ends the file, which would otherwise fail the check for
        // exactly 44 characters.
        private_key = file.readAll().trimmed();
        if (!is_wireguard_key(private_key.toStdString())) {
            fail(QStringLiteral("Die Schlüsseldatei %1 des Gateways enthält keinen WireGuard-Schlüssel. Sie "
                                "wird nicht überschrieben, damit die Agenten ihren Server nicht verlieren.")
                     .arg(path));
        }
    } else {
        // The output is the private key itself, so the last argument keeps it out of a failure
        // message.
        private_key = run_step(QStringLiteral("Privaten Schlüssel erzeugen"), tools_.wg,
                               {QStringLiteral("genkey")}, {}, true)
                          .trimmed()
                          .toLatin1();
        if (!is_wireguard_key(private_key.toStdString())) {
            fail(QStringLiteral("wg genkey hat keinen WireGuard-Schlüssel ausgegeben."));
        }
        const QString folder = QFileInfo(path).absolutePath();
        // Asked before the write, because after it the folder exists either way. Only a folder
        // that was missing gets owner-only permissions; one that was already there keeps its own.
        const bool made_folder = !QFileInfo::exists(folder);
        try {
            write_file_atomically(path, private_key + '\n', true);
        } catch (const std::exception& error) {
            fail(QStringLiteral("Die Schlüsseldatei %1 des Gateways kann nicht geschrieben werden: %2")
                     .arg(path, QString::fromUtf8(error.what())));
        }
        if (made_folder) {
            QFile::setPermissions(folder,
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
    }
    // The private key goes in through standard input, so it does not appear among the process's
    // arguments. Deriving the public key each time the cache is empty means no second file has to
    // match the first.
    const QString derived = run_step(QStringLiteral("Öffentlichen Schlüssel ableiten"), tools_.wg,
                                     {QStringLiteral("pubkey")}, private_key + '\n')
                                .trimmed();
    if (!is_wireguard_key(derived.toStdString())) {
        fail(QStringLiteral("wg pubkey hat keinen WireGuard-Schlüssel ausgegeben."));
    }
    public_key_ = derived;
    return public_key_;
}

// Calls the runner directly because run_step would throw on a nonzero exit code, which is an
// ordinary answer here. Each nonzero code counts as "not there" and leads bring_up to
// create_interface.
bool SystemWireGuardHub::interface_exists() {
    const ToolRun run = step_run(tools_.ip, {QStringLiteral("-o"), QStringLiteral("link"),
                                             QStringLiteral("show"), QStringLiteral("dev"), interface_});
    const ToolResult result = runner_.run(run);
    // ip says "Device ... does not exist." with exit code 1; a run that did not finish says nothing.
    if (!result.started || result.timed_out) {
        fail(step_failure(QStringLiteral("Schnittstelle suchen"), describe_run_failure(run, result)));
    }
    return result.exit_code == 0;
}

// Each failure of the kernel attempt leads to wireguard-go, not just missing kernel support. An
// exception leaves only when both attempts fail.
void SystemWireGuardHub::create_interface() {
    try {
        run_step(QStringLiteral("Kernel-WireGuard-Schnittstelle anlegen"), tools_.ip,
                 {QStringLiteral("link"), QStringLiteral("add"), QStringLiteral("dev"), interface_,
                  QStringLiteral("type"), QStringLiteral("wireguard")});
        return;
    } catch (const std::runtime_error& kernel_failure) {
        // A kernel without WireGuard answers "Unknown device type"; the userspace daemon then makes the
        // interface, and a failure names both attempts.
        try {
            // wireguard-go puts itself in the background once the interface is made, so this run
            // ends while the daemon goes on.
            run_step(QStringLiteral("Schnittstelle mit wireguard-go anlegen"), tools_.wireguard_go,
                     {interface_});
        } catch (const std::runtime_error& userspace_failure) {
            fail(QString::fromUtf8(kernel_failure.what()) + QLatin1Char('\n') +
                 QString::fromUtf8(userspace_failure.what()));
        }
    }
}

// An interface without peers prints nothing, and SkipEmptyParts turns that into an empty list
// rather than one empty key.
QStringList SystemWireGuardHub::current_peers() {
    const QString step = QStringLiteral("Peers lesen");
    const QStringList peers =
        run_step(step, tools_.wg, {QStringLiteral("show"), interface_, QStringLiteral("peers")})
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // set_peers hands these lines back to wg as arguments, so each must have the form of a key
    // first.
    for (const QString& peer : peers) {
        if (!is_wireguard_key(peer.toStdString())) {
            fail(step_failure(step, QStringLiteral("wg hat eine Zeile ausgegeben, die kein Schlüssel ist.")));
        }
    }
    return peers;
}

// It is const so that public_key can make and derive the key through it. The output comes back
// untrimmed; callers trim or split it.
QString SystemWireGuardHub::run_step(const QString& step, const QString& program,
                                     const QStringList& arguments, const QByteArray& input,
                                     bool output_is_secret) const {
    ToolRun run = step_run(program, arguments);
    run.standard_input = input;
    const ToolResult result = runner_.run(run);
    if (!result.started || result.timed_out || result.exit_code != 0) {
        fail(step_failure(step, tool_outcome(run, result, output_is_secret)));
    }
    return result.standard_output;
}

// One arg call fills all three places in a single pass, so a "%2" in a tool's output stays as it
// is.
QString SystemWireGuardHub::step_failure(const QString& step, const QString& detail) const {
    return QStringLiteral("WireGuard-Schnittstelle %1: Schritt „%2“ ist fehlgeschlagen.\n%3")
        .arg(interface_, step, detail);
}

// Checks the settings and finds the tools but runs no command; bringing the interface up is left
// to the caller. The hub keeps a reference to the runner, which is why the runner is static and
// not local to the call.
std::unique_ptr<WireGuardHub> make_system_wireguard_hub(const HubSettings& settings) {
    // The runner keeps no state between runs, so every hub of the program shares one.
    static ProcessToolRunner runner;
    return std::make_unique<SystemWireGuardHub>(settings, runner);
}
