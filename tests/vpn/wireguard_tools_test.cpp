/*
 * Checks how a folder list is searched for the two WireGuard tools and how that list is built. The
 * search tests create real folders and empty files under a temporary root and pass the paths in
 * order. The folder list tests compare exact order, and the Windows ones pass in their own
 * environment, so they don't depend on the variables of the machine.
 */
#include "vpn/wireguard_tools.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "support/qstring_printer.h"
#include "support/temp_app_dir.h"

namespace {

class WireGuardToolsTest : public ::testing::Test {
  protected:
    // Returns the path even if neither flag is set; the files are empty, so a test can rely only
    // on their presence and name.
    QString folder(const QString& name, bool tunnel_tool, bool key_tool) {
        const QString path = root.filePath(name);
        QDir().mkpath(path);
        if (tunnel_tool) {
            touch(path + "/" + WIREGUARD_TUNNEL_TOOL);
        }
        if (key_tool) {
            touch(path + "/" + WIREGUARD_KEY_TOOL);
        }
        return path;
    }
    // ASSERT_TRUE needs a void function and leaves only this one, so after a failed open folder()
    // still returns its path, with the test marked as failed.
    static void touch(const QString& path) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    QTemporaryDir root;
};

TEST_F(WireGuardToolsTest, FirstFolderWithBothToolsWins) {
    const QString only_key = folder("a", false, true);
    const QString both = folder("b", true, true);
    const QString later = folder("c", true, true);
    const WireGuardTools tools = find_wireguard_tools(QStringList{only_key, both, later});
    EXPECT_EQ(tools.tunnel_tool, both + "/" + WIREGUARD_TUNNEL_TOOL);
    EXPECT_EQ(tools.key_tool, both + "/" + WIREGUARD_KEY_TOOL);
}

TEST_F(WireGuardToolsTest, NoFolderWithBothGivesAnEmptyPair) {
    // The tools are split over "a" and "b", which must not be combined, and "x" is never created,
    // so a missing folder is covered too.
    const WireGuardTools tools = find_wireguard_tools(
        QStringList{folder("a", true, false), folder("b", false, true), root.filePath("x")});
    EXPECT_TRUE(tools.tunnel_tool.isEmpty());
    EXPECT_TRUE(tools.key_tool.isEmpty());
}

TEST_F(WireGuardToolsTest, AFolderNamedLikeAToolIsNoTool) {
    const QString path = folder("a", false, true);
    QDir().mkpath(path + "/" + WIREGUARD_TUNNEL_TOOL);
    // The key tool is a real file here, yet its path must stay empty: the result is both tools or
    // none.
    EXPECT_TRUE(find_wireguard_tools(QStringList{path}).key_tool.isEmpty());
}

TEST(WireGuardFoldersTest, TheApplicationFolderComesFirst) {
    TempAppDir dir;
    const QStringList folders = wireguard_candidate_folders(dir.layout());
    ASSERT_FALSE(folders.isEmpty());
    EXPECT_EQ(folders.first(), dir.layout().WIREGUARD_DIR);
#ifndef Q_OS_WIN
    EXPECT_EQ(folders, QStringList({dir.layout().WIREGUARD_DIR, "/usr/bin"}));
#endif
}

struct InstallationCase {
    const char* name;
    QStringList variables;  // name=value pairs
    QStringList folders;
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of InstallationCase.
void PrintTo(const InstallationCase& c, std::ostream* out) {
    *out << c.name;
}

class InstallationFoldersTest : public ::testing::TestWithParam<InstallationCase> {};

TEST_P(InstallationFoldersTest, WireGuardBelowEachProgramFolderThatIsSet) {
    QProcessEnvironment environment;
    for (const QString& pair : GetParam().variables) {
        // Splits at the first equals sign: "ProgramFiles=" inserts an empty value, and later
        // equals signs stay in the value.
        environment.insert(pair.section(u'=', 0, 0), pair.section(u'=', 1));
    }
    EXPECT_EQ(windows_wireguard_installation_folders(environment), GetParam().folders);
    EXPECT_EQ(windows_wireguard_candidate_folders("C:/App/wireguard", environment),
              QStringList{"C:/App/wireguard"} + GetParam().folders);
}

// The first case lists its variables in reverse of the expected folders, so the order must come
// from the function. Case names become test names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Environments, InstallationFoldersTest,
    ::testing::Values(
        InstallationCase{"AllThreeInTheirOrder",
                         {"ProgramFiles(x86)=C:/P86", "ProgramW6432=C:/P64", "ProgramFiles=C:/P"},
                         {"C:/P/WireGuard", "C:/P64/WireGuard", "C:/P86/WireGuard"}},
        InstallationCase{"NoneSet", {}, {}},
        InstallationCase{
            "EmptyCountsAsUnset", {"ProgramFiles=", "ProgramW6432=C:/P64"}, {"C:/P64/WireGuard"}},
        InstallationCase{"OneFolderNamedTwiceIsTriedTwice",
                         {"ProgramFiles=C:/P", "ProgramW6432=C:/P"},
                         {"C:/P/WireGuard", "C:/P/WireGuard"}},
        InstallationCase{"OtherVariablesDoNotCount", {"ProgramData=C:/D", "WIREGUARD_DIR=C:/W"}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
