/*
 * Checks the German text for a display that cannot be opened, and a guard that holds platform
 * messages back while it lives. The text tests are driven by tables: each DisplayCase passes its
 * setting to missing_display_message, and one test body puts the expected problem between the
 * fixed first and last sentences. The guard test installs its own message handler, which writes to
 * a shared list, to see when a message is let through.
 */
#include "app/missing_display.h"

#include <gtest/gtest.h>

#include <QLoggingCategory>
#include <QStringList>

#include "support/qstring_printer.h"

namespace {

// The setting is written as the Qt platform, the DISPLAY value and the WAYLAND_DISPLAY value, in
// that order. The problem leaves out the closing full stop, which the test body adds.
struct DisplayCase {
    const char* label;
    DisplaySetting setting;
    const char* problem;
};

// GoogleTest finds this overload by the argument's type and prints the label in place of the raw
// bytes.
void PrintTo(const DisplayCase& c, std::ostream* out) {
    *out << c.label;
}

class MissingDisplayText : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(MissingDisplayText, NamesTheDisplayThePlatformNeeds) {
    EXPECT_EQ(missing_display_message(GetParam().setting),
              QStringLiteral("Das Fenster kann nicht geöffnet werden. ") +
                  QString::fromUtf8(GetParam().problem) +
                  QStringLiteral(".\nOhne Anzeige laufen nur --help und der Unterbefehl create-db-user."));
}

// The label becomes part of the test name, so it must be unique in its table and hold only
// letters, digits and underscores.
std::string case_name(const ::testing::TestParamInfo<DisplayCase>& info) {
    return info.param.label;
}

// When QT_QPA_PLATFORM leaves the choice to Qt, it picks the system's own plugin.
#ifdef Q_OS_WIN
const DisplayCase QT_CHOICE_CASES[] = {
    // Windows' plugin needs no X or Wayland display, whatever DISPLAY says.
    DisplayCase{"windows_by_qt_choice",
                {"", ":1", "wayland-1"},
                "Die Anzeige der Qt-Plattform \"windows\" ist nicht verfügbar"}};
#else
const DisplayCase QT_CHOICE_CASES[] = {
    DisplayCase{"x11_by_qt_choice", {"", ":1", ""}, "Die Anzeige \":1\" (DISPLAY) ist nicht erreichbar"},
    DisplayCase{"both_when_qt_chooses",
                {"", ":0", "wayland-1"},
                "Die Anzeige \":0\" (DISPLAY) ist nicht erreichbar; die Wayland-Anzeige \"wayland-1\" "
                "(WAYLAND_DISPLAY) ist nicht erreichbar"}};
#endif
INSTANTIATE_TEST_SUITE_P(QtChoice, MissingDisplayText, ::testing::ValuesIn(QT_CHOICE_CASES), case_name);

// Plugin arguments such as ":nograb" stay out of the text, and Wayland without a name is reported
// as "wayland-0". With "wayland;xcb" both problems are joined by "; ", the X one first although
// Wayland leads the list.
INSTANTIATE_TEST_SUITE_P(
    Cases, MissingDisplayText,
    ::testing::Values(
        DisplayCase{
            "x11_not_set", {"xcb", "", ""}, "Es ist keine Anzeige eingestellt (DISPLAY ist nicht gesetzt)"},
        DisplayCase{"x11_with_plugin_arguments",
                    {"xcb:nograb", ":2", ""},
                    "Die Anzeige \":2\" (DISPLAY) ist nicht erreichbar"},
        DisplayCase{"wayland_default_name",
                    {"wayland", ":0", ""},
                    "Die Wayland-Anzeige \"wayland-0\" (WAYLAND_DISPLAY) ist nicht erreichbar"},
        DisplayCase{"fallback_list",
                    {"wayland;xcb", "", "wayland-0"},
                    "Es ist keine Anzeige eingestellt (DISPLAY ist nicht gesetzt); die Wayland-Anzeige "
                    "\"wayland-0\" (WAYLAND_DISPLAY) ist nicht erreichbar"},
        DisplayCase{"other_platform",
                    {"eglfs", ":0", ""},
                    "Die Anzeige der Qt-Plattform \"eglfs\" ist nicht verfügbar"}),
    case_name);

// A Qt message handler is a plain function pointer and cannot capture, so the list has to be
// global.
QStringList recorded;

void record(QtMsgType, const QMessageLogContext& context, const QString& text) {
    recorded.append(QString::fromLatin1(context.category) + QStringLiteral(": ") + text);
}

Q_LOGGING_CATEGORY(platform_category, "qt.qpa.test")

TEST(DisplayStartGuard, MessagesOfAStartThatWorksArePassedOnAtItsEnd) {
    recorded.clear();
    // Installed before the guard is built, so that what the guard lets go arrives in record.
    const QtMessageHandler before = qInstallMessageHandler(record);
    {
        DisplayStartGuard guard(QStringLiteral("Keine Anzeige."));
        qCWarning(platform_category) << "Plattform geladen";
        EXPECT_TRUE(recorded.isEmpty());
    }
    EXPECT_EQ(recorded, QStringList{"qt.qpa.test: Plattform geladen"});
    // With the guard gone, a warning reaches record at once: the held message and this one make
    // two.
    qWarning("danach");
    EXPECT_EQ(recorded.size(), 2);
    // Put the former handler back, or later tests would go on writing to the list.
    qInstallMessageHandler(before);
}

}  // namespace
