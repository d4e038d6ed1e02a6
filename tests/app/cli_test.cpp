/*
 * Tests handle_cli, which turns the command line into a result: whether the call is dealt with,
 * its exit code and whether to start in the tray. run_cli calls it with streams that write into
 * strings and with a fake subcommand runner that records the options it gets. Two tables feed
 * run_cli: CliTable checks the result, the kind of output and whether the subcommand ran, and
 * CliOptions checks the parsed values that reached it. The last test passes no runner and so goes
 * through the default one.
 */
#include "app/cli.h"

#include <gtest/gtest.h>

#include <ostream>

#include <QString>
#include <QStringList>
#include <QTextStream>
#include <optional>

namespace {

// The help speaks of the notification area of the system it runs on.
#ifdef Q_OS_WIN
const QString TRAY_HELP = QStringLiteral("Anwendungsserver direkt minimiert im Windows-System-Tray starten");
#else
// This sentence also tells the two help texts apart: the program help must contain it, the help of
// the subcommand must not.
const QString TRAY_HELP =
    QStringLiteral("Anwendungsserver direkt minimiert im Infobereich der Arbeitsfläche starten");
#endif
constexpr int RUNNER_EXIT_CODE = 7;  // distinct from 0 and 2, so the pass-through is visible

// Everything one call leaves behind. ran_with stays empty unless the runner was called, so it
// shows both that the subcommand ran and what it was given.
struct CliRun {
    CliResult result;
    QString out;
    QString err;
    std::optional<CreateDbUserOptions> ran_with;
};

CliRun run_cli(const QStringList& arguments) {
    // The folder need not exist, because the fake runner ignores the layout it receives.
    const AppLayout layout(QStringLiteral("/nonexistent/appserver"));
    CliRun run;
    // The streams keep pointers to the strings inside run, so run has to be declared before them
    // and must not be replaced while they are in use.
    QTextStream out(&run.out);
    QTextStream err(&run.err);
    // The program is passed with its folder, yet the usage lines expected below begin with the
    // bare name veltrane-appserver, so the path must not show up there.
    run.result =
        handle_cli(layout, QStringLiteral("/opt/appserver/veltrane-appserver"), arguments, out, err,
                   [&run](const AppLayout&, const CreateDbUserOptions& options, QTextStream&, QTextStream&) {
                       // Copies the options into run, because the reference is only good for the
                       // duration of the call.
                       run.ran_with = options;
                       return RUNNER_EXIT_CODE;
                   });
    out.flush();
    err.flush();
    return run;
}

// The kind decides which stream may hold text: help goes to out, a usage error goes to err, and
// with None both stay empty.
enum class Output { None, ProgramHelp, SubcommandHelp, UsageError };

// One command line and what must come of it. In the rows below handled is false just where the
// program should go on to start normally, with exit code 0 and no output; help, a subcommand run
// and usage errors are all handled. The tray flag is the expected start_in_tray, not whether
// --tray was typed: "--tray -h" expects false.
struct Case {
    const char* label;
    QStringList arguments;
    bool handled;
    int exit_code;
    bool tray;
    Output output;
    bool subcommand_runs;
    const char* err_mentions = "";  // part of the error line, for usage errors
};

// Failure messages name the case.
void PrintTo(const Case& c, std::ostream* out) {
    *out << c.label;
}

// Adds no state of its own; it only ties rows of type Case to the TEST_P below.
class CliTable : public ::testing::TestWithParam<Case> {};

// Runs once for each row. The four result checks apply to all rows, and the switch then looks at
// the text. A subcommand row expects Output::None because the fake runner prints nothing, so
// handle_cli itself must not add a line around a successful run.
TEST_P(CliTable, ResultAndOutput) {
    const Case& c = GetParam();
    const CliRun run = run_cli(c.arguments);

    EXPECT_EQ(run.result.handled, c.handled);
    EXPECT_EQ(run.result.exit_code, c.exit_code);
    EXPECT_EQ(run.result.start_in_tray, c.tray);
    EXPECT_EQ(run.ran_with.has_value(), c.subcommand_runs);

    switch (c.output) {
        case Output::None:
            EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
            EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
            break;
        case Output::ProgramHelp:
            EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
            EXPECT_TRUE(run.out.startsWith(QStringLiteral("Aufruf: veltrane-appserver [-h] [--tray]")))
                << run.out.toStdString();
            EXPECT_TRUE(run.out.contains(QStringLiteral("{create-db-user}")));
            EXPECT_TRUE(run.out.contains(QStringLiteral("-h, --help")));
            EXPECT_TRUE(run.out.contains(QStringLiteral("--tray")));
            EXPECT_TRUE(run.out.contains(TRAY_HELP));
#ifndef Q_OS_WIN
            // Guards against the Windows wording of the tray option showing up in the help on
            // other systems.
            EXPECT_FALSE(run.out.contains(QStringLiteral("Windows"))) << run.out.toStdString();
#endif
            break;
        case Output::SubcommandHelp:
            EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
            EXPECT_TRUE(
                run.out.startsWith(QStringLiteral("Aufruf: veltrane-appserver create-db-user [-h] "
                                                  "--database NAME --user NAME")))
                << run.out.toStdString();
            // Only the names of the optional settings are looked for, so their descriptions can be
            // reworded freely; the two required ones are already covered by the usage line above.
            for (const char* option :
                 {"--password", "--user-host", "--admin-password", "--create-database", "--output"}) {
                EXPECT_TRUE(run.out.contains(QLatin1String(option))) << option;
            }
            EXPECT_FALSE(run.out.contains(TRAY_HELP));
            break;
        case Output::UsageError: {
            EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
            // Skipping empty parts drops the piece after the final line break, so a usage line and
            // an error line count as two.
            const QStringList lines = run.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            // ASSERT, because the next checks index both lines; with fewer, the list access would
            // be out of range.
            ASSERT_EQ(lines.size(), 2) << run.err.toStdString();
            EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Aufruf: veltrane-appserver")))
                << run.err.toStdString();
            EXPECT_TRUE(lines[1].startsWith(QStringLiteral("Fehler: "))) << run.err.toStdString();
            // The row names just the telling part of the message, such as the option at fault, so
            // the rest of the sentence is left open.
            EXPECT_TRUE(lines[1].contains(QString::fromUtf8(c.err_mentions))) << run.err.toStdString();
            break;
        }
    }
}

// The shortest call that passes the check for required options. Rows extend it with +, which
// builds a new list and leaves this one unchanged, so a failure in such a row comes from the added
// words alone.
const QStringList MINIMAL_SUBCOMMAND = {"create-db-user", "--database", "d", "--user", "u"};

// The exit code tells the outcomes apart: 0 for help or a normal start, 7 from the fake runner, 2
// for a usage error. Long options may be shortened while the prefix fits one name: "--t" is taken
// as --tray, but "--us" fits --user and --user-host and is refused with both named. The subcommand
// word itself must be complete. --tray is accepted before the subcommand, though it does not set
// start_in_tray there, and refused after it. A separate word that is exactly a known option is
// refused as a value, even -h or the program's own --tray.
INSTANTIATE_TEST_SUITE_P(
    Arguments, CliTable,
    ::testing::Values(
        Case{"none", {}, false, 0, false, Output::None, false},
        Case{"tray", {"--tray"}, false, 0, true, Output::None, false},
        // Qt's own options go to QApplication with their values, with one dash or two.
        Case{"qt_platform_then_tray",
             {"-platform", "windows:fontengine=freetype", "--tray"},
             false,
             0,
             true,
             Output::None,
             false},
        Case{"qt_style_double_dash", {"--style", "Fusion"}, false, 0, false, Output::None, false},
        Case{"qt_flag_and_equals_form",
             {"-reverse", "-platform=offscreen"},
             false,
             0,
             false,
             Output::None,
             false},
        Case{"qt_option_is_no_subcommand_value",
             {"-style", "create-db-user"},
             false,
             0,
             false,
             Output::None,
             false},
        Case{"tray_prefix", {"--tr"}, false, 0, true, Output::None, false},
        Case{"tray_shortest_prefix", {"--t"}, false, 0, true, Output::None, false},
        Case{"help", {"--help"}, true, 0, false, Output::ProgramHelp, false},
        Case{"help_short", {"-h"}, true, 0, false, Output::ProgramHelp, false},
        Case{"help_prefix", {"--he"}, true, 0, false, Output::ProgramHelp, false},
        Case{"help_after_tray", {"--tray", "-h"}, true, 0, false, Output::ProgramHelp, false},
        Case{"subcommand_help", {"create-db-user", "-h"}, true, 0, false, Output::SubcommandHelp, false},
        Case{"subcommand_help_long_after_options",
             {"create-db-user", "--database", "d", "--help"},
             true,
             0,
             false,
             Output::SubcommandHelp,
             false},
        Case{"subcommand", MINIMAL_SUBCOMMAND, true, RUNNER_EXIT_CODE, false, Output::None, true},
        Case{"tray_before_subcommand", QStringList{"--tray"} + MINIMAL_SUBCOMMAND, true, RUNNER_EXIT_CODE,
             false, Output::None, true},
        Case{"tray_after_subcommand", MINIMAL_SUBCOMMAND + QStringList{"--tray"}, true, 2, false,
             Output::UsageError, false, "vor dem Unterbefehl"},
        Case{"unknown_word", {"drop-db"}, true, 2, false, Output::UsageError, false, "drop-db"},
        Case{"subcommand_word_is_not_abbreviated",
             {"create-db", "--database", "d", "--user", "u"},
             true,
             2,
             false,
             Output::UsageError,
             false,
             "create-db"},
        Case{"unknown_program_option", {"--verbose"}, true, 2, false, Output::UsageError, false, "--verbose"},
        Case{"unknown_short_option", {"-x"}, true, 2, false, Output::UsageError, false, "-x"},
        Case{"double_dash_alone", {"--"}, true, 2, false, Output::UsageError, false, "--"},
        Case{"tray_with_value", {"--tray=1"}, true, 2, false, Output::UsageError, false, "--tray"},
        Case{"missing_user",
             {"create-db-user", "--database", "d"},
             true,
             2,
             false,
             Output::UsageError,
             false,
             "--user"},
        Case{"missing_both_required",
             {"create-db-user"},
             true,
             2,
             false,
             Output::UsageError,
             false,
             "--database, --user"},
        Case{"missing_value_at_end",
             {"create-db-user", "--user", "u", "--database"},
             true,
             2,
             false,
             Output::UsageError,
             false,
             "--database"},
        Case{"flag_with_value", MINIMAL_SUBCOMMAND + QStringList{"--create-database=yes"}, true, 2, false,
             Output::UsageError, false, "--create-database"},
        Case{"ambiguous_prefix",
             {"create-db-user", "--database", "d", "--us", "u"},
             true,
             2,
             false,
             Output::UsageError,
             false,
             "--user, --user-host"},
        Case{"unknown_subcommand_option", MINIMAL_SUBCOMMAND + QStringList{"--port", "3306"}, true, 2, false,
             Output::UsageError, false, "--port"},
        Case{"stray_positional", MINIMAL_SUBCOMMAND + QStringList{"extra"}, true, 2, false,
             Output::UsageError, false, "extra"},
        Case{"second_subcommand", MINIMAL_SUBCOMMAND + QStringList{"create-db-user"}, true, 2, false,
             Output::UsageError, false, "create-db-user"},
        // An empty shell variable: the next option must not become the value.
        Case{"value_is_the_next_flag", MINIMAL_SUBCOMMAND + QStringList{"--password", "--create-database"},
             true, 2, false, Output::UsageError, false,
             "die Option --password erwartet einen Wert, nicht die Option "
             "--create-database"},
        Case{"value_is_the_next_option",
             {"create-db-user", "--database", "d", "--user", "--output", "r.json"},
             true,
             2,
             false,
             Output::UsageError,
             false,
             "--user erwartet einen Wert, nicht die Option --output"},
        Case{"value_is_the_help_switch",
             {"create-db-user", "--database", "-h", "--user", "u"},
             true,
             2,
             false,
             Output::UsageError,
             false,
             "nicht die Option -h"},
        Case{"value_is_a_program_option", MINIMAL_SUBCOMMAND + QStringList{"--admin-password", "--tray"},
             true, 2, false, Output::UsageError, false, "nicht die Option --tray"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.label); });

// A call that must succeed, with the complete options the runner should receive; failing calls
// belong in the table above.
struct OptionsCase {
    const char* label;
    QStringList arguments;
    CreateDbUserOptions expected;
};

// Failure messages name the case.
void PrintTo(const OptionsCase& c, std::ostream* out) {
    *out << c.label;
}

// Starts from the values of MINIMAL_SUBCOMMAND, so a row states only what differs. All other
// fields keep the defaults of CreateDbUserOptions, which is how the "defaults" row checks that the
// parser leaves them alone. The parameter is a plain function pointer, so the lambdas passed in
// cannot capture anything.
CreateDbUserOptions options_with(void (*change)(CreateDbUserOptions&)) {
    CreateDbUserOptions options;
    options.database = QStringLiteral("d");
    options.user = QStringLiteral("u");
    change(options);
    return options;
}

class CliOptions : public ::testing::TestWithParam<OptionsCase> {};

// Compares field by field, so a failure names the option that went wrong. A field added to
// CreateDbUserOptions needs its own line here, or no row will check it.
TEST_P(CliOptions, ReachTheSubcommandAsGiven) {
    const OptionsCase& c = GetParam();
    const CliRun run = run_cli(c.arguments);
    // Must stop the test when the runner was not called, as the next line reads the optional; the
    // error text then says why the call was refused.
    ASSERT_TRUE(run.ran_with.has_value()) << run.err.toStdString();
    const CreateDbUserOptions& got = *run.ran_with;
    EXPECT_EQ(got.database, c.expected.database);
    EXPECT_EQ(got.user, c.expected.user);
    EXPECT_EQ(got.password, c.expected.password);
    EXPECT_EQ(got.user_host, c.expected.user_host);
    EXPECT_EQ(got.admin_password, c.expected.admin_password);
    EXPECT_EQ(got.create_database, c.expected.create_database);
    EXPECT_EQ(got.output, c.expected.output);
    // The fake runner writes nothing, so any text here would come from the parsing.
    EXPECT_TRUE(run.out.isEmpty());
    EXPECT_TRUE(run.err.isEmpty());
}

// Shows how values are read. The equals form splits at the first sign, so "--password=a=b" gives
// "a=b", and it accepts even the name of an option as its value. In the two-word form a value may
// start with dashes as long as it is not a full option name: "--create" is taken as a password,
// although in an option's place it could be short for --create-database. An exact name wins over a
// longer one, so "--user" is not ambiguous, while "--user-h" fits only --user-host. Of a repeated
// option the last value counts: "a", then "d", gives "d".
INSTANTIATE_TEST_SUITE_P(
    Arguments, CliOptions,
    ::testing::Values(
        OptionsCase{"defaults", MINIMAL_SUBCOMMAND, options_with([](CreateDbUserOptions&) {})},
        OptionsCase{"equals_form",
                    {"create-db-user", "--database=x", "--user=u"},
                    options_with([](CreateDbUserOptions& o) { o.database = QStringLiteral("x"); })},
        OptionsCase{"equals_splits_at_first_sign",
                    {"create-db-user", "--database", "d", "--user", "u", "--password=a=b"},
                    options_with([](CreateDbUserOptions& o) { o.password = QStringLiteral("a=b"); })},
        OptionsCase{"empty_value_after_equals",
                    {"create-db-user", "--database", "d", "--user", "u", "--user-host="},
                    options_with([](CreateDbUserOptions& o) { o.user_host.clear(); })},
        OptionsCase{"prefix_for_database",
                    {"create-db-user", "--data", "x", "--user", "u"},
                    options_with([](CreateDbUserOptions& o) { o.database = QStringLiteral("x"); })},
        OptionsCase{"exact_user_beats_user_host",
                    {"create-db-user", "--database", "d", "--user", "u"},
                    options_with([](CreateDbUserOptions&) {})},
        OptionsCase{"longer_prefix_names_user_host",
                    {"create-db-user", "--database", "d", "--user", "u", "--user-h", "%"},
                    options_with([](CreateDbUserOptions& o) { o.user_host = QStringLiteral("%"); })},
        OptionsCase{"every_option",
                    {"create-db-user", "--database", " shop ", "--user", "Jörg", "--password", "geheim",
                     "--user-host", "%", "--admin-password", "root-pw", "--create-database", "--output",
                     "result/out.json"},
                    options_with([](CreateDbUserOptions& o) {
                        // The spaces around the name and the umlaut in the next value must arrive
                        // as typed; nothing is trimmed or converted on the way.
                        o.database = QStringLiteral(" shop ");
                        o.user = QStringLiteral("Jörg");
                        o.password = QStringLiteral("geheim");
                        o.user_host = QStringLiteral("%");
                        o.admin_password = QStringLiteral("root-pw");
                        // A switch without a value: in the argument list it is followed directly
                        // by --output, which must still be read as an option.
                        o.create_database = true;
                        o.output = QStringLiteral("result/out.json");
                    })},
        OptionsCase{"value_that_looks_like_an_option",
                    {"create-db-user", "--database", "d", "--user", "u", "--password", "-Xy_9"},
                    options_with([](CreateDbUserOptions& o) { o.password = QStringLiteral("-Xy_9"); })},
        OptionsCase{
            "option_name_as_value_after_equals",
            {"create-db-user", "--database", "d", "--user", "u", "--password=--create-database"},
            options_with([](CreateDbUserOptions& o) { o.password = QStringLiteral("--create-database"); })},
        OptionsCase{"value_that_only_begins_like_an_option",
                    {"create-db-user", "--database", "d", "--user", "u", "--password", "--create"},
                    options_with([](CreateDbUserOptions& o) { o.password = QStringLiteral("--create"); })},
        OptionsCase{"last_repetition_wins",
                    {"create-db-user", "--database", "a", "--user", "u", "--database", "d"},
                    options_with([](CreateDbUserOptions&) {})}),
    [](const ::testing::TestParamInfo<OptionsCase>& info) { return std::string(info.param.label); });

// Calls handle_cli without a runner argument, unlike run_cli, so this covers the default runner.
// Its failure has to come back as exit code 2, and --tray in front must not turn the failed call
// into a start in the tray.
TEST(CliDefaultRunner, FailingSubcommandEndsWithTwo) {
    // An application folder without a runtime: the real subcommand cannot succeed there.
    const AppLayout layout(QStringLiteral("/nonexistent/appserver"));
    // The text is collected to keep it out of the test output; only the result is checked.
    QString out_text;
    QString err_text;
    QTextStream out(&out_text);
    QTextStream err(&err_text);
    const CliResult result =
        handle_cli(layout, QStringLiteral("veltrane-appserver"),
                   {"--tray", "create-db-user", "--database", "d", "--user", "u"}, out, err);
    EXPECT_TRUE(result.handled);
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_FALSE(result.start_in_tray);
}

}  // namespace
