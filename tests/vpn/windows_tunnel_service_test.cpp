/*
 * Tests how the Windows tunnel service turns runs of sc, whoami and elevated PowerShell into
 * answers and errors, with a scripted tool runner and a fake elevation taking the place of the
 * real programs. Queries and control calls go through the runner and are judged by exit code and
 * text. Installing the service or granting rights needs the user's SID first and then starts one
 * encoded script through the elevation, which the tests decode and compare. The last tests cover
 * waiting for a service state on a fake clock and NoTunnelService, which refuses to set anything
 * up.
 */
#include "vpn/windows_tunnel_service.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "fakes/fake_elevation.h"
#include "fakes/scripted_tool_runner.h"
#include "support/fake_wait_clock.h"
#include "support/qstring_printer.h"
#include "support/test_files.h"
#include "vpn/no_tunnel_service.h"
#include "vpn/wireguard_tools.h"

namespace {

// The dollar sign is part of the name, so the scripts put it in single quotes; in double quotes
// PowerShell would read $veltrane as a variable.
const QString SERVICE = QStringLiteral("WireGuardTunnel$veltrane-appserver");
const QString SID = QStringLiteral("S-1-5-21-1004336348-1177238915-682003330-1001");
// The account comes first and the SID second, each in quotes, as whoami prints them in its csv
// format.
const QString WHOAMI_CSV = QStringLiteral("\"desktop-7\\\\anna\",\"") + SID + QStringLiteral("\"\r\n");
const QString RUNNING_OUTPUT = QStringLiteral(
    "\r\nSERVICE_NAME: WireGuardTunnel$veltrane-appserver\r\n        TYPE               : 10  "
    "WIN32_OWN_PROCESS\r\n"
    "        STATE              : 4  RUNNING\r\n");
const QString STOPPED_OUTPUT = QStringLiteral(
    "\r\nSERVICE_NAME: WireGuardTunnel$veltrane-appserver\r\n        STATE              : 1  STOPPED\r\n");
const QString MISSING_OUTPUT = QStringLiteral(
    "[SC] EnumQueryServicesStatus:OpenService FAILED 1060:\r\n\r\nThe specified service does not exist as an "
    "installed service.\r\n");
// Ends in a line break that the error shown to the user must not carry.
const QString ACCESS_DENIED =
    QStringLiteral("[SC] StartService: OpenService FAILED 5:\r\n\r\nAccess is denied.\r\n");

// started keeps its default, so this is a program that could not be launched at all, unlike one
// that ran and failed.
ToolResult not_started() {
    ToolResult result;
    result.error_text = QStringLiteral("No such file or directory");
    return result;
}

// Both WireGuard tools in a folder, as the installer or a portable copy leaves them.
void place_tools(const QString& folder) {
    // The files stay empty: the lookup goes by their presence, and nothing here runs them.
    QDir().mkpath(folder);
    for (const QString& tool : {WIREGUARD_TUNNEL_TOOL, WIREGUARD_KEY_TOOL}) {
        QFile file(folder + "/" + tool);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << file.fileName().toStdString();
    }
}

// WireGuard for Windows installed below a program folder whose name needs quoting in a script.
class InstalledWireGuard {
  public:
    // The apostrophe in O'Brien is what a script has to double. folder_ is built from root_, so
    // root_ must stay declared first, and the folder is deleted together with this object.
    InstalledWireGuard() : folder_(root_.filePath("O'Brien Programme/WireGuard")) { place_tools(folder_); }
    QStringList folders() const { return {folder_}; }
    const QString& folder() const { return folder_; }

  private:
    QTemporaryDir root_;
    QString folder_;
};

struct ServiceFixture : ::testing::Test {
    ScriptedToolRunner runner;
    FakeElevation elevation;
    InstalledWireGuard wireguard;
    // Built last, from the members above it. The service refers to runner and does not copy it, so
    // a test changes the answers by assigning a new ScriptedToolRunner to runner after
    // construction.
    WindowsTunnelService service{runner, elevation, QStringLiteral("D:\\Win"), wireguard.folders()};
};

struct QueryCase {
    const char* name;
    ToolResult sc;
    bool exists;
    bool running;
};

// gtest finds this by the type of the argument and prints the case name in a failure instead of
// the bytes of the struct.
void PrintTo(const QueryCase& c, std::ostream* out) {
    *out << c.name;
}

class ServiceQueryTest : public ::testing::TestWithParam<QueryCase> {};

TEST_P(ServiceQueryTest, ExistsAndRunningFromScQuery) {
    ScriptedToolRunner runner([](const ToolRun&) { return GetParam().sc; });
    FakeElevation elevation;
    WindowsTunnelService service(runner, elevation, {}, {});
    EXPECT_EQ(service.vpn_service_exists(), GetParam().exists);
    EXPECT_EQ(service.vpn_service_running(), GetParam().running);
    // One sc run for each question: the second does not reuse the answer to the first, so a state
    // that changed in between is seen.
    ASSERT_EQ(runner.requests.size(), 2);
    EXPECT_EQ(runner.requests[0].program, "sc");
    EXPECT_EQ(runner.requests[0].arguments, QStringList({"query", SERVICE}));
    EXPECT_EQ(runner.requests[0].timeout_ms, 10000);
    EXPECT_EQ(runner.requests[0].output_encoding, ToolOutputEncoding::ConsoleCodePage);
}

// A failed exit settles it whatever the text says: RUNNING with exit code 1 means neither there
// nor running. With exit code 0 the service exists, and it counts as running only if the output
// has RUNNING in capitals.
INSTANTIATE_TEST_SUITE_P(
    Outputs, ServiceQueryTest,
    ::testing::Values(QueryCase{"Running", ScriptedToolRunner::exited(0, RUNNING_OUTPUT), true, true},
                      QueryCase{"Stopped", ScriptedToolRunner::exited(0, STOPPED_OUTPUT), true, false},
                      QueryCase{"Missing", ScriptedToolRunner::exited(1060, MISSING_OUTPUT), false, false},
                      QueryCase{"RunningInOtherCaseDoesNotCount",
                                ScriptedToolRunner::exited(0, "STATE : 4 running"), true, false},
                      QueryCase{"RunningWithFailedExit", ScriptedToolRunner::exited(1, RUNNING_OUTPUT), false,
                                false}),
    [](const auto& info) { return std::string(info.param.name); });

// An sc that cannot be launched says nothing about the service, so both queries throw instead of
// answering false.
TEST_F(ServiceFixture, QueryThatCannotStartScPassesTheFailureOn) {
    runner = ScriptedToolRunner([](const ToolRun&) { return not_started(); });
    EXPECT_THROW(service.vpn_service_exists(), AppError);
    EXPECT_THROW(service.vpn_service_running(), AppError);
}

// A hanging service manager must not hang the heartbeat or the status refresh that query it.
TEST_F(ServiceFixture, QueryThatHitsItsTimeLimitFailsWithTheTime) {
    runner = ScriptedToolRunner([](const ToolRun&) {
        ToolResult result;
        result.started = true;
        result.timed_out = true;
        return result;
    });
    // Both lambdas are wrapped in the same std::function type, because the elements of a braced
    // list in a loop must share one type.
    for (const auto& query : {std::function<bool()>([&] { return service.vpn_service_exists(); }),
                              std::function<bool()>([&] { return service.vpn_service_running(); })}) {
        try {
            query();
            // ADD_FAILURE goes on to the second query, where FAIL would leave the test.
            ADD_FAILURE() << "no error";
        } catch (const AppError& error) {
            // The 10 seconds in the text are the query limit of 10000 ms.
            EXPECT_EQ(error.message(), "sc wurde nach 10 Sekunden abgebrochen, weil es nicht fertig wurde.");
        }
    }
}

struct ControlCase {
    const char* name;
    bool start;
    ToolResult sc;
    const char* error;  // nullptr: success
};

void PrintTo(const ControlCase& c, std::ostream* out) {
    *out << c.name;
}

class ServiceControlTest : public ::testing::TestWithParam<ControlCase> {};

TEST_P(ServiceControlTest, StartAndStopOutcomes) {
    const ControlCase& c = GetParam();
    ScriptedToolRunner runner([&](const ToolRun&) { return c.sc; });
    FakeElevation elevation;
    WindowsTunnelService service(runner, elevation, {}, {});
    try {
        c.start ? service.vpn_service_start() : service.vpn_service_stop();
        EXPECT_EQ(c.error, nullptr) << "succeeded";
    } catch (const AppError& error) {
        // An error in a case that expects success ends the test here and prints the message, since
        // there is no text to compare it with.
        ASSERT_NE(c.error, nullptr) << error.message().toStdString();
        EXPECT_EQ(error.message(), QString::fromUtf8(c.error));
    }
    // Exactly one run, so the service is neither queried beforehand nor tried again after a
    // failure.
    ASSERT_EQ(runner.requests.size(), 1);
    EXPECT_EQ(runner.requests[0].arguments, QStringList({c.start ? "start" : "stop", SERVICE}));
    EXPECT_EQ(runner.requests[0].timeout_ms, 30000);
    EXPECT_EQ(runner.requests[0].output_encoding, ToolOutputEncoding::ConsoleCodePage);
}

// Only a failure that means the wanted state is already there is forgiven: 1056, already running,
// for start and 1062, not started, for stop. 1062 on start stays an error. The reported text is
// the trimmed output, standard error where the output is empty, or Unbekannter Fehler where both
// are.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, ServiceControlTest,
    ::testing::Values(
        ControlCase{"StartOk", true, ScriptedToolRunner::exited(0), nullptr},
        ControlCase{"StartAlreadyRunning", true,
                    ScriptedToolRunner::exited(1056,
                                               "[SC] StartService FAILED 1056:\r\n\r\nAn instance of the "
                                               "service is already running."),
                    nullptr},
        ControlCase{
            "StartAccessDenied", true, ScriptedToolRunner::exited(5, ACCESS_DENIED),
            "WireGuard-Dienst konnte nicht gestartet werden.\n\nDienst: WireGuardTunnel$veltrane-appserver\n"
            "Fehler: [SC] StartService: OpenService FAILED 5:\r\n\r\nAccess is denied."},
        ControlCase{
            "StartWithoutOutput", true, ScriptedToolRunner::exited(1),
            "WireGuard-Dienst konnte nicht gestartet werden.\n\nDienst: WireGuardTunnel$veltrane-appserver\n"
            "Fehler: Unbekannter Fehler"},
        ControlCase{
            "StartDoesNotTolerateNotRunning", true, ScriptedToolRunner::exited(1062, "", "FAILED 1062"),
            "WireGuard-Dienst konnte nicht gestartet werden.\n\nDienst: WireGuardTunnel$veltrane-appserver\n"
            "Fehler: FAILED 1062"},
        ControlCase{"StopOk", false, ScriptedToolRunner::exited(0), nullptr},
        ControlCase{"StopNotRunning", false,
                    ScriptedToolRunner::exited(1062,
                                               "[SC] ControlService FAILED 1062:\r\n\r\nThe service has not "
                                               "been started."),
                    nullptr},
        ControlCase{
            "StopAccessDeniedOnStandardError", false, ScriptedToolRunner::exited(5, "", "Access is denied."),
            "WireGuard-Dienst konnte nicht gestoppt werden.\n\nDienst: WireGuardTunnel$veltrane-appserver\n"
            "Fehler: Access is denied."}),
    [](const auto& info) { return std::string(info.param.name); });

// Control calls have 30 seconds, three times the limit of a query, and the message has to name
// that limit.
TEST_F(ServiceFixture, ControlTimeOutIsNamed) {
    runner = ScriptedToolRunner([](const ToolRun&) {
        ToolResult result;
        result.started = true;
        result.timed_out = true;
        return result;
    });
    try {
        service.vpn_service_stop();
        FAIL() << "no error";
    } catch (const AppError& error) {
        EXPECT_TRUE(error.message().contains("30 Sekunden")) << error.message().toStdString();
    }
}

struct SidCase {
    const char* name;
    ToolResult whoami;
    QString sid;
};

void PrintTo(const SidCase& c, std::ostream* out) {
    *out << c.name;
}

class UserSidTest : public ::testing::TestWithParam<SidCase> {};

// An empty SID is the answer for each kind of failure here, so callers must test for it before
// using the result.
TEST_P(UserSidTest, SidFromWhoamiCsv) {
    ScriptedToolRunner runner([](const ToolRun&) { return GetParam().whoami; });
    FakeElevation elevation;
    WindowsTunnelService service(runner, elevation, {}, {});
    EXPECT_EQ(service.get_current_user_sid(), GetParam().sid);
    EXPECT_EQ(runner.requests[0].program, "whoami");
    EXPECT_EQ(runner.requests[0].output_encoding, ToolOutputEncoding::ConsoleCodePage);
    EXPECT_EQ(runner.requests[0].arguments, QStringList({"/user", "/fo", "csv", "/nh"}));
    EXPECT_EQ(runner.requests[0].timeout_ms, 10000);
}

// An account name may hold commas and doubled quotes, so the line has to be read as CSV: splitting
// QuotedCommaInName at each comma would give three pieces instead of two fields. Blanks around the
// SID are trimmed. A single field, a failed exit or a whoami that cannot start gives an empty SID
// and no exception, unlike the service queries.
INSTANTIATE_TEST_SUITE_P(
    Outputs, UserSidTest,
    ::testing::Values(
        SidCase{"TwoFields", ScriptedToolRunner::exited(0, WHOAMI_CSV), SID},
        SidCase{"QuotedCommaInName",
                ScriptedToolRunner::exited(0, "\"corp\\\\m\u00fcller, \"\"a\"\"\",\" S-1-5-21-9 \""),
                "S-1-5-21-9"},
        SidCase{"OneField", ScriptedToolRunner::exited(0, "\"desktop\\\\anna\""), ""},
        SidCase{"FailedExit", ScriptedToolRunner::exited(1, WHOAMI_CSV), ""},
        SidCase{"NotStarted", not_started(), ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ServiceFixture, RightsCheckFindsTheSidInAnyCaseOnly) {
    QString descriptor;
    int sdshow_exit = 0;
    // Holds descriptor and sdshow_exit by reference, so each later assignment changes what the
    // next sdshow prints or returns.
    runner = ScriptedToolRunner([&](const ToolRun& run) {
        if (run.program == "whoami") {
            return ScriptedToolRunner::exited(0, WHOAMI_CSV);
        }
        EXPECT_EQ(run.arguments, QStringList({"sdshow", SERVICE}));
        EXPECT_EQ(run.timeout_ms, 10000);
        EXPECT_EQ(run.output_encoding, ToolOutputEncoding::ConsoleCodePage);
        return ScriptedToolRunner::exited(sdshow_exit, descriptor);
    });
    // The SID starts with a small s here and with a capital S in whoami's answer; the two must
    // still match.
    descriptor =
        "\r\nD:(A;;CCLCSWRPWPDTLOCRRC;;;SY)(A;;0x00000034;;;" + SID.toLower() + ")S:(AU;FA;;;;WD)\r\n";
    EXPECT_TRUE(service.service_acl_contains_current_user());
    // Entries for other holders do not count, whatever rights they give.
    descriptor = "\r\nD:(A;;CCLCSWRPWPDTLOCRRC;;;SY)(A;;RPWP;;;IU)\r\n";
    EXPECT_FALSE(service.service_acl_contains_current_user());
    // The output holds the SID, but exit code 5 means it must not be used.
    descriptor = SID;
    sdshow_exit = 5;
    EXPECT_FALSE(service.service_acl_contains_current_user());
}

TEST_F(ServiceFixture, RightsCheckWithoutSidRunsNoSdshow) {
    // One field, and therefore no SID. An empty text is contained in every string, so going on to
    // search for it would find rights in any descriptor. The single request is the whoami run.
    runner = ScriptedToolRunner([](const ToolRun&) { return ScriptedToolRunner::exited(0, "\"anna\""); });
    EXPECT_FALSE(service.service_acl_contains_current_user());
    EXPECT_EQ(runner.requests.size(), 1);
}

// PowerShell's -EncodedCommand takes Base64 over UTF-16 text with two bytes to a unit, hence the
// halved size. Undoing this lets the tests compare the script as readable text. The prefix is
// checked first because everything after it is taken as Base64.
QString decoded_script(const QString& parameters) {
    const QString prefix =
        QStringLiteral("-NoProfile -NonInteractive -ExecutionPolicy Bypass -EncodedCommand ");
    EXPECT_TRUE(parameters.startsWith(prefix)) << parameters.toStdString();
    const QByteArray utf16 = QByteArray::fromBase64(parameters.mid(prefix.size()).toLatin1());
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(utf16.constData()), utf16.size() / 2);
}

// The common end of the grant and install scripts. A descriptor that already names the SID ends
// the script with 0, so a repeated run adds no second entry. Otherwise the new entry goes ahead of
// S:, for example D:(A;;RPWP;;;IU)S:(AU) becomes D:(A;;RPWP;;;IU)(A;;0x00000034;;;SID)S:(AU), or
// to the end if there is no S: part. The exit code is checked by hand, because
// $ErrorActionPreference does not turn a failed sc.exe into an error.
const char* const RIGHTS_STEP =
    "$sdOutput = (& sc.exe sdshow $serviceName | Out-String).Trim()\n"
    "$sdMatch = [regex]::Match($sdOutput, 'D:.*')\n"
    "if (-not $sdMatch.Success) { throw \"Dienst-Sicherheitsbeschreibung konnte nicht gelesen werden. "
    "Ausgabe: "
    "$sdOutput\" }\n"
    "$sd = $sdMatch.Value.Trim()\n"
    "if ($sd.ToLowerInvariant().Contains($sid.ToLowerInvariant())) { exit 0 }\n"
    "$ace = \"(A;;0x00000034;;;$sid)\"\n"
    "$saclIndex = $sd.IndexOf('S:')\n"
    "if ($saclIndex -ge 0) { $newSd = $sd.Substring(0, $saclIndex) + $ace + $sd.Substring($saclIndex) }\n"
    "else { $newSd = $sd + $ace }\n"
    "& sc.exe sdset $serviceName $newSd | Out-Null\n"
    "if ($LASTEXITCODE -ne 0) { throw \"Dienstrechte konnten nicht gesetzt werden. Exitcode: $LASTEXITCODE\" "
    "}\n";

TEST_F(ServiceFixture, GrantRunsItsScriptElevatedFromTheCurrentFolder) {
    // Each tool run gets the whoami line, and the SID in it is the one the expected script
    // contains.
    runner = ScriptedToolRunner([](const ToolRun&) { return ScriptedToolRunner::exited(0, WHOAMI_CSV); });
    EXPECT_TRUE(service.grant_wireguard_service_user_rights().ok);
    ASSERT_EQ(elevation.starts.size(), 1);
    const ElevatedStart& start = elevation.starts[0];
    // Windows' own form on every platform: the program path travels in a Windows command line.
    EXPECT_EQ(start.program, "D:\\Win\\System32\\WindowsPowerShell\\v1.0\\powershell.exe");
    // The grant uses no WireGuard file and runs in the current folder, while the install runs in
    // WireGuard's own.
    EXPECT_EQ(start.working_dir, QDir::currentPath());
    EXPECT_TRUE(start.wait_for_exit);
    // The whole script is compared, so a change to its wording or line breaks has to be made here
    // too.
    EXPECT_EQ(decoded_script(start.parameters),
              QStringLiteral("$ErrorActionPreference = 'Stop'\n"
                             "$serviceName = 'WireGuardTunnel$veltrane-appserver'\n"
                             "$sid = '") +
                  SID +
                  QStringLiteral(
                      "'\n"
                      "$service = Get-Service -Name $serviceName -ErrorAction SilentlyContinue\n"
                      "if (-not $service) { throw \"Der Dienst '$serviceName' wurde nicht gefunden.\" }\n") +
                  QString::fromUtf8(RIGHTS_STEP));
}

TEST_F(ServiceFixture, InstallScriptQuotesPathsAndRunsFromTheInstallation) {
    runner = ScriptedToolRunner([](const ToolRun&) { return ScriptedToolRunner::exited(0, WHOAMI_CSV); });
    // The tool path handed in points outside the installation. It must not show up in the script,
    // which names the tool from the folder given to the constructor.
    EXPECT_TRUE(
        service
            .install_wireguard_service_with_user_rights(absolute_path("/opt/App/wireguard/wireguard.exe"),
                                                        absolute_path("/opt/O'Brien/vpn/it\u2019s $(x).conf"))
            .ok);
    ASSERT_EQ(elevation.starts.size(), 1);
    EXPECT_EQ(elevation.starts[0].working_dir, wireguard.folder());
    const QString script = decoded_script(elevation.starts[0].parameters);
    // The script names the paths in the system's own spelling, each quote doubled.
    QString tool = QDir::toNativeSeparators(wireguard.folder() + "/" + WIREGUARD_TUNNEL_TOOL);
    tool.replace("'", "''");
    // PowerShell also takes the curly quote U+2019 as the end of a single-quoted string, so it is
    // doubled like the plain one. $(x) needs no change, since single quotes keep it from being
    // evaluated.
    const QString config =
        QDir::toNativeSeparators(absolute_path("/opt/O''Brien/vpn/it\u2019\u2019s $(x).conf"));
    // The elevated script checks the place of the tool once more, against the program folders in
    // the machine part of the registry and not the caller's environment. The path is made full
    // first, so that any .. is resolved before the beginnings are compared. After the install it
    // looks for the service every 300 ms for up to 20 seconds, because that may appear later than
    // wireguard.exe returns. WireGuard's exit code is reported only if no service has turned up.
    EXPECT_EQ(
        script,
        QStringLiteral("$ErrorActionPreference = 'Stop'\n"
                       "$wireguardExe = '") +
            tool + QStringLiteral("'\n$configPath = '") + config +
            QStringLiteral("'\n"
                           "$serviceName = 'WireGuardTunnel$veltrane-appserver'\n"
                           "$sid = '") +
            SID +
            QStringLiteral(
                "'\n"
                "$wireguardFull = [IO.Path]::GetFullPath($wireguardExe)\n"
                "$machine = Get-ItemProperty -Path 'HKLM:\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion'\n"
                "$installed = @($machine.ProgramFilesDir, $machine.ProgramW6432Dir, "
                "$machine.'ProgramFilesDir (x86)') | Where-Object { $_ -and "
                "$wireguardFull.StartsWith($_.TrimEnd('\\') + '\\WireGuard\\', "
                "[StringComparison]::OrdinalIgnoreCase) }\n"
                "if (-not $installed) { throw \"$wireguardFull liegt nicht in der Installation von "
                "WireGuard for Windows unter den Programmordnern des Systems und wird deshalb nicht als "
                "Dienst eingerichtet.\" }\n"
                "& $wireguardFull /installtunnelservice $configPath\n"
                "$installExitCode = $LASTEXITCODE\n"
                "$deadline = (Get-Date).AddSeconds(20)\n"
                "do {\n"
                "    Start-Sleep -Milliseconds 300\n"
                "    $service = Get-Service -Name $serviceName -ErrorAction SilentlyContinue\n"
                "} until ($service -or (Get-Date) -ge $deadline)\n"
                "if (-not $service) { throw \"Der WireGuard-Dienst '$serviceName' wurde nach "
                "der Installation "
                "nicht gefunden. WireGuard-Exitcode: $installExitCode\" }\n") +
            QString::fromUtf8(RIGHTS_STEP));
}

// Where the tools come from. The key tool runs as the user and may be the portable copy beside the
// manager; the tunnel service runs as SYSTEM, and a copy the user can write would let any of the user's
// programs replace what it runs, so it is installed only from an installation below a program folder.
enum Place { Portable, ProgramFiles, ProgramW6432, ProgramFilesX86, Nowhere };

struct ToolSourceCase {
    const char* name;
    // The places that get both tools.
    QList<Place> with_tools;
    // The places whose program folder is created and named in the environment. Tools in a place
    // missing here cannot be found through a variable.
    QList<Place> variables_set;
    // Expected sources. Nowhere means an empty key tool path here, and a refused install for the
    // service tool.
    Place key_tool;
    Place service_tool;
};

void PrintTo(const ToolSourceCase& c, std::ostream* out) {
    *out << c.name;
}

class ToolSourceTest : public ::testing::TestWithParam<ToolSourceCase> {
  protected:
    // The place is the index into the names, so their order must follow the enum. Nowhere lies
    // past the end of the array and must not get here; the test deals with it first.
    QString program_folder(Place place) const {
        static const char* const names[] = {"", "Programme", "Programme64", "Programme (x86)"};
        return root_.filePath(QString::fromLatin1(names[place]));
    }
    QString tools_folder(Place place) const {
        return place == Portable ? root_.filePath("App/wireguard") : program_folder(place) + "/WireGuard";
    }
    QProcessEnvironment environment() const {
        static const char* const variables[] = {"", "ProgramFiles", "ProgramW6432", "ProgramFiles(x86)"};
        // Starts empty instead of copying the process environment, so the program folders of the
        // machine running the test play no part.
        QProcessEnvironment environment;
        for (const Place place : GetParam().variables_set) {
            QDir().mkpath(program_folder(place));
            environment.insert(QString::fromLatin1(variables[place]), program_folder(place));
        }
        return environment;
    }

    QTemporaryDir root_;
};

TEST_P(ToolSourceTest, KeyToolAndServiceTool) {
    const ToolSourceCase& c = GetParam();
    for (const Place place : c.with_tools) {
        place_tools(tools_folder(place));
    }
    const QProcessEnvironment variables = environment();

    // The portable folder comes first among the candidates, which is why the key tool is taken
    // from there when both places have it.
    const WireGuardTools found =
        find_wireguard_tools(windows_wireguard_candidate_folders(tools_folder(Portable), variables));
    EXPECT_EQ(found.key_tool,
              c.key_tool == Nowhere ? QString() : tools_folder(c.key_tool) + "/" + WIREGUARD_KEY_TOOL);

    ScriptedToolRunner runner([](const ToolRun&) { return ScriptedToolRunner::exited(0, WHOAMI_CSV); });
    FakeElevation elevation;
    // The service is given the installation folders alone, without the portable one that the
    // lookup above also searched.
    WindowsTunnelService service(runner, elevation, {}, windows_wireguard_installation_folders(variables));
    // The workflow hands over what the lookup found, the portable copy first.
    const OpResult installed =
        service.install_wireguard_service_with_user_rights(found.tunnel_tool, root_.filePath("vpn/x.conf"));
    if (c.service_tool == Nowhere) {
        EXPECT_FALSE(installed.ok);
        EXPECT_TRUE(installed.message.startsWith("WireGuard for Windows ist nicht installiert."))
            << installed.message.toStdString();
        // Refused before anything ran: there is no prompt and not even the whoami run for the SID.
        EXPECT_TRUE(elevation.starts.isEmpty());
        EXPECT_TRUE(runner.requests.isEmpty());
        return;
    }
    EXPECT_TRUE(installed.ok) << installed.message.toStdString();
    ASSERT_EQ(elevation.starts.size(), 1);
    // With a portable copy present the path passed in was the portable one, so this shows that the
    // service went by its own folders.
    EXPECT_EQ(elevation.starts[0].working_dir, tools_folder(c.service_tool));
    EXPECT_TRUE(
        decoded_script(elevation.starts[0].parameters)
            .contains("$wireguardExe = '" +
                      QDir::toNativeSeparators(tools_folder(c.service_tool) + "/" + WIREGUARD_TUNNEL_TOOL) +
                      "'\n"));
}

// VariablesMissing has tools in a program folder that no variable names, so only the portable copy
// is found and the service is refused. In BothKeyToolPortableServiceInstalled ProgramW6432 names a
// folder without tools, which must not keep the one in ProgramFiles from being found.
INSTANTIATE_TEST_SUITE_P(
    Folders, ToolSourceTest,
    ::testing::Values(
        ToolSourceCase{"OnlyPortable", {Portable}, {ProgramFiles, ProgramFilesX86}, Portable, Nowhere},
        ToolSourceCase{"OnlyProgramFiles", {ProgramFiles}, {ProgramFiles}, ProgramFiles, ProgramFiles},
        ToolSourceCase{"BothKeyToolPortableServiceInstalled",
                       {Portable, ProgramFiles},
                       {ProgramFiles, ProgramW6432},
                       Portable,
                       ProgramFiles},
        ToolSourceCase{"VariablesMissing", {Portable, ProgramFiles}, {}, Portable, Nowhere},
        ToolSourceCase{"InstalledOnlyBelowTheX86Folder",
                       {ProgramFilesX86},
                       {ProgramFiles, ProgramW6432, ProgramFilesX86},
                       ProgramFilesX86,
                       ProgramFilesX86},
        ToolSourceCase{"NothingAnywhere", {}, {ProgramFiles}, Nowhere, Nowhere}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ToolSourceRefusalTest, SaysWhereItLookedAndHowToInstall) {
    ScriptedToolRunner runner;
    FakeElevation elevation;
    const QString intro = QStringLiteral(
        "WireGuard for Windows ist nicht installiert. Der WireGuard-Tunnel läuft als Windows-Dienst mit "
        "Systemrechten und wird deshalb nur aus der Installation unter den Programmordnern eingerichtet, nie "
        "aus einer Kopie im Ordner wireguard\\ der Anwendung, die jedes Programm des Benutzers austauschen "
        "könnte.\n\nGesucht in:\n");
    const QString advice = QStringLiteral(
        "\n\nBitte WireGuard for Windows mit dem Installationsprogramm von "
        "https://www.wireguard.com/install/ "
        "installieren (dafür sind Administratorrechte nötig) und danach erneut verbinden.");
    // Each searched folder stands on its own line in the system's spelling and in the order given.
    // The tool path passed in is not among them, since it is no place the service would install
    // from.
    EXPECT_EQ(WindowsTunnelService(runner, elevation, {}, {"C:/Programme/WireGuard", "D:/P86/WireGuard"})
                  .install_wireguard_service_with_user_rights("C:/App/wireguard/wireguard.exe", "C:/x.conf")
                  .message,
              intro + QDir::toNativeSeparators("C:/Programme/WireGuard") + "\n" +
                  QDir::toNativeSeparators("D:/P86/WireGuard") + advice);
    // With no folder to search, the list is replaced by a note naming the variables that are not
    // set.
    EXPECT_EQ(WindowsTunnelService(runner, elevation, {}, {})
                  .install_wireguard_service_with_user_rights("C:/App/wireguard/wireguard.exe", "C:/x.conf")
                  .message,
              intro +
                  "(kein Programmordner bekannt: ProgramFiles, ProgramW6432 und ProgramFiles(x86) sind nicht "
                  "gesetzt)" +
                  advice);
}

struct ElevationCase {
    const char* name;
    bool available;
    bool accept;
    // When this is false the exit code says nothing, and an accepted run counts as done.
    bool exit_code_known;
    unsigned long exit_code;
    bool ok;
    const char* message;
};

void PrintTo(const ElevationCase& c, std::ostream* out) {
    *out << c.name;
}

class ElevatedScriptTest : public ::testing::TestWithParam<ElevationCase> {};

TEST_P(ElevatedScriptTest, OutcomeOfTheElevatedRun) {
    const ElevationCase& c = GetParam();
    ScriptedToolRunner runner([](const ToolRun&) { return ScriptedToolRunner::exited(0, WHOAMI_CSV); });
    FakeElevation elevation;
    elevation.is_available = c.available;
    elevation.accept = c.accept;
    elevation.exit_code_known = c.exit_code_known;
    elevation.exit_code = c.exit_code;
    // Needed so that the install gets past its search for the tool and reaches the elevation; the
    // temporary folder has to last until both calls are done.
    const InstalledWireGuard wireguard;
    WindowsTunnelService service(runner, elevation, {}, wireguard.folders());
    // Both calls have run by the time the loop body starts, and both must report the same outcome,
    // because grant and install share the way a script is run and judged.
    for (const OpResult& result :
         {service.grant_wireguard_service_user_rights(),
          service.install_wireguard_service_with_user_rights("C:/wg/wireguard.exe", "C:/vpn/x.conf")}) {
        EXPECT_EQ(result.ok, c.ok);
        EXPECT_EQ(result.message, QString::fromUtf8(c.message));
    }
}

// NoElevationOnThisSystem is set to accept and to exit with 0 as well, so its refusal shows that a
// missing elevation outweighs both. A script that ran and failed is reported by its exit code
// alone; a declined prompt has a message of its own.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, ElevatedScriptTest,
    ::testing::Values(ElevationCase{"Succeeded", true, true, true, 0, true, ""},
                      ElevationCase{"ExitCodeUnreadable", true, true, false, 0, true, ""},
                      ElevationCase{"ScriptFailed", true, true, true, 1, false,
                                    "Erhöhter WireGuard-Prozess beendet mit Exitcode 1."},
                      ElevationCase{
                          "Declined", true, false, false, 0, false,
                          "Die UAC-Anforderung wurde abgebrochen oder konnte nicht gestartet werden."},
                      ElevationCase{"NoElevationOnThisSystem", false, true, true, 0, false,
                                    "UAC-Erhöhung ist nur unter Windows verfügbar."}),
    [](const auto& info) { return std::string(info.param.name); });

// The fixture has WireGuard installed, so the install gets as far as the SID. Its absence is
// noticed before the elevation, and the user is not asked to confirm a script that has nobody to
// give rights to.
TEST_F(ServiceFixture, WithoutSidNeitherScriptPrompts) {
    runner = ScriptedToolRunner(
        [](const ToolRun&) { return ScriptedToolRunner::exited(0, "\"desktop\\\\anna\""); });
    for (const OpResult& result :
         {service.grant_wireguard_service_user_rights(),
          service.install_wireguard_service_with_user_rights("C:/wg/wireguard.exe", "C:/vpn/x.conf")}) {
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.message, "Windows-Benutzer-SID konnte nicht ermittelt werden.");
    }
    EXPECT_TRUE(elevation.starts.isEmpty());
}

// Without a system root the path falls back to C:\Windows. It has backslashes on every platform,
// as with D:\Win in the grant test.
TEST(PowerShellLocationTest, SystemRootOrItsDefault) {
    ScriptedToolRunner runner;
    FakeElevation elevation;
    EXPECT_EQ(WindowsTunnelService(runner, elevation, {}, {}).powershell_exe(),
              "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe");
}

// Counts the queries and reports running from the one numbered running_from onwards. The default
// of 1000 is far beyond the 61 queries of the longest wait here, so it acts as a service that does
// not start.
class SequencedService : public NoTunnelService {
  public:
    bool vpn_service_running() override {
        ++queries;
        return queries >= running_from;
    }
    int queries = 0;
    int running_from = 1000;
};

// A timeout of 0 thus serves as a plain check of the current state.
TEST(WaitForServiceStateTest, ZeroTimeoutMakesExactlyOneQuery) {
    SequencedService service;
    FakeWaitClock clock;
    EXPECT_FALSE(wait_for_vpn_service_state(service, clock, true, 0));
    EXPECT_EQ(service.queries, 1);
}

TEST(WaitForServiceStateTest, QueriesEveryQuarterSecondUntilTheStateIsReached) {
    SequencedService service;
    service.running_from = 3;
    FakeWaitClock clock;
    // The queries fall at 0, 250 and 500 ms, so three of them have two sleeps in between, and the
    // wait ends without using up its 15 seconds.
    EXPECT_TRUE(wait_for_vpn_service_state(service, clock, true, 15));
    EXPECT_EQ(service.queries, 3);
    EXPECT_EQ(clock.sleeps, 2);
}

TEST(WaitForServiceStateTest, AfterTheDeadlineOneLastQueryDecides) {
    SequencedService service;
    service.running_from = 61;  // 60 queries fit into 15 s in steps of 250 ms
    FakeWaitClock clock;
    // Query 60 comes at 59 * 250 = 14750 ms. The sleep after it reaches the 15 seconds, and query
    // 61 is the last one, so a service that starts during that sleep is still noticed.
    EXPECT_TRUE(wait_for_vpn_service_state(service, clock, true, 15));
    EXPECT_EQ(service.queries, 61);
    // The clock has already moved on by the first wait. That the second again makes 61 queries
    // shows that the deadline counts from the start of each wait.
    service.queries = 0;
    service.running_from = 62;
    // Running one query later than the last one made is too late, so this is the exact limit.
    EXPECT_FALSE(wait_for_vpn_service_state(service, clock, true, 15));
    EXPECT_EQ(service.queries, 61);
}

// The queries answer false without an error, while install and grant come back with a message to
// show. The service name is the same as that of the Windows service.
TEST(NoTunnelServiceTest, NeverExistsNeverRunsAndRefusesSetUp) {
    NoTunnelService service;
    EXPECT_FALSE(service.vpn_service_exists());
    EXPECT_FALSE(service.vpn_service_running());
    EXPECT_FALSE(service.service_acl_contains_current_user());
    EXPECT_EQ(service.install_wireguard_service_with_user_rights("x", "y").message,
              "Diese Funktion ist nur unter Windows verfügbar.");
    EXPECT_EQ(service.grant_wireguard_service_user_rights().message,
              "Diese Funktion ist nur unter Windows verfügbar.");
    EXPECT_EQ(service.service_name(), SERVICE);
}

}  // namespace
