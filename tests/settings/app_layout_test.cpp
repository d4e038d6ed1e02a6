/*
 * Checks how the working folders are created at the start, on real temporary folders. One test
 * covers the good case including a repeated call, the other puts an obstacle in the way and
 * examines the error and what was left undone.
 */
#include "settings/app_layout.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "platform/app_error.h"
#include "support/qstring_printer.h"

namespace {

TEST(WorkingFoldersTest, CreatedWithTheirParentsAndExistingOnesAreNoError) {
    QTemporaryDir scratch;
    const AppLayout layout(scratch.path() + "/app");

    ASSERT_NO_THROW(create_working_folders(layout));
    // The second call finds the folders in place, as a later program start would.
    ASSERT_NO_THROW(create_working_folders(layout));

    for (const QString& dir : {layout.LOG_DIR, layout.DB_LOG_DIR, layout.IMPORT_DIR, layout.VPN_DIR}) {
        EXPECT_TRUE(QFileInfo(dir).isDir()) << dir.toStdString();
    }
}

TEST(WorkingFoldersTest, FailureNamesTheFolderAndTheSystemsReason) {
    QTemporaryDir scratch;
    const AppLayout layout(scratch.path());
    // A plain file with the folder's name makes creation fail whatever the user's rights are;
    // removed write permission would not stop root.
    QFile blocker(layout.LOG_DIR);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    try {
        create_working_folders(layout);
        FAIL() << "a file in place of the log folder must stop the start";
    } catch (const AppError& error) {
        const QString expected_start = QStringLiteral("Der Ordner %1 konnte nicht angelegt werden: ")
                                           .arg(QDir::toNativeSeparators(layout.LOG_DIR));
        EXPECT_TRUE(error.message().startsWith(expected_start)) << error.message().toStdString();
        // Longer than the fixed beginning means that something follows the colon. The text itself
        // depends on the system, so it is not compared.
        EXPECT_GT(error.message().size(), expected_start.size()) << "the system's reason is missing";
    }
    // Holds because the log folder is made before the database log folder and the first failure
    // ends the work.
    EXPECT_FALSE(QFileInfo::exists(layout.DB_LOG_DIR)) << "folders after the failing one are not created";
}

}  // namespace
