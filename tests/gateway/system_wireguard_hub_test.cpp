/*
 * Checks which ip, wg and wireguard-go commands the hub runs, without running them. The hub hands
 * its commands to a ScriptedToolRunner, which records them and gets each answer from ScriptedHost,
 * whose few fields steer the hub's decisions. commands() returns the runs since its last call, so
 * a test calls it once after bring_up() to drop the setup and then compares exactly what the next
 * step ran. Input that must be refused has to end in an exception and leave no command behind.
 */
#include <gtest/gtest.h>

#include "support/qstring_printer.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>
#include <optional>

#include "fakes/scripted_tool_runner.h"
#include "hub/system_wireguard_hub.h"

namespace {

// 32 equal bytes in Base64 give 44 characters ending in one "=", the form of a WireGuard key, and
// each byte value gives a key that is easy to tell from the others.
QString key_of_byte(char byte) {
    return QString::fromLatin1(QByteArray(32, byte).toBase64());
}

// These two are no real key pair; they belong together only because ScriptedHost answers "wg
// pubkey" for the first with the second.
const QString PRIVATE_KEY = key_of_byte('\x11');
const QString PUBLIC_KEY = key_of_byte('\x22');
const HubPeer AGENT_A{key_of_byte('\x0a').toStdString(), "10.66.0.2"};
const HubPeer AGENT_B{key_of_byte('\x0b').toStdString(), "10.66.0.3"};
const HubPeer AGENT_C{key_of_byte('\x0c').toStdString(), "10.66.0.4"};

// The host as ip, wg and wireguard-go show it to the hub: one interface that exists or not, a kernel with
// or without WireGuard, the interface's peers.
struct ScriptedHost {
    bool interface_present = false;
    bool kernel_wireguard = true;
    QStringList peers;
    // A test's own answer for the runs it picks.
    std::function<std::optional<ToolResult>(const ToolRun&)> override_answer;

    // A test's override is asked first, and an empty optional falls through to the normal answers.
    // A command that matches nothing here, such as "wg set" or "ip address", succeeds without
    // output.
    ToolResult answer(const ToolRun& run) {
        if (override_answer) {
            if (const std::optional<ToolResult> special = override_answer(run)) {
                return *special;
            }
        }
        const QString tool = QFileInfo(run.program).fileName();
        const QStringList& a = run.arguments;
        if (tool == "wg" && a == QStringList{"genkey"}) {
            return ScriptedToolRunner::exited(0, PRIVATE_KEY + "\n");
        }
        // The private key has to arrive on standard input with its line break; anything else is
        // refused with an error and exit code 1.
        if (tool == "wg" && a == QStringList{"pubkey"}) {
            return run.standard_input == PRIVATE_KEY.toLatin1() + "\n"
                       ? ScriptedToolRunner::exited(0, PUBLIC_KEY + "\n")
                       : ScriptedToolRunner::exited(1, {}, "wg: Key is not the correct length or format");
        }
        // Prints one key per line and nothing at all without peers. "wg set" does not change this
        // list, so a test sets host.peers itself to say what the interface holds.
        if (tool == "wg" && a.value(0) == "show") {
            return ScriptedToolRunner::exited(0, peers.join('\n') + (peers.isEmpty() ? "" : "\n"));
        }
        if (tool == "ip" && a.mid(0, 3) == QStringList{"-o", "link", "show"}) {
            return interface_present
                       ? ScriptedToolRunner::exited(0, "5: vgw0: <POINTOPOINT,NOARP> mtu 1420\n")
                       : ScriptedToolRunner::exited(1, {}, "Device \"vgw0\" does not exist.");
        }
        // Creating the interface is remembered, so a later "link show" finds it. Without kernel
        // support the command fails and the hub has to turn to wireguard-go.
        if (tool == "ip" && a.mid(0, 2) == QStringList{"link", "add"}) {
            if (!kernel_wireguard) {
                return ScriptedToolRunner::exited(2, {}, "Error: Unknown device type.");
            }
            interface_present = true;
        }
        if (tool == "wireguard-go") {
            interface_present = true;
        }
        return ScriptedToolRunner::exited(0);
    }
};

class SystemWireGuardHubTest : public ::testing::Test {
  protected:
    // Only the state folder is set, so the interface name, address and port in the expected
    // commands are the defaults of HubSettings. The folder does not exist yet; the hub has to make
    // it.
    HubSettings settings() const {
        HubSettings s;
        s.state_dir = (state.path() + "/state").toStdString();
        return s;
    }
    // The hub is built directly in the caller's variable, so this works even for a type that can
    // be neither copied nor moved.
    SystemWireGuardHub make_hub(const HubSettings& s) { return SystemWireGuardHub(s, runner, TOOLS); }
    SystemWireGuardHub make_hub() { return make_hub(settings()); }

    // Every command since the last call, as "program arguments...".
    QStringList commands() {
        // Programs are cut down to their file names, so expected commands need no paths. Moving
        // seen to the end makes the next call start with the commands that follow.
        QStringList lines;
        for (const ToolRun& run : runner.requests.mid(seen)) {
            lines << (QStringList{QFileInfo(run.program).fileName()} + run.arguments).join(' ');
        }
        seen = runner.requests.size();
        return lines;
    }
    QString key_file() const { return state.path() + "/state/wireguard.key"; }

    static inline const HubTools TOOLS{"/usr/sbin/ip", "/usr/bin/wg", "/usr/bin/wireguard-go"};
    QTemporaryDir state;
    ScriptedHost host;
    // Looks at host anew for each run, so a test can replace or change host and the same runner
    // answers from the new state.
    ScriptedToolRunner runner{[this](const ToolRun& run) { return host.answer(run); }};
    qsizetype seen = 0;
};

// All rights of the group and of others; a file is private to its owner when none of these bits is
// set.
const QFileDevice::Permissions OTHERS = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                        QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                        QFileDevice::WriteOther | QFileDevice::ExeOther;

}  // namespace

TEST_F(SystemWireGuardHubTest, BringUpMakesTheInterfaceWithTheKernelOrElseWithWireguardGo) {
    struct Case {
        const char* what;
        bool present;
        bool kernel;
        QStringList creation;
    };
    // With the kernel lacking WireGuard, the failed "ip link add" stays in the list before
    // wireguard-go. The adopted case has no kernel support either, which shows that an existing
    // interface is used without an attempt to create one.
    const Case cases[] = {
        {"kernel", false, true, {"ip link add dev vgw0 type wireguard"}},
        {"userspace", false, false, {"ip link add dev vgw0 type wireguard", "wireguard-go vgw0"}},
        {"adopted", true, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new state folder for each case, because a key kept from the case before would make "wg
        // genkey" disappear from the commands.
        QTemporaryDir fresh;
        HubSettings s = settings();
        s.state_dir = fresh.path().toStdString();
        host = ScriptedHost{c.present, c.kernel, {}, {}};
        commands();
        make_hub(s).bring_up();
        const QString key = fresh.path() + "/wireguard.key";
        // The order matters here: the key exists before the interface is looked at, and the
        // interface is set up only after it has its key, port and address.
        const QStringList expected =
            QStringList{"wg genkey", "wg pubkey", "ip -o link show dev vgw0"} + c.creation +
            QStringList{"wg set vgw0 listen-port 51820 private-key " + key,
                        "ip address replace 10.66.0.1/24 dev vgw0", "ip link set dev vgw0 up"};
        EXPECT_EQ(commands(), expected);
    }
}

TEST_F(SystemWireGuardHubTest, PrivateKeyIsMadeOnceOwnerOnlyAndNeverAnArgument) {
    SystemWireGuardHub hub = make_hub();
    hub.bring_up();
    EXPECT_EQ(QString::fromStdString(hub.public_key()), PUBLIC_KEY);
    QFile file(key_file());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), PRIVATE_KEY.toLatin1() + "\n");
    EXPECT_EQ(file.permissions() & OTHERS, QFileDevice::Permissions());
    EXPECT_EQ(QFileInfo(state.path() + "/state").permissions() & OTHERS, QFileDevice::Permissions());
    // Arguments of a running process can be read by other users of the machine, so the key may
    // travel only through its file or standard input.
    for (const ToolRun& run : runner.requests) {
        EXPECT_FALSE(run.arguments.join(' ').contains(PRIVATE_KEY)) << run.arguments.join(' ').toStdString();
    }

    // A restarted gateway keeps its key, so the agents' tunnel files stay right.
    commands();
    SystemWireGuardHub restarted = make_hub();
    EXPECT_EQ(QString::fromStdString(restarted.public_key()), PUBLIC_KEY);
    // The stored key is read back and only its public half is worked out again; a "wg genkey" here
    // would mean a new identity. No bring_up() is needed for that.
    EXPECT_EQ(commands(), QStringList{"wg pubkey"});
}

TEST_F(SystemWireGuardHubTest, AKeyFileWithoutAKeyIsNeitherUsedNorReplaced) {
    ASSERT_TRUE(QDir().mkpath(state.path() + "/state"));
    QFile file(key_file());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a key\n");
    file.close();
    SystemWireGuardHub hub = make_hub();
    try {
        hub.bring_up();
        FAIL() << "a broken key file was used";
    } catch (const std::runtime_error& error) {
        // The message has to name the file, so that the operator knows which one to look at.
        EXPECT_TRUE(QString::fromUtf8(error.what()).contains(key_file())) << error.what();
    }
    // Not even "wg genkey" ran. A replacement key would have a new public key, and the agents'
    // tunnel files would no longer match.
    EXPECT_TRUE(commands().isEmpty());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "not a key\n");
}

TEST_F(SystemWireGuardHubTest, AFailedStepIsNamedWithTheToolsOutput) {
    struct Case {
        const char* what;
        std::function<std::optional<ToolResult>(const ToolRun&)> answer;
        QStringList expected_parts;
    };
    // The first case runs while the state folder has no key yet.
    const Case cases[] = {
        {"key generation, whose output would be the key",
         [](const ToolRun& run) {
             // The tool fails but has already printed the key on its standard output. The error
             // may quote the error stream only, which the check for PRIVATE_KEY below makes sure
             // of.
             return run.arguments == QStringList{"genkey"}
                        ? ScriptedToolRunner::exited(1, PRIVATE_KEY, "wg: Unable to open /dev/urandom")
                        : std::optional<ToolResult>();
         },
         {"„Privaten Schlüssel erzeugen“", "wg endete mit Exitcode 1: wg: Unable to open /dev/urandom"}},
        {"address",
         [](const ToolRun& run) {
             return run.arguments.value(0) == "address"
                        ? ScriptedToolRunner::exited(2, {}, "Error: ipv4: Address already assigned.")
                        : std::optional<ToolResult>();
         },
         {"WireGuard-Schnittstelle vgw0", "„Adresse 10.66.0.1/24 setzen“", "ip endete mit Exitcode 2",
          "Error: ipv4: Address already assigned."}},
        {"both creations",
         [](const ToolRun& run) {
             // ScriptedHost already refuses "ip link add" in these cases, so failing wireguard-go
             // as well leaves no way to create the interface. The message must then tell about
             // both attempts, not just the last.
             return QFileInfo(run.program).fileName() == "wireguard-go"
                        ? ScriptedToolRunner::exited(1, {}, "ERROR: (vgw0) Failed to create TUN device")
                        : std::optional<ToolResult>();
         },
         {"„Kernel-WireGuard-Schnittstelle anlegen“", "Error: Unknown device type.",
          "„Schnittstelle mit wireguard-go anlegen“", "Failed to create TUN device"}},
        {"not started",
         [](const ToolRun& run) {
             // A result with only error_text set, and no exit code, is how a program that could
             // not be started looks to the hub.
             std::optional<ToolResult> not_started;
             if (run.arguments.value(0) == "set") {
                 not_started.emplace().error_text = "No such file or directory";
             }
             return not_started;
         },
         {"„Schlüssel und Port 51820 setzen“", "/usr/bin/wg konnte nicht gestartet werden"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new host for each case: the address case gets as far as creating the interface, and if
        // that were remembered, the next case would skip both creations it wants to see fail.
        host = ScriptedHost{false, false, {}, c.answer};
        try {
            make_hub().bring_up();
            ADD_FAILURE() << "the failure went unnoticed";
        } catch (const std::runtime_error& error) {
            const QString message = QString::fromUtf8(error.what());
            for (const QString& part : c.expected_parts) {
                EXPECT_TRUE(message.contains(part)) << message.toStdString();
            }
            EXPECT_FALSE(message.contains(PRIVATE_KEY));
        }
    }
}

TEST_F(SystemWireGuardHubTest, SetPeersMakesThePeersExactlyTheListInOneRun) {
    SystemWireGuardHub hub = make_hub();
    hub.bring_up();
    const QString a = QString::fromStdString(AGENT_A.public_key);
    const QString b = QString::fromStdString(AGENT_B.public_key);
    const QString c = QString::fromStdString(AGENT_C.public_key);

    // The hub was never told about these two peers, so it can know them only by asking the
    // interface.
    host.peers = {a, b};
    commands();
    // From {A, B} to {B, C}: A is removed, B is set again with its address and C is added, all in
    // one "wg set". The /32 limits each peer to its single address.
    hub.set_peers({AGENT_B, AGENT_C});
    EXPECT_EQ(commands(), QStringList({"wg show vgw0 peers", "wg set vgw0 peer " + a + " remove peer " + b +
                                                                 " allowed-ips 10.66.0.3/32 peer " + c +
                                                                 " allowed-ips 10.66.0.4/32"}));

    host.peers = {a};
    // An empty list is a valid wish and removes whatever peers the interface has.
    hub.set_peers({});
    EXPECT_EQ(commands(), QStringList({"wg show vgw0 peers", "wg set vgw0 peer " + a + " remove"}));

    host.peers = {};
    hub.set_peers({});
    // With no peers there and none wanted, there is nothing to set, so the query is the only
    // command.
    EXPECT_EQ(commands(), QStringList{"wg show vgw0 peers"});
}

TEST_F(SystemWireGuardHubTest, OnePeerIsAddedForItsAddressAloneAndRemovedByKey) {
    SystemWireGuardHub hub = make_hub();
    hub.bring_up();
    commands();
    hub.add_peer(AGENT_A);
    hub.remove_peer(AGENT_A.public_key);
    const QString a = QString::fromStdString(AGENT_A.public_key);
    // Changes to one peer do not read the present peers first: each call is exactly one command
    // and names no other peer.
    EXPECT_EQ(commands(), QStringList({"wg set vgw0 peer " + a + " allowed-ips 10.66.0.2/32",
                                       "wg set vgw0 peer " + a + " remove"}));
}

TEST_F(SystemWireGuardHubTest, HostilePeerValuesReachNoCommand) {
    const std::string key = AGENT_A.public_key;
    // 43 Base64 characters carry 258 bits but a key has 256, so the last character before the "="
    // has two spare bits that must be zero. "B" has the value 1 and sets one of them: length and
    // alphabet are right, yet it is not the proper spelling of any key.
    std::string extra_bits = key;
    extra_bits[42] = 'B';
    // Some of these keep the right length of 44, such as the one with a line break inside and the
    // one starting with "-", so checking the length alone would let them through.
    const std::string hostile_keys[] = {
        "",
        key.substr(0, 43),
        key + "A",
        key.substr(0, 20) + "\n" + key.substr(21),
        key + "\nallowed-ips 0.0.0.0/0",
        extra_bits,
        "--help",
        "-" + key.substr(1),
    };
    // A leading zero as in 010 is read as octal by some parsers, which would make it 8, so the
    // same text could mean two addresses.
    const std::string hostile_ips[] = {
        "",           "10.66.0.256", "10.66.0.2/32",        "0.0.0.0/0",        "10.66.0.2\n",
        " 10.66.0.2", "010.66.0.2",  "10.66.0.2,0.0.0.0/0", "10.66.0.2 remove", "::1",
    };
    SystemWireGuardHub hub = make_hub();
    hub.bring_up();
    commands();
    // The error has to mention the peer, so that a runtime_error from some unrelated cause does
    // not pass as a refusal.
    const auto expect_refused = [&](const std::function<void()>& call, const std::string& what) {
        try {
            call();
            ADD_FAILURE() << "accepted: " << what;
        } catch (const std::runtime_error& error) {
            EXPECT_TRUE(QString::fromUtf8(error.what()).contains("Peer")) << error.what();
        }
    };
    for (const std::string& bad : hostile_keys) {
        expect_refused([&] { hub.add_peer({bad, "10.66.0.2"}); }, bad);
        expect_refused([&] { hub.remove_peer(bad); }, bad);
        // The valid peer stands first, so a hub that applied the list entry by entry would already
        // have run a command for it before reaching the bad one.
        expect_refused([&] { hub.set_peers({AGENT_A, {bad, "10.66.0.9"}}); }, bad);
    }
    for (const std::string& bad : hostile_ips) {
        expect_refused([&] { hub.add_peer({key, bad}); }, bad);
        expect_refused([&] { hub.set_peers({AGENT_B, {key, bad}}); }, bad);
    }
    // A list that gives one address or one key twice would let one agent take another's traffic.
    expect_refused(
        [&] {
            hub.set_peers({AGENT_A, {AGENT_B.public_key, AGENT_A.overlay_ip}});
        },
        "same address");
    expect_refused([&] { hub.set_peers({AGENT_A, {AGENT_A.public_key, AGENT_B.overlay_ip}}); }, "same key");
    // Checked once for all calls above: a refused value must not even lead to "wg show", so the
    // checks come before the first command.
    EXPECT_EQ(commands(), QStringList{});
}

TEST_F(SystemWireGuardHubTest, HostileSettingsReachNoCommand) {
    struct Case {
        const char* what;
        std::function<void(HubSettings&)> change;
    };
    // Each case spoils one setting and leaves the others valid. The name that is too long has 16
    // characters, one more than Linux allows for an interface, and 65536 is the first number
    // beyond the port range.
    const Case cases[] = {
        {"name with a space", [](HubSettings& s) { s.interface_name = "vgw0 up"; }},
        {"name as an option", [](HubSettings& s) { s.interface_name = "-vgw0"; }},
        {"name too long", [](HubSettings& s) { s.interface_name = "veltrane-gateway"; }},
        {"name with a line break", [](HubSettings& s) { s.interface_name = "vgw0\nx"; }},
        {"empty name", [](HubSettings& s) { s.interface_name = ""; }},
        {"address without prefix", [](HubSettings& s) { s.address_cidr = "10.66.0.1"; }},
        {"address as a default route", [](HubSettings& s) { s.address_cidr = "10.66.0.1/0"; }},
        {"address with a second argument", [](HubSettings& s) { s.address_cidr = "10.66.0.1/24 dev lo"; }},
        {"port 0", [](HubSettings& s) { s.listen_port = 0; }},
        {"port 65536", [](HubSettings& s) { s.listen_port = 65536; }},
        {"relative state folder", [](HubSettings& s) { s.state_dir = "state"; }},
    };
    for (const Case& c : cases) {
        HubSettings s = settings();
        c.change(s);
        try {
            // The constructor itself has to refuse the settings; bring_up() is never called here.
            make_hub(s);
            ADD_FAILURE() << "accepted: " << c.what;
        } catch (const std::runtime_error& error) {
            EXPECT_TRUE(QString::fromUtf8(error.what()).contains("WireGuard") ||
                        QString::fromUtf8(error.what()).contains("Gateway"))
                << error.what();
        }
    }
    // This test never brings a hub up, so the runner's whole record must be empty, not just its
    // newest part.
    EXPECT_TRUE(runner.requests.isEmpty());
}
