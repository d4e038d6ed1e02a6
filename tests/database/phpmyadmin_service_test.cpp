#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <QHostAddress>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include "database/phpmyadmin_service.h"
#include "platform/timestamps.h"
#include "support/manual_scheduler.h"
#include "support/recording_ui.h"
#include "support/temp_app_dir.h"
#include "support/test_files.h"

namespace {

// Creates the parent folders first, because QFile does not. WriteOnly truncates, so an existing
// file is replaced as a whole. ASSERT_TRUE needs a void function and leaves only this helper:
// after a failed open the calling test is marked failed but runs on.
void write(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// Inside a PHP single-quoted string only the quote and the backslash need a backslash in front;
// everything else stays as it is.
TEST(PhpMyAdminConfig, SingleQuotedContents) {
    EXPECT_EQ(php_single_quoted(QStringLiteral("plain")), QStringLiteral("plain"));
    EXPECT_EQ(php_single_quoted(QStringLiteral("o'neil")), QStringLiteral("o\\'neil"));
    EXPECT_EQ(php_single_quoted(QStringLiteral("a\\b")), QStringLiteral("a\\\\b"));
    // The two characters \' must become the four characters \\\'. If only the quote were escaped,
    // the result \\' would read as one backslash followed by the end of the string.
    EXPECT_EQ(php_single_quoted(QStringLiteral("\\'")), QStringLiteral("\\\\\\'"));
}

// The secret is 64 hex digits, so it is written as a hex2bin call that yields 32 raw bytes. The
// whole text is compared, so a changed line, order or blank line in the config fails here.
TEST(PhpMyAdminConfig, TextWithAHexSecretHandsOverItsBytes) {
    const QString secret = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
    EXPECT_EQ(phpmyadmin_config_text(secret, QStringLiteral("127.0.0.1"), 3306),
              with_line_ends(QStringLiteral("<?php\n"
                                            "$cfg['blowfish_secret'] = hex2bin('%1');\n"
                                            "\n"
                                            "$i = 1;\n"
                                            "$cfg['Servers'][$i]['auth_type'] = 'cookie';\n"
                                            "$cfg['Servers'][$i]['host'] = '127.0.0.1';\n"
                                            "$cfg['Servers'][$i]['port'] = '3306';\n"
                                            "$cfg['Servers'][$i]['connect_type'] = 'tcp';\n"
                                            "$cfg['Servers'][$i]['AllowNoPassword'] = false;\n")
                                 .arg(secret)));
}

// A secret that is not hex is written as a quoted string instead of through hex2bin. The host
// shows both escapes together: db\'host comes out as db\\\'host.
TEST(PhpMyAdminConfig, OtherSecretsAndHostsAreEscaped) {
    const QString text =
        phpmyadmin_config_text(QStringLiteral("my 'own' secret"), QStringLiteral("db\\'host"), 3310);
    EXPECT_TRUE(text.contains(QStringLiteral("$cfg['blowfish_secret'] = 'my \\'own\\' secret';")));
    EXPECT_TRUE(text.contains(QStringLiteral("$cfg['Servers'][$i]['host'] = 'db\\\\\\'host';")));
    EXPECT_TRUE(text.contains(QStringLiteral("$cfg['Servers'][$i]['port'] = '3310';")));
}

TEST(PhpMyAdminConfig, BrowserUrl) {
    DbSettings settings;
    settings.phpmyadmin_port = 8091;
    EXPECT_EQ(phpmyadmin_browser_url(settings), QStringLiteral("http://127.0.0.1:8091"));
    settings.phpmyadmin_host = QStringLiteral("0.0.0.0");
    EXPECT_EQ(phpmyadmin_browser_url(settings), QStringLiteral("http://127.0.0.1:8091"));
    settings.phpmyadmin_host = QStringLiteral("192.168.1.20");
    EXPECT_EQ(phpmyadmin_browser_url(settings), QStringLiteral("http://192.168.1.20:8091"));
}

// Shared setup for the service tests. Tests change settings after the service has been built and
// expect the next call to follow them, so the service has to work on this very object and not on a
// copy.
class PhpMyAdminServiceLogic : public ::testing::Test {
  protected:
    PhpMyAdminServiceLogic() : service(app.layout(), settings, ui, opener, scheduler) {}

    // A single index.php is enough for the folder to be recognised as phpMyAdmin; the bare folder
    // is refused, as MissingFolderOrIndex shows.
    void install_phpmyadmin() {
        write(app.layout().PHPMYADMIN_DIR + QStringLiteral("/index.php"), "<?php\n");
    }

    // The order of declaration matters: members are built from top to bottom and destroyed in
    // reverse, so everything handed to the service exists before it and outlives it.
    TempAppDir app;
    DbSettings settings;
    RecordingUi ui;
    RecordingUrlOpener opener;
    ManualScheduler scheduler;
    PhpMyAdminService service;
};

TEST_F(PhpMyAdminServiceLogic, MissingFolderOrIndex) {
    const QString folder = QDir::toNativeSeparators(app.layout().PHPMYADMIN_DIR);
    OpResult result = service.ensure_phpmyadmin_config();
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, QStringLiteral("phpMyAdmin-Ordner fehlt:\n") + folder);
    // Now the folder exists but is empty, which moves the check on to its second message.
    QDir().mkpath(app.layout().PHPMYADMIN_DIR);
    result = service.ensure_phpmyadmin_config();
    EXPECT_EQ(result.message, QStringLiteral("phpMyAdmin wurde im Ordner nicht erkannt:\n") + folder);
    // Neither refusal may leave a secret behind; one is created only once phpMyAdmin is really
    // there.
    EXPECT_FALSE(QFileInfo::exists(service.secret_path()));
}

TEST_F(PhpMyAdminServiceLogic, NewSecretIsCreatedOnceAndReused) {
    install_phpmyadmin();
    settings.database_port = 3317;
    ASSERT_TRUE(service.ensure_phpmyadmin_config().ok);
    const QByteArray secret = read_all(service.secret_path());
    // A new secret is exactly 64 lowercase hex digits with no line end, the form that the config
    // text passes to hex2bin.
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(QString::fromLatin1(secret)).hasMatch())
        << secret.toStdString();
    EXPECT_EQ(
        read_all(app.layout().PHPMYADMIN_CONFIG),
        phpmyadmin_config_text(QString::fromLatin1(secret), QStringLiteral("127.0.0.1"), 3317).toUtf8());
#ifndef Q_OS_WIN
    // Both files contain the secret, so neither group nor others may read them. The check covers
    // Unix mode bits only, hence the exclusion of Windows.
    for (const QString& path : {service.secret_path(), app.layout().PHPMYADMIN_CONFIG}) {
        EXPECT_EQ(QFileInfo(path).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
                  QFileDevice::Permissions())
            << path.toStdString();
    }
#endif

    // Changes by hand do not survive; the secret stays.
    write(app.layout().PHPMYADMIN_CONFIG, "<?php // edited\n");
    // The second call rebuilds the config from the settings and the stored secret. A fresh secret
    // here would make the comparison with the first one fail.
    ASSERT_TRUE(service.ensure_phpmyadmin_config().ok);
    EXPECT_EQ(read_all(service.secret_path()), secret);
    EXPECT_EQ(
        read_all(app.layout().PHPMYADMIN_CONFIG),
        phpmyadmin_config_text(QString::fromLatin1(secret), QStringLiteral("127.0.0.1"), 3317).toUtf8());
}

TEST_F(PhpMyAdminServiceLogic, ExistingSecretIsUsedTrimmedAndLeftAsItIs) {
    install_phpmyadmin();
    // Blanks in front and a CRLF behind, as a hand-edited file might have. Trimmed, it is 64 hex
    // digits and so goes through hex2bin, while the file itself keeps every byte.
    const QByteArray stored = "  fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210\r\n";
    write(service.secret_path(), stored);
    ASSERT_TRUE(service.ensure_phpmyadmin_config().ok);
    EXPECT_EQ(read_all(service.secret_path()), stored);
    EXPECT_TRUE(
        read_all(app.layout().PHPMYADMIN_CONFIG)
            .contains("$cfg['blowfish_secret'] = "
                      "hex2bin('fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210');"));
}

TEST_F(PhpMyAdminServiceLogic, DatabaseHostWithAControlCharacterIsNotWritten) {
    install_phpmyadmin();
    // The NUL sits between a normal address and text that would close the PHP string. The host has
    // to be refused as a whole, not cut off or escaped, and before any config file is created.
    settings.database_host = QStringLiteral("127.0.0.1") + QChar(0) + QStringLiteral("';phpinfo();//");
    const OpResult result = service.ensure_phpmyadmin_config();
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.message.contains(QStringLiteral("Steuerzeichen"))) << result.message.toStdString();
    EXPECT_FALSE(QFileInfo::exists(app.layout().PHPMYADMIN_CONFIG));
}

TEST_F(PhpMyAdminServiceLogic, DatabaseHostWithQuoteStaysValidPhp) {
    install_phpmyadmin();
    // The host is it's\here; in the config it must read it\'s\\here. The C++ literals double each
    // backslash once more.
    settings.database_host = QStringLiteral("it's\\here");
    ASSERT_TRUE(service.ensure_phpmyadmin_config().ok);
    EXPECT_TRUE(
        read_all(app.layout().PHPMYADMIN_CONFIG).contains("$cfg['Servers'][$i]['host'] = 'it\\'s\\\\here';"));
}

TEST_F(PhpMyAdminServiceLogic, DisabledServiceInformsUnlessSilentAndOpensNothing) {
    settings.phpmyadmin_enabled = false;
    // The argument true asks for a silent start: it still returns false, but shows no box.
    // open_phpmyadmin below is not silent and does explain itself.
    EXPECT_FALSE(service.start_phpmyadmin(true));
    EXPECT_TRUE(ui.boxes.isEmpty());
    service.open_phpmyadmin();
    ASSERT_EQ(ui.boxes.size(), 1);
    EXPECT_EQ(ui.boxes[0].kind, QStringLiteral("info"));
    EXPECT_EQ(ui.boxes[0].title, QStringLiteral("phpMyAdmin"));
    EXPECT_EQ(ui.boxes[0].text, QStringLiteral("phpMyAdmin ist deaktiviert."));
    // Runs the event loop for a moment, so that a browser call made with a delay would be recorded
    // before the check.
    QTest::qWait(450);
    EXPECT_TRUE(opener.urls.isEmpty());
}

// Walks through the checks in their order, each step removing the obstacle that stopped the one
// before. The boxes pile up in the same list, so each new failure is read at the next index.
TEST_F(PhpMyAdminServiceLogic, StartFailuresBeforeAnyProcess) {
    // PHP missing.
    EXPECT_FALSE(service.start_phpmyadmin(true));
    EXPECT_TRUE(ui.boxes.isEmpty());
    EXPECT_FALSE(service.start_phpmyadmin());
    ASSERT_EQ(ui.boxes.size(), 1);
    EXPECT_EQ(ui.boxes[0].title, QStringLiteral("PHP fehlt"));
    EXPECT_EQ(ui.boxes[0].text,
              QStringLiteral("php%1 fehlt:\n%2")
                  .arg(QLatin1String(EXE_SUFFIX), QDir::toNativeSeparators(app.layout().PHP_EXE)));

    // phpMyAdmin folder missing.
    write(app.layout().PHP_EXE, "");
    // An empty file is enough to get past the check for PHP, since nothing has tried to run it
    // yet.
    EXPECT_FALSE(service.start_phpmyadmin());
    ASSERT_EQ(ui.boxes.size(), 2);
    EXPECT_EQ(ui.boxes[1].title, QStringLiteral("phpMyAdmin"));
    EXPECT_TRUE(ui.boxes[1].text.startsWith(QStringLiteral("phpMyAdmin-Ordner fehlt:\n")));

    // A host without an address.
    install_phpmyadmin();
    // The top-level domain .invalid is reserved and never resolves, so the lookup fails on any
    // network.
    settings.phpmyadmin_host = QStringLiteral("host.invalid");
    EXPECT_FALSE(service.start_phpmyadmin());
    ASSERT_EQ(ui.boxes.size(), 3);
    EXPECT_EQ(ui.boxes[2].title, QStringLiteral("phpMyAdmin Start fehlgeschlagen"));
    EXPECT_FALSE(service.is_running());
    // All three failures come before the log is opened, so no log file may exist.
    EXPECT_FALSE(QFileInfo::exists(service.log_path()));
    EXPECT_TRUE(ui.status_history.isEmpty());
}

TEST_F(PhpMyAdminServiceLogic, UnwritableLogOrUnstartablePhpFailsTheStart) {
    write(app.layout().PHP_EXE, "");  // not executable
    install_phpmyadmin();
    settings.phpmyadmin_port = 1;
    // A folder in the log's place makes opening the log for writing fail, whatever rights the test
    // runs with.
    QDir().mkpath(service.log_path());
    EXPECT_FALSE(service.start_phpmyadmin(true));
    EXPECT_TRUE(ui.boxes.isEmpty());
    EXPECT_FALSE(service.start_phpmyadmin());
    // With the folder gone the log can be opened, and the next start gets as far as launching PHP,
    // which fails because the file is empty and not executable. Three starts give two boxes, as
    // the first one was silent.
    QDir().rmdir(service.log_path());
    EXPECT_FALSE(service.start_phpmyadmin());
    ASSERT_EQ(ui.boxes.size(), 2);
    EXPECT_EQ(ui.boxes[0].title, QStringLiteral("phpMyAdmin Start fehlgeschlagen"));
    EXPECT_TRUE(ui.boxes[0].text.contains(QStringLiteral("phpmyadmin.log")))
        << ui.boxes[0].text.toStdString();
    EXPECT_EQ(ui.boxes[1].title, QStringLiteral("phpMyAdmin Start fehlgeschlagen"));
    EXPECT_TRUE(ui.boxes[1].text.contains(QDir::toNativeSeparators(app.layout().PHP_EXE)))
        << ui.boxes[1].text.toStdString();
    EXPECT_FALSE(service.is_running());
    EXPECT_TRUE(ui.status_history.isEmpty());
}

#ifndef Q_OS_WIN
// A shell script where PHP belongs, and phpMyAdmin's folder: the start launches the script.
class PhpMyAdminFakePhp : public PhpMyAdminServiceLogic {
  protected:
    // The #! line and the owner's execute bit together let the system launch the file directly.
    // The port is chosen here too, so port() is meaningful only after this call.
    void place_php(const QByteArray& script) {
        write(app.layout().PHP_EXE, "#!/bin/sh\n" + script);
        QFile::setPermissions(app.layout().PHP_EXE,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        install_phpmyadmin();
        settings.phpmyadmin_port = free_port();
    }

    // Port 0 lets the system pick an unused port. The probe closes when it goes out of scope,
    // which frees the port again for the service.
    static int free_port() {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        return probe.serverPort();
    }

    QString port() const { return QString::number(settings.phpmyadmin_port); }
};

TEST_F(PhpMyAdminFakePhp, WebServerEndingBeforeItAcceptsFailsTheStartWithItsMessage) {
    // The script complains on stderr and exits at once, as PHP does when the port is taken. The
    // box must quote that output and end with the path of the log.
    place_php("echo \"Failed to listen on 127.0.0.1 (reason: Address already in use)\" >&2\nexit 1\n");
    // Attached before the start, so that the change to "wird gestartet" is counted along with the
    // later change to the failure.
    QSignalSpy changes(&service, &PhpMyAdminService::state_changed);
    service.open_phpmyadmin();
    // open_phpmyadmin returns before the outcome is known; the exit of the script is noticed only
    // once qWaitFor runs the event loop.
    EXPECT_EQ(service.status_text(), QStringLiteral("phpMyAdmin wird auf Port %1 gestartet...").arg(port()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ui.boxes.isEmpty(); }, 10000));
    ASSERT_EQ(ui.boxes.size(), 1);
    EXPECT_EQ(ui.boxes[0].kind, QStringLiteral("error"));
    EXPECT_EQ(ui.boxes[0].title, QStringLiteral("phpMyAdmin Start fehlgeschlagen"));
    EXPECT_TRUE(
        ui.boxes[0].text.startsWith(QStringLiteral("phpMyAdmin wurde direkt nach dem Start beendet.")));
    EXPECT_TRUE(ui.boxes[0].text.contains(QStringLiteral("Failed to listen on 127.0.0.1")))
        << ui.boxes[0].text.toStdString();
    EXPECT_TRUE(ui.boxes[0].text.endsWith(QDir::toNativeSeparators(service.log_path())));
    EXPECT_FALSE(service.is_running());
    EXPECT_TRUE(service.status_text().startsWith(QStringLiteral(
        "phpMyAdmin: Start fehlgeschlagen \u2013 phpMyAdmin wurde direkt nach dem Start beendet.")))
        << service.status_text().toStdString();
    EXPECT_GE(changes.count(), 2);
    EXPECT_TRUE(ui.status_history.isEmpty());
    // The browser was asked for before the start failed. The wait shows that the request is
    // dropped, not carried out late.
    QTest::qWait(450);
    EXPECT_TRUE(opener.urls.isEmpty());

    // The autostart's start shows no box; the row still names the failure.
    ui.boxes.clear();
    // True means only that the process was launched; its failure shows up later in the status
    // text.
    ASSERT_TRUE(service.start_phpmyadmin(true));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !service.is_running(); }, 10000));
    // The text is waited for separately, since the process may count as ended before the reason
    // has been put into the row.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return service.status_text().contains(QStringLiteral("fehlgeschlagen")); }, 10000));
    EXPECT_TRUE(ui.boxes.isEmpty());
}

TEST_F(PhpMyAdminFakePhp, StartStillBusyAtTheBoundCountsAndTheButtonsSayWhatIs) {
    // exec replaces the shell with sleep, so stopping the process ends sleep itself and leaves no
    // child behind. It never opens the port, so the start cannot finish by a connection.
    place_php("exec sleep 30\n");
    ASSERT_TRUE(service.start_phpmyadmin());
    service.open_phpmyadmin();
    EXPECT_TRUE(opener.urls.isEmpty()) << "the browser waits for the start";
    // Fires the timer that bounds the wait by hand instead of letting real time pass. A process
    // still alive at that point counts as started, and the browser request held back until now is
    // carried out once.
    ASSERT_TRUE(scheduler.fire(QStringLiteral("phpmyadmin_start_wait")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ui.status.isEmpty(); }, 5000));
    EXPECT_EQ(ui.status, QStringLiteral("phpMyAdmin wurde auf Port %1 gestartet.").arg(port()));
    EXPECT_EQ(opener.urls, QStringList{QStringLiteral("http://127.0.0.1:%1").arg(port())});
    // The marker %1 occurs twice, and one arg() call fills both places with the port.
    EXPECT_EQ(service.status_text(),
              QStringLiteral("phpMyAdmin läuft auf Port %1 \u2013 http://127.0.0.1:%1").arg(port()));

    // A second start is no error: it is answered in the status line, without a box.
    service.start_phpmyadmin_from_button();
    EXPECT_EQ(ui.status, QStringLiteral("phpMyAdmin läuft bereits auf Port %1.").arg(port()));
    EXPECT_TRUE(ui.boxes.isEmpty());

    service.stop_phpmyadmin();
    EXPECT_FALSE(service.is_running());
    EXPECT_EQ(service.status_text(), QStringLiteral("phpMyAdmin: gestoppt \u2013 Port %1").arg(port()));
    // No call to the service is needed in between: the status text follows the current settings.
    settings.phpmyadmin_enabled = false;
    EXPECT_EQ(service.status_text(), QStringLiteral("phpMyAdmin: deaktiviert"));
}
#endif

}  // namespace
