/*
 * Checks how LinuxTunnelService queries, starts, stops, installs and revokes the WireGuard tunnel
 * for root and for an ordinary account. Most tests feed it scripted tool results and inspect the
 * runs it asked for: root calls wg-quick on a copy of the tunnel file, an account goes through
 * pkexec and the installed helper. The last three tests run the real set-up script and helper,
 * with the places they write to moved into a temporary folder. There the set-up has to come first,
 * because the helper and its grant record exist only after it.
 */
#include <gtest/gtest.h>

#include "support/qstring_printer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "fakes/scripted_tool_runner.h"
#include "platform/app_error.h"
#include "platform/atomic_text_file.h"
#include "support/test_files.h"
#include "vpn/linux_tunnel_service.h"

namespace {

// Nine lines, the blank one between the sections included, each ending in a newline. The service
// insists on exactly this shape, so a line added here would make the start tests fail.
const QByteArray TUNNEL_FILE =
    "[Interface]\nPrivateKey = yAup8SN+mJEFao15oed8vzBId+xv2aVTQvLJtJ7mBbs=\nAddress = 10.66.0.7/32\n\n"
    "[Peer]\nPublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\nEndpoint = vpn.example.net:51820\n"
    "AllowedIPs = 10.66.0.0/24\nPersistentKeepalive = 25\n";

// The state field says UNKNOWN although the tunnel runs, so the answer has to come from the UP
// flag between the angle brackets.
const QString LINK_UP_OUTPUT = QStringLiteral(
    "9: veltrane-appsrv: <POINTOPOINT,MULTICAST,NOARP,UP,LOWER_UP> mtu 1420 qdisc fq_codel state UNKNOWN");
const QString LINK_DOWN_OUTPUT =
    QStringLiteral("9: veltrane-appsrv: <POINTOPOINT,MULTICAST,NOARP> mtu 1420 qdisc noop state DOWN");

SystemAccount root_account() {
    return {0, 0, QStringLiteral("root")};
}

SystemAccount user_account() {
    return {1000, 1000, QStringLiteral("anna")};
}

// A tool runner that answers the interface query from `up` and everything else from `control`.
struct TunnelTools {
    // Set by the tests by hand. A successful `up` or `down` run does not change it, so a test that
    // starts and then stops must flip it in between.
    bool up = false;
    ToolResult control = ScriptedToolRunner::exited(0);
    // The lambda reads `up` and `control` at each call, so a test may change them after the
    // service has been built. It holds this object's address, so a TunnelTools must not be copied
    // or moved.
    ScriptedToolRunner runner{[this](const ToolRun& run) {
        if (run.program == QStringLiteral("/usr/sbin/ip")) {
            return up ? ScriptedToolRunner::exited(0, LINK_UP_OUTPUT)
                      : ScriptedToolRunner::exited(1, {}, "Device \"veltrane-appsrv\" does not exist.");
        }
        return control;
    }};

    // Leaves out the interface queries, so a test can count control runs without depending on how
    // often the state was asked. The path compared here must equal the `ip` path set in service(),
    // or queries would be counted as controls.
    QList<ToolRun> controls() const {
        QList<ToolRun> runs;
        for (const ToolRun& run : runner.requests) {
            if (run.program != QStringLiteral("/usr/sbin/ip")) {
                runs.append(run);
            }
        }
        return runs;
    }
};

// Gives each test its own folder with a valid tunnel file. The helper, record, rule and system
// tunnel folder lie below it too, so the tests that run the real script write there and not into
// /etc.
class LinuxTunnelServiceTest : public ::testing::Test {
  protected:
    void SetUp() override {
#ifdef Q_OS_WIN
        // Skipping in SetUp keeps the test body from running, also for the parameterised fixtures
        // derived from this one.
        GTEST_SKIP()
            << "wg-quick, pkexec and polkit run the tunnel on Linux only; Windows runs it as a service";
#endif
        ASSERT_TRUE(dir.isValid());
        write_file_atomically(tunnel_file(), TUNNEL_FILE, true);
        places.helper = dir.filePath("system/libexec/veltrane-appsrv-tunnel");
        places.grant_record = dir.filePath("system/etc/veltrane-appsrv/tunnel-grant");
        places.polkit_rule = dir.filePath("system/etc/polkit-1/rules.d/50-veltrane-appsrv.rules");
        places.system_tunnel_dir = dir.filePath("system/etc/wireguard");
    }

    QString tunnel_file() const {
        return dir.filePath("vpn/veltrane-appserver.conf");
    }

    // Builds a new service on the shared runner; the account decides whether control goes directly
    // to wg-quick or through pkexec. `wg` and `wg-quick` lie in different folders on purpose of
    // the PATH check: with one shared folder it could not tell whether both were added.
    LinuxTunnelService service(const SystemAccount& account) {
        LinuxTunnelTools paths;
        paths.wg_quick = dir.filePath("wireguard/wg-quick");
        paths.wg = QStringLiteral("/opt/wg-tools/wg");
        paths.ip = QStringLiteral("/usr/sbin/ip");
        return LinuxTunnelService(tools.runner, tunnel_file(), paths, account, VPN_LINUX_INTERFACE, places);
    }

    // Declared first and so destroyed last; its destructor deletes the folder with everything the
    // test wrote.
    QTemporaryDir dir;
    LinuxTunnelGrantPlaces places;
    TunnelTools tools;
};

struct InterfaceCase {
    const char* label;
    ToolResult query;
    bool running;
};

// GoogleTest finds this by argument type and shows the label in its output; without it a failing
// case would be printed as raw bytes.
void PrintTo(const InterfaceCase& c, std::ostream* out) {
    *out << c.label;
}

class InterfaceState : public ::testing::TestWithParam<InterfaceCase> {};

// Uses the constructor without interface and places, so the expected arguments also pin the
// default interface name. One call must cost exactly one query, and an exit code of 1 means "not
// running", not an error.
TEST_P(InterfaceState, DecidesWhetherTheTunnelRuns) {
    ScriptedToolRunner runner([](const ToolRun&) { return GetParam().query; });
    LinuxTunnelTools paths;
    paths.ip = QStringLiteral("/sbin/ip");
    LinuxTunnelService tunnel(runner, QStringLiteral("/srv/app/vpn/veltrane-appserver.conf"), paths,
                              root_account());
    EXPECT_EQ(tunnel.vpn_service_running(), GetParam().running);
    ASSERT_EQ(runner.requests.size(), 1);
    EXPECT_EQ(runner.requests[0].program, QStringLiteral("/sbin/ip"));
    EXPECT_EQ(runner.requests[0].arguments, QStringList({"-o", "link", "show", "dev", "veltrane-appsrv"}));
}

// The LOWER_UP case catches a plain text search: "UP" is contained in "LOWER_UP", so the flags
// have to be compared as whole words between the commas.
INSTANTIATE_TEST_SUITE_P(
    Queries, InterfaceState,
    ::testing::Values(
        InterfaceCase{"up", ScriptedToolRunner::exited(0, LINK_UP_OUTPUT), true},
        InterfaceCase{"present but down", ScriptedToolRunner::exited(0, LINK_DOWN_OUTPUT), false},
        InterfaceCase{"only LOWER_UP is no UP",
                      ScriptedToolRunner::exited(0, "9: veltrane-appsrv: <NOARP,LOWER_UP> mtu"), false},
        InterfaceCase{"missing", ScriptedToolRunner::exited(1, {}, "Device does not exist."), false}));

// An untouched ToolResult stands for a tool that never ran. It must throw, because answering false
// would make a stop look finished while the tunnel may still be up.
TEST(LinuxTunnelQuery, AToolThatCannotStartIsAnErrorNotAStoppedTunnel) {
    ScriptedToolRunner runner([](const ToolRun&) { return ToolResult{}; });
    LinuxTunnelService tunnel(runner, QStringLiteral("/srv/app/vpn/veltrane-appserver.conf"),
                              LinuxTunnelTools{}, root_account());
    EXPECT_THROW(tunnel.vpn_service_running(), AppError);
}

// Root's start first writes the copy and then hands it to wg-quick, which takes the interface name
// from the file name: veltrane-appserver.conf has to become veltrane-appsrv.conf. Before the start
// there is no copy, and so no service.
TEST_F(LinuxTunnelServiceTest, RootBringsUpAnOwnerOnlyCopyNamedAfterTheInterface) {
    LinuxTunnelService tunnel = service(root_account());
    EXPECT_FALSE(tunnel.vpn_service_exists());
    tunnel.vpn_service_start();

    const QString copy = dir.filePath("vpn/veltrane-appsrv.conf");
    EXPECT_EQ(tunnel.service_copy(), copy);
    EXPECT_EQ(read_all(copy), TUNNEL_FILE);
    // Qt keeps owner, user, group and other in one hex digit each. 0x7077 leaves out the user
    // digit, which describes the current user's access and would upset the comparison. What
    // remains must be owner read and write, 0x6000.
    const QFileDevice::Permissions owner_group_other(0x7077);
    EXPECT_EQ(QFileInfo(copy).permissions() & owner_group_other,
              QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    EXPECT_TRUE(tunnel.vpn_service_exists());
    ASSERT_EQ(tools.controls().size(), 1);
    const ToolRun up = tools.controls()[0];
    EXPECT_EQ(up.program, dir.filePath("wireguard/wg-quick"));
    EXPECT_EQ(up.arguments, QStringList({"up", copy}));
    // wg-quick looks up `wg` through PATH, so the configured `wg` folder must come first, followed
    // by the folder of wg-quick itself.
    EXPECT_TRUE(up.environment.value("PATH").startsWith("/opt/wg-tools:" + dir.filePath("wireguard") + ":"));
    EXPECT_EQ(up.timeout_ms, 30000);
    // Root counts as entitled although no grant was installed in this test.
    EXPECT_TRUE(tunnel.service_acl_contains_current_user());
}

// The order matters: the stop runs while `up` is still false and the start after it became true,
// so both find their goal reached and must not run a tool.
TEST_F(LinuxTunnelServiceTest, StartAndStopLeaveATunnelInTheWantedStateAlone) {
    LinuxTunnelService tunnel = service(root_account());
    tunnel.vpn_service_stop();
    tools.up = true;
    tunnel.vpn_service_start();
    EXPECT_TRUE(tools.controls().isEmpty());
}

// No start came before on this object, so the stop must work out the copy's path itself instead of
// relying on one remembered from a start.
TEST_F(LinuxTunnelServiceTest, RootStopsWithWgQuickDownOnTheCopy) {
    LinuxTunnelService tunnel = service(root_account());
    tools.up = true;
    tunnel.vpn_service_stop();
    ASSERT_EQ(tools.controls().size(), 1);
    EXPECT_EQ(tools.controls()[0].arguments, QStringList({"down", dir.filePath("vpn/veltrane-appsrv.conf")}));
}

// One result of the control tool and the error text it must lead to. `start` selects the operation
// and, through it, the interface state the test begins with.
struct ControlCase {
    const char* label;
    bool start;
    ToolResult result;
    const char* message;  // empty: success
};

void PrintTo(const ControlCase& c, std::ostream* out) {
    *out << c.label;
}

// Combines the fixture's folder and scripted tools with a parameter; WithParamInterface is needed
// because the fixture already derives from Test.
class ControlOutcome : public LinuxTunnelServiceTest, public ::testing::WithParamInterface<ControlCase> {};

TEST_P(ControlOutcome, FailsWithTheServiceAndTheToolsOutput) {
    const ControlCase& c = GetParam();
    // Begins in the opposite state: a start with the tunnel already up, or a stop with it down,
    // would return before reaching the tool and its result.
    tools.up = !c.start;
    tools.control = c.result;
    // Both routes, wg-quick for root and the helper for the account, must report the same text for
    // the same tool result.
    for (const SystemAccount& account : {root_account(), user_account()}) {
        LinuxTunnelService tunnel = service(account);
        // Fresh for each account and left empty when nothing is thrown, which is what the success
        // cases compare with.
        QString message;
        try {
            c.start ? tunnel.vpn_service_start() : tunnel.vpn_service_stop();
        } catch (const AppError& error) {
            message = error.message();
        }
        EXPECT_EQ(message, QString::fromUtf8(c.message)) << c.label << " as " << account.name.toStdString();
    }
}

// The first two cases are races: the query said one thing, but the tool found the goal already
// reached, so its exit code 1 counts as success. Otherwise the error carries standard output and
// then standard error on a new line, or "Unbekannter Fehler" when both are empty.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, ControlOutcome,
    ::testing::Values(
        ControlCase{"start already up", true,
                    ScriptedToolRunner::exited(1, {}, "wg-quick: `veltrane-appsrv' already exists"), ""},
        ControlCase{
            "stop not up", false,
            ScriptedToolRunner::exited(1, {}, "wg-quick: `veltrane-appsrv' is not a WireGuard interface"),
            ""},
        ControlCase{
            "start refused", true,
            ScriptedToolRunner::exited(1, "[#] ip link add veltrane-appsrv type wireguard",
                                       "RTNETLINK answers: Operation not permitted"),
            "WireGuard-Dienst konnte nicht gestartet werden.\n\nDienst: veltrane-appsrv\nFehler: [#] ip link "
            "add veltrane-appsrv type wireguard\nRTNETLINK answers: Operation not permitted"},
        ControlCase{
            "start fails silently", true, ScriptedToolRunner::exited(1),
            "WireGuard-Dienst konnte nicht gestartet werden.\n\nDienst: veltrane-appsrv\nFehler: Unbekannter "
            "Fehler"},
        ControlCase{
            "stop fails", false, ScriptedToolRunner::exited(1, {}, "Cannot find device"),
            "WireGuard-Dienst konnte nicht gestoppt werden.\n\nDienst: veltrane-appsrv\nFehler: Cannot find "
            "device"}));

// The appended PostUp is a tenth line, and wg-quick would run its value as a command with root's
// rights. The file therefore has to be refused before any control tool starts, for root and
// account alike.
TEST_F(LinuxTunnelServiceTest, AFileWithMoreThanItsNineLinesIsNeverBroughtUp) {
    write_file_atomically(tunnel_file(), TUNNEL_FILE + "PostUp = touch /tmp/owned\n", true);
    for (const SystemAccount& account : {root_account(), user_account()}) {
        LinuxTunnelService tunnel = service(account);
        try {
            tunnel.vpn_service_start();
            // Reached only if the start did not throw; without it a start that wrongly succeeds
            // would pass unnoticed.
            ADD_FAILURE() << "started as " << account.name.toStdString();
        } catch (const AppError& error) {
            EXPECT_EQ(
                error.message(),
                "WireGuard-Dienst konnte nicht gestartet werden.\n\nDienst: veltrane-appsrv\nFehler: Die "
                "Tunnel-Datei " +
                    tunnel_file() +
                    " wird nicht verwendet: Die Datei muss genau neun Zeilen haben, jede mit einem "
                    "Zeilenumbruch am Ende.");
        }
        // The installation refuses the same file, but reports through OpResult instead of
        // throwing.
        const OpResult install = tunnel.install_wireguard_service_with_user_rights("wg-quick", tunnel_file());
        EXPECT_FALSE(install.ok);
    }
    // Checked after both accounts: neither route ran a control tool, and root's attempt left no
    // copy behind.
    EXPECT_TRUE(tools.controls().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("vpn/veltrane-appsrv.conf")));
}

// The account's runs consist of the helper's path and one action, the form of command line the
// polkit rule admits. No copy may appear beside the account's own file, unlike with root.
TEST_F(LinuxTunnelServiceTest, AnAccountStartsAndStopsThroughTheGrantedHelper) {
    LinuxTunnelService tunnel = service(user_account());
    tunnel.vpn_service_start();
    tools.up = true;
    tunnel.vpn_service_stop();
    ASSERT_EQ(tools.controls().size(), 2);
    EXPECT_EQ(tools.controls()[0].program, QStringLiteral("/usr/bin/pkexec"));
    EXPECT_EQ(tools.controls()[0].arguments, QStringList({places.helper, "up"}));
    EXPECT_EQ(tools.controls()[1].arguments, QStringList({places.helper, "down"}));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("vpn/veltrane-appsrv.conf")));
}

// Set-up and first start share one pkexec run, so there is one permission prompt and not two. The
// trailing "up" is what the script receives as its last argument.
TEST_F(LinuxTunnelServiceTest, TheOneTimeSetUpIsOnePkexecRunThatAlsoBringsTheTunnelUp) {
    LinuxTunnelService tunnel = service(user_account());
    EXPECT_FALSE(tunnel.vpn_service_exists());
    EXPECT_FALSE(tunnel.service_acl_contains_current_user());
    const OpResult result =
        tunnel.install_wireguard_service_with_user_rights("ignored/wg-quick", tunnel_file());
    EXPECT_TRUE(result.ok) << result.message.toStdString();
    ASSERT_EQ(tools.controls().size(), 1);
    const ToolRun setup = tools.controls()[0];
    EXPECT_EQ(setup.program, QStringLiteral("/usr/bin/pkexec"));
    ASSERT_GE(setup.arguments.size(), 3);
    EXPECT_EQ(setup.arguments.mid(0, 2), QStringList({"/bin/sh", "-c"}));
    EXPECT_EQ(setup.arguments.last(), QStringLiteral("up"));
    // The wg-quick path passed by the caller must not reach the command that runs as root.
    EXPECT_FALSE(setup.arguments.join(' ').contains("ignored/wg-quick"));
    // Root's start has a limit of 30000 ms, but this run can wait for a person at the password
    // prompt, so the same limit would cut it short.
    EXPECT_EQ(setup.timeout_ms, -1);
}

// Sets nothing but the reason; the other fields keep the defaults that mark a tool which never
// started, as in the LinuxTunnelQuery test.
ToolResult not_started(const QString& reason) {
    ToolResult result;
    result.error_text = reason;
    return result;
}

struct SetupCase {
    const char* label;
    ToolResult result;
    const char* message;
};

void PrintTo(const SetupCase& c, std::ostream* out) {
    *out << c.label;
}

class SetupOutcome : public LinuxTunnelServiceTest, public ::testing::WithParamInterface<SetupCase> {};

// The set-up returns its failures in the OpResult. A throw would end the test, as nothing here
// catches it.
TEST_P(SetupOutcome, ReportsWhyTheSetUpFailed) {
    tools.control = GetParam().result;
    const OpResult result = service(user_account()).grant_wireguard_service_user_rights();
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, QString::fromUtf8(GetParam().message));
}

// pkexec itself exits with 126 or 127 when the permission was not given, so both lead to the same
// message and the tool's own output is dropped. Another code, here 1, comes from the script and is
// shown together with its error output. A pkexec that did not start has no exit code, so its
// reason is shown instead.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, SetupOutcome,
    ::testing::Values(
        SetupCase{"prompt dismissed", ScriptedToolRunner::exited(126),
                  "Die Berechtigungsanfrage (pkexec) wurde abgebrochen oder nicht bestätigt."},
        SetupCase{"not authorized",
                  ScriptedToolRunner::exited(127, {}, "Error executing command as another user"),
                  "Die Berechtigungsanfrage (pkexec) wurde abgebrochen oder nicht bestätigt."},
        SetupCase{"script failed", ScriptedToolRunner::exited(1, {}, "mkdir: cannot create directory"),
                  "Die Einrichtung des WireGuard-Tunnels veltrane-appsrv ist mit Exitcode 1 "
                  "fehlgeschlagen.\nmkdir: "
                  "cannot create directory"},
        SetupCase{"no pkexec", not_started("No such file or directory"),
                  "/usr/bin/pkexec konnte nicht gestartet werden: No such file or directory"}));

// Root already has the rights, so the grant succeeds without a single control run.
TEST_F(LinuxTunnelServiceTest, RootNeedsNoPrompt) {
    LinuxTunnelService tunnel = service(root_account());
    EXPECT_TRUE(tunnel.grant_wireguard_service_user_rights().ok);
    EXPECT_TRUE(tools.controls().isEmpty());
}

// Runs what pkexec would run, without pkexec: the set-up script for real, into the temporary places.
class SetupWithoutPkexec : public ToolRunner {
  public:
    // Drops pkexec and moves the command up: {"/bin/sh", "-c", script, ...} becomes program
    // /bin/sh with the rest as arguments. It does this to every request, so an interface query
    // would be turned into a program called "-o"; tests with this runner must stay with calls that
    // go through pkexec.
    ToolResult run(const ToolRun& request) override {
        ToolRun direct = request;
        direct.program = request.arguments.first();
        direct.arguments = request.arguments.mid(1);
        return ProcessToolRunner().run(direct);
    }
};

TEST_F(LinuxTunnelServiceTest, TheSetUpInstallsTheHelperAndAGrantForExactlyThisAccount) {
    SetupWithoutPkexec runner;
    LinuxTunnelTools paths;
    const SystemAccount me = current_system_account();
    // With uid + 1 the account is an ordinary one even when the tests run as root: 0 becomes 1,
    // and the service takes the pkexec route instead of root's shortcut.
    LinuxTunnelService tunnel(runner, tunnel_file(), paths, SystemAccount{me.uid + 1, me.gid, me.name},
                              VPN_LINUX_INTERFACE, places);
    const OpResult result = tunnel.grant_wireguard_service_user_rights();
    ASSERT_TRUE(result.ok) << result.message.toStdString();

    EXPECT_TRUE(tunnel.vpn_service_exists());
    EXPECT_TRUE(tunnel.service_acl_contains_current_user());
    EXPECT_TRUE(QFileInfo(places.helper).isExecutable());
    // `sh -n` parses the helper without running it, so mistakes in the generated script show up
    // without touching a tunnel.
    ToolRun syntax;
    syntax.program = QStringLiteral("/bin/sh");
    syntax.arguments = {QStringLiteral("-n"), places.helper};
    const ToolResult parsed = ProcessToolRunner().run(syntax);
    EXPECT_EQ(parsed.exit_code, 0) << parsed.standard_error.toStdString();
    // The record holds uid, gid and tunnel file, one per line. For a test run by uid 1000 and gid
    // 1000 it starts with 1001 and 1000.
    EXPECT_EQ(read_text(places.grant_record),
              QStringLiteral("%1\n%2\n%3\n").arg(me.uid + 1).arg(me.gid).arg(tunnel_file()));
    const QString rule = read_text(places.polkit_rule);
    EXPECT_TRUE(rule.contains("subject.user == \"" + me.name + "\"")) << rule.toStdString();
    EXPECT_TRUE(rule.contains("helper + \" up\"")) << rule.toStdString();

    // Another account, another application folder or an outdated helper hold no grant.
    EXPECT_FALSE(LinuxTunnelService(runner, tunnel_file(), paths, SystemAccount{me.uid + 2, me.gid, me.name},
                                    VPN_LINUX_INTERFACE, places)
                     .service_acl_contains_current_user());
    EXPECT_FALSE(LinuxTunnelService(runner, dir.filePath("other/veltrane-appserver.conf"), paths,
                                    SystemAccount{me.uid + 1, me.gid, me.name}, VPN_LINUX_INTERFACE, places)
                     .service_acl_contains_current_user());
    // Even an added comment line makes the helper outdated, because the grant holds only while the
    // installed text matches what this program would install.
    write_file_atomically(places.helper, read_all(places.helper) + "# older\n");
    EXPECT_FALSE(tunnel.service_acl_contains_current_user());
}

// Needs a real set-up first, since the helper checks its caller against the grant installed there.
TEST_F(LinuxTunnelServiceTest, TheHelperRefusesAnyOtherCaller) {
    SetupWithoutPkexec runner;
    const SystemAccount me = current_system_account();
    ASSERT_TRUE(LinuxTunnelService(runner, tunnel_file(), LinuxTunnelTools{},
                                   SystemAccount{me.uid + 1, me.gid, me.name}, VPN_LINUX_INTERFACE, places)
                    .grant_wireguard_service_user_rights()
                    .ok);
    // Root itself is let through (an administrator may run the helper), so the caller is a third account.
    ToolRun run;
    run.program = places.helper;
    run.arguments = {QStringLiteral("down")};
    // Takes the place of pkexec, which sets this variable to the uid of the caller. With test uid
    // 1000 the grant belongs to 1001 and the caller is 1002, so the helper must stop with exit
    // code 3 before it acts on `down`.
    run.environment.insert(QStringLiteral("PKEXEC_UID"), QString::number(me.uid + 2));
    const ToolResult result = ProcessToolRunner().run(run);
    EXPECT_EQ(result.exit_code, 3);
    EXPECT_EQ(result.standard_error.trimmed(),
              QStringLiteral("Dieses Konto darf den Tunnel veltrane-appsrv nicht steuern."));
}

// Withdrawn, the grant leaves nothing: not the copy with the private key, not the work folder of an `up`
// that was killed, not the rule, the record, its folder or the helper. What else lies beside them stays.
// The interface is one that does not exist, so no tunnel of this machine is touched.
TEST_F(LinuxTunnelServiceTest, RevokeRemovesEverythingTheGrantInstalled) {
    SetupWithoutPkexec runner;
    const SystemAccount me = current_system_account();
    const SystemAccount account{me.uid + 1, me.gid, me.name};
    // The process number keeps parallel test runs apart. The remainder has at most five digits, so
    // the name stays within 14 characters; Linux allows 15 for an interface.
    const QString interface_name =
        QStringLiteral("vltrevoke%1").arg(QCoreApplication::applicationPid() % 100000);
    ASSERT_TRUE(LinuxTunnelService(runner, tunnel_file(), LinuxTunnelTools{}, account, interface_name, places)
                    .grant_wireguard_service_user_rights()
                    .ok);
    const QString copy = places.system_tunnel_dir + "/" + interface_name + ".conf";
    // No `up` ran in this test, so the copy and the leftover work folder are laid down by hand.
    // The folder is named like the copy plus a dot and a random-looking ending, which the helper
    // has to find without knowing it.
    write_file_atomically(copy, TUNNEL_FILE, true);
    write_file_atomically(copy + ".Ab12Cd/copy", TUNNEL_FILE, true);
    // Another tunnel's file in the same folder shows that the clean-up goes by this interface's
    // name and does not empty the folder.
    const QString unrelated = places.system_tunnel_dir + "/wg0.conf";
    write_file_atomically(unrelated, TUNNEL_FILE, true);

    ToolRun run;
    run.program = places.helper;
    run.arguments = {QStringLiteral("revoke")};
    // The uid the grant was made for; with a different ordinary one the helper would refuse, as
    // the test above shows.
    run.environment.insert(QStringLiteral("PKEXEC_UID"), QString::number(account.uid));
    const ToolResult result = ProcessToolRunner().run(run);
    EXPECT_EQ(result.exit_code, 0) << result.standard_error.toStdString();
    EXPECT_EQ(result.standard_output.trimmed(),
              "Die Freigabe des Tunnels " + interface_name +
                  " ist entzogen: Tunnel getrennt, Kopie der Tunnel-Datei, polkit-Regel, Freigabe-Eintrag "
                  "und dieses Hilfsprogramm entfernt.");
    // The list includes the record's parent folder and the helper itself, which has to delete its
    // own file while it is running.
    for (const QString& path : {copy, copy + ".Ab12Cd", places.polkit_rule, places.grant_record,
                                QFileInfo(places.grant_record).absolutePath(), places.helper}) {
        EXPECT_FALSE(QFileInfo::exists(path)) << path.toStdString();
    }
    EXPECT_EQ(read_all(unrelated), TUNNEL_FILE);
    EXPECT_EQ(read_all(tunnel_file()), TUNNEL_FILE) << "the account's own file is its own business";
}

}  // namespace
