/*
 * Runs the phpMyAdmin service with a real web server, in two tests with a real MariaDB server as
 * well, and talks to it over HTTP as a browser would. The base fixture supplies the app folder,
 * settings, recorded UI and database server; this one adds the web server on a free port. A login
 * carries the cookies and hidden fields of the login page into the posted form, and the home page
 * then shows whether it worked. Timers are real, so the waits keep the event loop running for
 * status texts and the delayed opening of the browser.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QTest>
#include <map>
#include <string>

#ifndef Q_OS_WIN
#include <signal.h>
#endif

#include "database/admin_sql.h"
#include "database/phpmyadmin_service.h"
#include "database/real_database_fixture.h"
#include "database/root_password_form.h"
#include "settings/port_probe.h"
#include "support/test_files.h"
#include "support/this_process.h"

namespace {

// A browser's memory of cookies, enough for phpMyAdmin's login.
class CookieJar {
  public:
    // Keeps what stands before the first semicolon and drops attributes such as the path: a=b=c;
    // path=/ is stored as name a with value b=c. A later cookie of the same name replaces the
    // earlier one. The response must hold an answer, which the callers check first.
    void take(const httplib::Result& response) {
        for (const auto& [name, value] : response->headers) {
            if (name == "Set-Cookie") {
                const std::string pair = value.substr(0, value.find(';'));
                const size_t equals = pair.find('=');
                cookies_[pair.substr(0, equals)] = pair.substr(equals + 1);
            }
        }
    }
    httplib::Headers headers() const {
        // The pairs go into one header, such as a=1; b=2, in order of name because the map is
        // sorted.
        std::string line;
        for (const auto& [name, value] : cookies_) {
            line += (line.empty() ? "" : "; ") + name + "=" + value;
        }
        return {{"Cookie", line}};
    }

  private:
    std::map<std::string, std::string> cookies_;
};

std::string hidden_value(const std::string& page, const std::string& name) {
    // Expects the value right behind the name: name="token" value="abc" gives abc. Without a match
    // the result is an empty string. The name goes into the pattern as it is, so it must be free
    // of regex characters.
    const QRegularExpression field(
        QStringLiteral("name=\"%1\" value=\"([^\"]*)\"").arg(QString::fromStdString(name)));
    return field.match(QString::fromStdString(page)).captured(1).toStdString();
}

class PhpMyAdminReal : public RealDatabaseTest {
  protected:
    PhpMyAdminReal() : service(app.layout(), settings, ui, opener, qt_timer_scheduler()) {}

    void SetUp() override {
        RealDatabaseTest::SetUp();
        // Chosen after the service was built, so the service has to take the port from settings
        // when it starts.
        settings.phpmyadmin_port = free_tcp_port();
    }

    void TearDown() override {
        // The web server goes first, while the base fixture it works with is still up.
        service.stop_phpmyadmin();
        RealDatabaseTest::TearDown();
    }

    // php -S listens a moment after its start.
    httplib::Result get(const std::string& path, const httplib::Headers& headers = {}) {
        httplib::Client client("127.0.0.1", settings.phpmyadmin_port);
        client.set_read_timeout(30);
        httplib::Result response = client.Get(path, headers);
        // Retries when no answer came at all; a reply with an error status is returned as it is.
        // 50 retries 100 ms apart give about 5 s when connections are refused at once, and qWait
        // runs the event loop meanwhile. The result may still be empty, so callers test it.
        for (int attempt = 0; !response && attempt < 50; ++attempt) {
            QTest::qWait(100);
            response = client.Get(path, headers);
        }
        return response;
    }

    // The browser's login with the login page's form; true when the home page then shows a logged-in user.
    bool logs_in(const std::string& user, const std::string& password) {
        // One jar for the whole login: the token belongs to the session named in the cookies, so
        // the page, the post and the home page have to share them.
        CookieJar jar;
        const httplib::Result login_page = get("/");
        if (!login_page) {
            return false;
        }
        jar.take(login_page);
        httplib::Client client("127.0.0.1", settings.phpmyadmin_port);
        client.set_read_timeout(30);
        const httplib::Params form = {{"route", "/"},
                                      {"token", hidden_value(login_page->body, "token")},
                                      {"set_session", hidden_value(login_page->body, "set_session")},
                                      {"pma_username", user},
                                      {"pma_password", password},
                                      {"server", "1"}};
        const httplib::Result login = client.Post("/index.php?route=/", jar.headers(), form);
        if (!login) {
            return false;
        }
        // httplib does not follow redirects unless told to, so the cookies of the reply to the
        // post can be taken here before the home page is asked for.
        jar.take(login);
        const httplib::Result home = get("/index.php?route=/", jar.headers());
        // The status alone does not tell, since the login page answers with 200 too; the Log out
        // text is what marks a logged-in user.
        return home && home->status == 200 && home->body.find("Log out") != std::string::npos;
    }

    RecordingUrlOpener opener;
    PhpMyAdminService service;
};

TEST_F(PhpMyAdminReal, LoginPageAndLoginWithoutCookieKeyWarning) {
    start_and_wait();
    // A separate account, as root still has an empty password and phpMyAdmin refuses that. The ä
    // checks that a password outside ASCII survives both the SQL and the posted form.
    const OpResult account = server.run_admin_sql(
        admin_sql_batch({create_account_statement(QStringLiteral("pma_gast"), QStringLiteral("localhost"),
                                                  QStringLiteral("Blick-ä1")),
                         QStringLiteral("GRANT SELECT ON mysql.* TO 'pma_gast'@'localhost';")}));
    ASSERT_TRUE(account.ok) << account.message.toStdString();

    ASSERT_TRUE(service.start_phpmyadmin());
    // The start counts once the web server accepts.
    const QString started =
        QStringLiteral("phpMyAdmin wurde auf Port %1 gestartet.").arg(settings.phpmyadmin_port);
    EXPECT_TRUE(QTest::qWaitFor([&] { return ui.status == started; }, 10000));
    // Repeats the wait's condition because a failed comparison prints the text that was there
    // instead.
    EXPECT_EQ(ui.status, started);
    CookieJar jar;
    const httplib::Result login_page = get("/");
    ASSERT_TRUE(login_page);
    EXPECT_EQ(login_page->status, 200);
    EXPECT_NE(login_page->body.find("name=\"pma_username\""), std::string::npos);
    jar.take(login_page);

    httplib::Client client("127.0.0.1", settings.phpmyadmin_port);
    client.set_read_timeout(30);
    const httplib::Params form = {{"route", "/"},
                                  {"token", hidden_value(login_page->body, "token")},
                                  {"set_session", hidden_value(login_page->body, "set_session")},
                                  {"pma_username", "pma_gast"},
                                  {"pma_password", "Blick-ä1"},
                                  {"server", "1"}};
    const httplib::Result login = client.Post("/index.php?route=/", jar.headers(), form);
    ASSERT_TRUE(login);
    EXPECT_EQ(login->status, 302) << login->body;
    jar.take(login);

    const httplib::Result home = get("/index.php?route=/", jar.headers());
    ASSERT_TRUE(home);
    EXPECT_EQ(home->status, 200);
    EXPECT_NE(home->body.find("Log out"), std::string::npos) << "not logged in";
    EXPECT_EQ(home->body.find("name=\"pma_username\""), std::string::npos);
    // phpMyAdmin warns on its home page about a missing or unfit cookie secret, so these two
    // checks test the written configuration from the outside.
    EXPECT_EQ(home->body.find("cookie encryption key"), std::string::npos);
    EXPECT_EQ(home->body.find("blowfish_secret"), std::string::npos);
}

// Whether a file of the folder holds text. The server's large table and redo files are left out: they
// hold what the server keeps, not what the manager wrote.
bool some_file_contains(const QString& folder, const QByteArray& text) {
    // Hidden files have to be asked for, as the iterator skips them otherwise.
    QDirIterator files(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        // The bound is 4194304 bytes. The size is tested first, so a larger file is not even
        // opened.
        if (file.size() < 4 * 1024 * 1024 && file.open(QIODevice::ReadOnly) &&
            file.readAll().contains(text)) {
            // Names the file here, because the caller's check sees just true or false.
            ADD_FAILURE() << file.fileName().toStdString();
            return true;
        }
    }
    return false;
}

TEST_F(PhpMyAdminReal, RootPasswordFromTheDialogLetsRootIntoPhpMyAdmin) {
    start_and_wait();
    // The probe after the start finds root without a password.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return server.root_password_state() == RootPasswordState::Empty; }, 10000));
    ASSERT_TRUE(service.start_phpmyadmin());
    // The configuration sets AllowNoPassword to false, so this fails although the database itself
    // would let root in.
    EXPECT_FALSE(logs_in("root", "")) << "phpMyAdmin refuses an empty password";

    // Holds a letter outside ASCII, a quote and a backslash, characters that break SQL or a form
    // when they are not escaped.
    const QString password = QStringLiteral("Wurzel-\u00e4'7\\x");
    const AdminSqlRunner run_sql = [&](const QString& sql, const QString& admin_password) {
        return server.run_admin_sql(sql, admin_password);
    };
    // The fields are the current password, the new one and its repetition. The first is wrong
    // here, as root has none yet.
    const FormOutcome wrong = submit_root_password({QStringLiteral("geraten"), password, password}, run_sql);
    EXPECT_EQ(wrong.kind, FormOutcome::Kind::RunFailed);
    EXPECT_EQ(wrong.text, QStringLiteral("Das aktuelle Root-Passwort ist falsch."));
    // An empty current password is right at this point; the same call further down is refused.
    const FormOutcome set = submit_root_password({QString(), password, password}, run_sql);
    ASSERT_EQ(set.kind, FormOutcome::Kind::Done) << set.text.toStdString();
    // The form knows nothing but the function it runs SQL with, so this call tells the server of
    // the new state.
    server.note_root_password_set();
    EXPECT_EQ(server.root_password_state(), RootPasswordState::Set);

    EXPECT_TRUE(logs_in("root", password.toStdString()));
    EXPECT_FALSE(logs_in("root", ""));
    // Every root account has it: no address keeps the empty password.
    for (const char* host : {"127.0.0.1", "localhost"}) {
        ToolRun run;
        run.program = app.layout().MARIADB_CLIENT_EXE;
        // --protocol=tcp matters for localhost, which the client would otherwise reach through the
        // Unix socket. No password option is given, so the login has to fail.
        run.arguments = {QStringLiteral("--no-defaults"),
                         QStringLiteral("--protocol=tcp"),
                         QStringLiteral("-h"),
                         QString::fromLatin1(host),
                         QStringLiteral("-P"),
                         QString::number(settings.database_port),
                         QStringLiteral("-u"),
                         QStringLiteral("root")};
        run.standard_input = "SELECT 1;\n";
        EXPECT_NE(run_tool(run).exit_code, 0) << host;
    }
    // The counterpart: with the password a query on the same port works, so the failures above
    // come from the missing password and not from a server out of reach.
    EXPECT_EQ(run_sql_as(app.layout(), settings.database_port, QStringLiteral("root"), password,
                         QStringLiteral("SELECT 1;\n"))
                  .exit_code,
              0);
    // The current one is asked for from now on, and a wrong one is named as such.
    const FormOutcome again = submit_root_password({QString(), password, password}, run_sql);
    EXPECT_EQ(again.text,
              QStringLiteral("root hat bereits ein Passwort. Bitte das aktuelle Root-Passwort eingeben."));

    // A new start's probe finds the password; nothing of the manager's holds it in clear.
    stop_and_follow(server);
    ASSERT_TRUE(start_and_follow(server));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            // The state comes from a probe that follows the start, so both conditions are tried
            // again until it is done, for up to 10 s.
            return server.run_admin_sql(QStringLiteral("SELECT 1;\n"), password).ok &&
                   server.root_password_state() == RootPasswordState::Set;
        },
        10000));
    EXPECT_FALSE(some_file_contains(app.path(), password.toUtf8()));
}

TEST_F(PhpMyAdminReal, ConfigAndSecretFilesAreExact) {
    settings.database_host = QStringLiteral("127.0.0.1");
    ASSERT_TRUE(service.start_phpmyadmin(true));
    const QByteArray secret = read_all(service.secret_path());
    // 64 hex digits stand for 32 bytes, which hex2bin in the configuration turns back into raw
    // form.
    ASSERT_TRUE(
        QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(QString::fromLatin1(secret)).hasMatch());
    // Compared byte for byte, so a changed line or space in what the service writes has to be
    // changed here too. Both values go into one arg call, which fills %1 and %2 in a single pass.
    const QByteArray expected = QStringLiteral(
                                    "<?php\n"
                                    "$cfg['blowfish_secret'] = hex2bin('%1');\n"
                                    "\n"
                                    "$i = 1;\n"
                                    "$cfg['Servers'][$i]['auth_type'] = 'cookie';\n"
                                    "$cfg['Servers'][$i]['host'] = '127.0.0.1';\n"
                                    "$cfg['Servers'][$i]['port'] = '%2';\n"
                                    "$cfg['Servers'][$i]['connect_type'] = 'tcp';\n"
                                    "$cfg['Servers'][$i]['AllowNoPassword'] = false;\n")
                                    .arg(QString::fromLatin1(secret), QString::number(settings.database_port))
                                    .toUtf8();
    EXPECT_EQ(read_all(app.layout().PHPMYADMIN_CONFIG), expected);

    // A restart reuses the secret; phpMyAdmin still answers (MariaDB is not running: it does not need to).
    service.stop_phpmyadmin();
    // The stop must have released the port by the time it returns, since the next start takes the
    // same one at once.
    EXPECT_TRUE(port_is_free(QStringLiteral("127.0.0.1"), settings.phpmyadmin_port));
    ASSERT_TRUE(service.start_phpmyadmin(true));
    EXPECT_EQ(read_all(service.secret_path()), secret);
    const httplib::Result page = get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);

    const QString log = QString::fromUtf8(read_all(service.log_path()));
    // Two starts, two headings: a restart adds to the log and does not replace it.
    EXPECT_EQ(log.count(QStringLiteral("\n--- phpMyAdmin Start ")), 2) << log.toStdString();
}

TEST_F(PhpMyAdminReal, DisabledServiceSaysSo) {
    settings.phpmyadmin_enabled = false;
    service.open_phpmyadmin();
    ASSERT_EQ(ui.boxes.size(), 1);
    EXPECT_EQ(ui.boxes[0].title, QStringLiteral("phpMyAdmin"));
    EXPECT_EQ(ui.boxes[0].text, QStringLiteral("phpMyAdmin ist deaktiviert."));
    EXPECT_FALSE(service.is_running());
    // 500 ms outlast the 350 ms after which a browser opening would be recorded.
    QTest::qWait(500);
    EXPECT_TRUE(opener.urls.isEmpty());
}

TEST_F(PhpMyAdminReal, AllInterfacesAreOpenedOnLoopbackAfterTheDelay) {
    settings.phpmyadmin_host = QStringLiteral("0.0.0.0");
    service.open_phpmyadmin();
    ASSERT_TRUE(service.is_running()) << (ui.boxes.isEmpty() ? "" : ui.boxes[0].text.toStdString());
    const qint64 pid = service.server_pid();
    // The event loop has not run since the call returned, so this holds on a slow machine too.
    EXPECT_TRUE(opener.urls.isEmpty()) << "the browser waits 350 ms";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !opener.urls.isEmpty(); }, 2000));
    EXPECT_EQ(opener.urls, QStringList{QStringLiteral("http://127.0.0.1:%1").arg(settings.phpmyadmin_port)});
    const httplib::Result page = get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);

    // Again while it runs: no second server, the same delayed opening.
    const QStringList statuses = ui.status_history;
    service.open_phpmyadmin();
    EXPECT_EQ(service.server_pid(), pid);
    // Compared before the event loop runs again, so nothing late from the first start can get into
    // the history.
    EXPECT_EQ(ui.status_history, statuses);
    ASSERT_TRUE(QTest::qWaitFor([&] { return opener.urls.size() == 2; }, 2000));

    // The taken port is reported once the service is stopped and another program holds it.
    service.stop_phpmyadmin();
    QTcpServer other;
    ASSERT_TRUE(other.listen(QHostAddress::Any, static_cast<quint16>(settings.phpmyadmin_port)));
    EXPECT_FALSE(service.start_phpmyadmin());
    ASSERT_FALSE(ui.boxes.isEmpty());
    EXPECT_EQ(ui.boxes.last().title, QStringLiteral("phpMyAdmin-Port belegt"));
    // The holder is this test's own server.
    EXPECT_EQ(ui.boxes.last().text, port_taken_by_this_process(settings.phpmyadmin_port));
    EXPECT_FALSE(service.is_running());
}

TEST_F(PhpMyAdminReal, WebServerEndingOnItsOwnIsForgottenSilently) {
    ASSERT_TRUE(service.start_phpmyadmin(true));
    // The start's own status comes once its accept wait has concluded, which may be after a first page.
    const QString started =
        QStringLiteral("phpMyAdmin wurde auf Port %1 gestartet.").arg(settings.phpmyadmin_port);
    // Waited for so that the copy of the history below already holds this text and the later
    // comparison sees no late entry.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ui.status == started; }, 10000));
    ASSERT_TRUE(get("/"));
    const QStringList statuses = ui.status_history;
#ifndef Q_OS_WIN
    ::kill(static_cast<pid_t>(service.server_pid()), SIGKILL);
#endif
    ASSERT_TRUE(QTest::qWaitFor([&] { return !service.is_running(); }, 5000));
    // The tick that takes note of the end: it leaves a process id of 0, no new status and no box.
    service.poll_process();
    EXPECT_EQ(service.server_pid(), 0);
    EXPECT_EQ(ui.status_history, statuses);
    EXPECT_TRUE(ui.boxes.isEmpty());
    // A web server that ended on its own must not block a new start on the same port.
    ASSERT_TRUE(service.start_phpmyadmin(true));
}

}  // namespace
