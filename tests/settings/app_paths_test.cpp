/*
 * Checks both directions between stored paths and real ones: resolve_app_path turns a stored path
 * into an absolute one, and make_relative_to_app shortens a path inside the application folder for
 * storing. The fixture builds a small folder tree with places inside and outside that folder, on
 * which links and ".." are tried out. The comparison underneath, path_below, is tested apart from
 * the disk with plain text, so Windows paths can be checked on any platform.
 */
#include "settings/app_paths.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "support/temp_app_dir.h"

namespace {

// The application folder lies one level below a scratch folder, so "beside BASE_DIR" is in reach.
class AppPathsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The temporary folder may itself be reached through a link. Resolved paths come back
        // without links, so the expected ones must start from the canonical form too.
        root_ = QDir(scratch_.path()).canonicalPath();
        ASSERT_TRUE(QDir().mkpath(root_ + "/app/www/sub"));
        ASSERT_TRUE(QDir().mkpath(root_ + "/elsewhere/target"));
        layout_ = std::make_unique<AppLayout>(root_ + "/app");
    }
    const AppLayout& layout() const { return *layout_; }
    QString base() const { return layout_->BASE_DIR; }

    QTemporaryDir scratch_;
    QString root_;
    // Built in SetUp because its path depends on root_, which is not known at construction.
    std::unique_ptr<AppLayout> layout_;
};

TEST_F(AppPathsTest, ResolveGivesAbsolutePaths) {
    // "missing/a/../b" shows that folders need not exist: the part that is not on disk is worked
    // out from the text alone. "../x" shows that leaving BASE_DIR is allowed here.
    const std::pair<QString, QString> cases[] = {
        {"", base()},
        {".", base()},
        {"www", base() + "/www"},
        {"www/sub/", base() + "/www/sub"},
        {"./www/./sub/..", base() + "/www"},
        {"../x", root_ + "/x"},
        {"missing/a/../b", base() + "/missing/b"},
        // Past the top: the root of the drive the folder is on (none here, "C:" on Windows).
        {"../../../../../../../../x", root_.left(root_.indexOf(u'/')) + "/x"},
    };
    for (const auto& [stored, expected] : cases) {
        EXPECT_EQ(resolve_app_path(layout(), stored), expected) << stored.toStdString();
    }
}

TEST_F(AppPathsTest, AbsoluteInputComesBackUnchanged) {
    // The second path contains "..", "." and a final slash, and still none of it is tidied up:
    // absolute input skips the clean-up that relative input gets.
    for (const QString& path : {QString("/srv/www"), QString("/srv/../www/./x/"), root_ + "/app/www"}) {
        EXPECT_EQ(resolve_app_path(layout(), path), path);
    }
}

#ifndef Q_OS_WIN
// Left out on Windows, where QFile::link makes shortcut files, not symbolic links.
TEST_F(AppPathsTest, ResolveFollowsSymbolicLinks) {
    ASSERT_TRUE(QFile::link(root_ + "/elsewhere/target", base() + "/link"));
    EXPECT_EQ(resolve_app_path(layout(), "link"), root_ + "/elsewhere/target");
    // The link is followed as far as the path exists, and the missing rest is appended to its
    // target.
    EXPECT_EQ(resolve_app_path(layout(), "link/new/file"), root_ + "/elsewhere/target/new/file");
    // ".." after a link leads to the parent of its target, not back to BASE_DIR.
    EXPECT_EQ(resolve_app_path(layout(), "link/../z"), root_ + "/elsewhere/z");
}

TEST_F(AppPathsTest, MakeRelativeSeesThroughSymbolicLinks) {
    ASSERT_TRUE(QFile::link(base() + "/www", root_ + "/shortcut"));
    ASSERT_TRUE(QFile::link(root_ + "/elsewhere", base() + "/out"));
    // The path lies outside BASE_DIR by its text but inside by its target, so it is stored
    // relative; the next line is the reverse case and stays absolute.
    EXPECT_EQ(make_relative_to_app(layout(), root_ + "/shortcut/sub"), "www/sub");
    EXPECT_EQ(make_relative_to_app(layout(), base() + "/out/target"), root_ + "/elsewhere/target");

    // A BASE_DIR reached through a link is the same folder.
    ASSERT_TRUE(QFile::link(base(), root_ + "/app-link"));
    // The layout is given the link while the path below uses the real folder, so both sides must
    // be resolved before they are compared.
    const AppLayout linked(root_ + "/app-link");
    EXPECT_EQ(make_relative_to_app(linked, base() + "/www"), "www");
    EXPECT_EQ(resolve_app_path(linked, "www"), base() + "/www");
}
#endif

TEST_F(AppPathsTest, MakeRelativeStoresInsidePathsRelative) {
    // "/www/../../elsewhere" goes from www to BASE_DIR, then to root_, and so ends outside and
    // stays absolute. "app-other" merely begins with the same letters as "app" and must not count
    // as inside.
    const std::pair<QString, QString> cases[] = {
        {base(), "."},
        {base() + "/", "."},
        {base() + "/www", "www"},
        {base() + "/www/sub", QDir::toNativeSeparators("www/sub")},
        {base() + "/not/there/yet", QDir::toNativeSeparators("not/there/yet")},
        {base() + "/www/../www/./sub", QDir::toNativeSeparators("www/sub")},
        {base() + "/www/../../elsewhere", QDir::toNativeSeparators(root_ + "/elsewhere")},
        {root_ + "/app-other/x", QDir::toNativeSeparators(root_ + "/app-other/x")},
        {root_, QDir::toNativeSeparators(root_)},
    };
    for (const auto& [path, expected] : cases) {
        EXPECT_EQ(make_relative_to_app(layout(), path), expected) << path.toStdString();
    }
}

TEST_F(AppPathsTest, MakeRelativeTakesRelativeInputFromTheWorkingDirectory) {
    // The working directory belongs to the whole process, so it is put back before the results are
    // judged, leaving later tests unaffected.
    const QString saved = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(base() + "/www"));
    const QString inside = make_relative_to_app(layout(), "sub");
    // From BASE_DIR/www, two steps up lead to root_, so this names root_/elsewhere.
    const QString outside = make_relative_to_app(layout(), "../../elsewhere");
    const QString here = make_relative_to_app(layout(), "");
    QDir::setCurrent(saved);
    EXPECT_EQ(inside, QDir::toNativeSeparators("www/sub"));
    EXPECT_EQ(outside, QDir::toNativeSeparators(root_ + "/elsewhere"));
    EXPECT_EQ(here, "www");
}

TEST_F(AppPathsTest, StoredPathResolvesBackToTheSameFolder) {
    const QString stored = make_relative_to_app(layout(), base() + "/www/sub");
    // Stored paths use the platform's separators, hence the conversion before they are resolved.
    EXPECT_EQ(resolve_app_path(layout(), QDir::fromNativeSeparators(stored)), base() + "/www/sub");
}

// The case rule is passed in, not taken from the platform, so one run covers both kinds of file
// system.
TEST(PathBelowTest, InsideTestOnResolvedPaths) {
    struct Case {
        const char* base;
        const char* path;
        Qt::CaseSensitivity cs;
        // No value means outside the base; "." means the base itself.
        std::optional<QString> expected;
    };
    // "/opt/apps/x" guards against a bare prefix comparison, and "C:/" and "/" are bases that
    // already end in a slash. When case is ignored, the result keeps the spelling of the path, not
    // of the base: "WWW/Shop".
    const Case cases[] = {
        {"/opt/app", "/opt/app", Qt::CaseSensitive, "."},
        {"/opt/app", "/opt/app/www/x", Qt::CaseSensitive, "www/x"},
        {"/opt/app", "/opt/apps/x", Qt::CaseSensitive, std::nullopt},
        {"/opt/app", "/opt/App/www", Qt::CaseSensitive, std::nullopt},
        {"/opt/app", "/opt", Qt::CaseSensitive, std::nullopt},
        {"C:/Server/App", "c:/server/app/WWW/Shop", Qt::CaseInsensitive, "WWW/Shop"},
        {"C:/Server/App", "C:/SERVER/APP", Qt::CaseInsensitive, "."},
        {"C:/Server/App", "D:/Server/App/www", Qt::CaseInsensitive, std::nullopt},
        {"C:/", "C:/www", Qt::CaseInsensitive, "www"},
        {"/", "/srv", Qt::CaseSensitive, "srv"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(path_below(c.base, c.path, c.cs), c.expected) << c.base << " " << c.path;
    }
}

}  // namespace
