/*
 * Runs tokens through protect_token and unprotect_token with a key folder inside a temporary
 * directory. The two differ on failure: protecting throws when the key file is damaged, while
 * unprotecting hands back what it was given. The tests of the key file, its permissions and its
 * default folder are built only outside Windows.
 */
#include "settings/token_protection.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "platform/app_error.h"

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

namespace {

// Each test gets a new fixture and so a new temporary directory, removed afterwards. The key
// folder lies two levels below it and does not exist at first.
class TokenProtectionTest : public ::testing::Test {
  protected:
    QString key_folder() const { return home_.path() + "/config/veltrane-appserver"; }
    QString key_file() const { return key_folder() + "/token.key"; }

    QTemporaryDir home_;
};

TEST_F(TokenProtectionTest, RoundTrip) {
    for (const QString& token : {QString("abc"), QString("Gr\u00fc\u00dfe \u20ac 100%"), QString(500, 'x')}) {
        const QString stored = protect_token(token, key_folder());
        EXPECT_NE(stored, token);
        EXPECT_FALSE(stored.contains('\n'));
        EXPECT_EQ(unprotect_token(stored, key_folder()), token);
    }
}

TEST_F(TokenProtectionTest, EachProtectionLooksDifferent) {
    // Equal tokens give different stored texts, so stored values cannot be compared to find out
    // whether a token changed.
    EXPECT_NE(protect_token("same", key_folder()), protect_token("same", key_folder()));
}

TEST_F(TokenProtectionTest, EmptyTokenStaysEmpty) {
    EXPECT_EQ(protect_token("", key_folder()), "");
    EXPECT_EQ(unprotect_token("", key_folder()), "");
    EXPECT_FALSE(QFile::exists(key_file())) << "no key is needed for an empty token";
}

TEST_F(TokenProtectionTest, ValuesThatDoNotUnprotectAreTakenAsPlainTokens) {
    // With a key in place, the values below are turned down for their own content and not because
    // the key is missing.
    protect_token("create the key", key_folder());
#ifndef Q_OS_WIN
    // Another user's key; on Windows the key is the account's own and no other can be made here.
    QTemporaryDir other_user;
    const QString foreign = protect_token("foreign", other_user.path() + "/veltrane-appserver");
#endif
    const QString tampered = [&] {
        QString sealed = protect_token("tampered", key_folder());
        // Base64 padding fills at most the last two characters, so the third from the end carries
        // data. Swapping it for A or B keeps the text decodable, and the change has to be noticed
        // when unsealing.
        sealed[sealed.size() - 3] = sealed[sealed.size() - 3] == 'A' ? 'B' : 'A';
        return sealed;
    }();
    QStringList values = {"plain-token", "sodium:", "sodium:not base64!", "sodium:AAAA", "dpapi:AAAA",
                          "SODIUM:AAAA", tampered};
#ifndef Q_OS_WIN
    values << foreign;
#endif
    for (const QString& value : values) {
        EXPECT_EQ(unprotect_token(value, key_folder()), value) << value.toStdString();
    }
}

#ifndef Q_OS_WIN
TEST_F(TokenProtectionTest, KeyIsCreatedOnFirstProtectionOnlyAndPrivate) {
    EXPECT_EQ(unprotect_token("sodium:AAAA", key_folder()), "sodium:AAAA");
    EXPECT_FALSE(QFileInfo::exists(key_folder())) << "reading never creates a key";

    const QString stored = protect_token("t", key_folder());
    EXPECT_TRUE(stored.startsWith("sodium:"));
    struct stat file_status {};
    ASSERT_EQ(stat(QFile::encodeName(key_file()).constData(), &file_status), 0);
    // st_mode also holds the file type; the mask leaves the permission bits.
    EXPECT_EQ(file_status.st_mode & 0777, 0600u);
    EXPECT_EQ(file_status.st_size, 32);
    struct stat folder_status {};
    ASSERT_EQ(stat(QFile::encodeName(key_folder()).constData(), &folder_status), 0);
    EXPECT_EQ(folder_status.st_mode & 0777, 0700u);

    QFile key(key_file());
    ASSERT_TRUE(key.open(QIODevice::ReadOnly));
    const QByteArray first_key = key.readAll();
    key.close();
    protect_token("again", key_folder());
    ASSERT_TRUE(key.open(QIODevice::ReadOnly));
    EXPECT_EQ(key.readAll(), first_key) << "the key is made once and then kept";
    // Hidden files are listed too, so a leftover temporary file with a leading dot would show up.
    EXPECT_EQ(QDir(key_folder()).entryList(QDir::Files | QDir::Hidden), QStringList{"token.key"});
}

TEST_F(TokenProtectionTest, DamagedKeyFileIsNeitherUsedNorReplaced) {
    ASSERT_TRUE(QDir().mkpath(key_folder()));
    QFile key(key_file());
    ASSERT_TRUE(key.open(QIODevice::WriteOnly));
    // One byte more than the 32 of a newly made key. Replacing such a file would make tokens
    // sealed with the earlier key unreadable, so its size is checked again at the end.
    key.write(QByteArray(33, 'k'));
    key.close();

    EXPECT_THROW(protect_token("t", key_folder()), AppError);
    EXPECT_EQ(unprotect_token("sodium:AAAA", key_folder()), "sodium:AAAA");
    EXPECT_EQ(QFileInfo(key_file()).size(), 33);
}

TEST_F(TokenProtectionTest, DefaultKeyFolderFollowsXdgConfigHome) {
    // A null result means the variable was not set, as opposed to set but empty, and decides below
    // between unsetting and restoring it. The environment and Qt's test mode belong to the whole
    // process, so both are put back before the result is checked.
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home_.path()));
    // The test binaries run in Qt's test mode, which redirects the per-user folders; look at the real rule.
    QStandardPaths::setTestModeEnabled(false);
    const QString folder = default_token_key_folder();
    QStandardPaths::setTestModeEnabled(true);
    if (saved.isNull()) {
        qunsetenv("XDG_CONFIG_HOME");
    } else {
        qputenv("XDG_CONFIG_HOME", saved);
    }
    EXPECT_EQ(folder, home_.path() + "/veltrane-appserver");
}
#endif

}  // namespace
