/*
 * Checks the logic behind the database dialogs without a server: creating a database, creating an
 * account, changing the root password and editing the settings. The first three take a function
 * that runs SQL; the tests pass one that records each statement and its admin password and returns
 * a prepared answer. From the outcome they check the kind, the title and the German text the user
 * sees, and that invalid input never reaches the runner. The settings form runs no SQL: it turns
 * settings into text fields and back, with an error text when a value is out of range.
 */
#include <gtest/gtest.h>

#include "database/admin_sql.h"
#include "database/db_settings_form.h"
#include "database/provisioning_forms.h"
#include "database/root_password_form.h"

namespace {

// One call of the runner, kept as copies so that it can be checked after the form has returned.
struct RecordedRun {
    QString sql;
    QString admin_password;
};

// Stands in for the database client where a form makes a single run. Every call gets the same
// answer until the test changes next, and success is the default, so tests that look only at the
// SQL need not set it.
class RecordingRunner {
  public:
    AdminSqlRunner runner() {
        // The lambda captures this, so the recorder has to outlive the function it hands out.
        return [this](const QString& sql, const QString& admin_password) {
            runs.append({sql, admin_password});
            return next;
        };
    }
    QList<RecordedRun> runs;
    OpResult next = OpResult::success();
};

TEST(CreateDatabaseForm, TrimsTheNameAndKeepsTheAdminPassword) {
    RecordingRunner sql;
    const FormOutcome outcome =
        submit_create_database(QStringLiteral("  shop`1 "), QStringLiteral(" pw "), sql.runner());
    EXPECT_EQ(outcome.kind, FormOutcome::Kind::Done);
    EXPECT_EQ(outcome.title, QStringLiteral("Erfolgreich"));
    EXPECT_EQ(outcome.text, QStringLiteral("Datenbank 'shop`1' wurde angelegt."));
    ASSERT_EQ(sql.runs.size(), 1);
    // Compares with the batch built from the trimmed name; how the backtick is quoted is the
    // business of create_database_batch and not checked here.
    EXPECT_EQ(sql.runs[0].sql, create_database_batch(QStringLiteral("shop`1")));
    EXPECT_EQ(sql.runs[0].admin_password, QStringLiteral(" pw "));
}

TEST(CreateDatabaseForm, EmptyNameAndFailedRun) {
    RecordingRunner sql;
    // Three blanks count as empty after trimming, so the form refuses them before any SQL is run.
    FormOutcome outcome = submit_create_database(QStringLiteral("   "), QString(), sql.runner());
    EXPECT_EQ(outcome.kind, FormOutcome::Kind::InvalidInput);
    EXPECT_EQ(outcome.title, QStringLiteral("Fehler"));
    EXPECT_EQ(outcome.text, QStringLiteral("Bitte einen Datenbanknamen eingeben."));
    EXPECT_TRUE(sql.runs.isEmpty());

    // A message the form has no wording of its own for is shown as it came; only the title says
    // which action failed.
    sql.next = OpResult::failure(QStringLiteral("MariaDB läuft nicht."));
    outcome = submit_create_database(QStringLiteral("shop"), QString(), sql.runner());
    EXPECT_EQ(outcome.kind, FormOutcome::Kind::RunFailed);
    EXPECT_EQ(outcome.title, QStringLiteral("Datenbank konnte nicht angelegt werden"));
    EXPECT_EQ(outcome.text, QStringLiteral("MariaDB läuft nicht."));
}

TEST(CreateAccountForm, SendsAccountAndGrantWithoutPasswordChange) {
    RecordingRunner sql;
    // The arguments are user, password, database, host and admin password. The blank host becomes
    // localhost, as the expected batch below shows; user and database are trimmed.
    const FormOutcome outcome =
        submit_create_account(QStringLiteral(" app "), QStringLiteral("AUTO"), QStringLiteral(" shop "),
                              QStringLiteral("  "), QStringLiteral("root-pw"), sql.runner());
    EXPECT_EQ(outcome.kind, FormOutcome::Kind::Done);
    EXPECT_EQ(outcome.text, QStringLiteral("Benutzer 'app' wurde angelegt und auf 'shop' berechtigt."));
    ASSERT_EQ(sql.runs.size(), 1);
    // "AUTO" is a password like any other here.
    EXPECT_EQ(sql.runs[0].sql, account_dialog_batch(QStringLiteral("app"), QStringLiteral("AUTO"),
                                                    QStringLiteral("shop"), QStringLiteral("localhost")));
    // The batch must not touch the password of an account that exists already; ALTER USER would
    // overwrite it.
    EXPECT_FALSE(sql.runs[0].sql.contains(QStringLiteral("ALTER USER")));
    EXPECT_EQ(sql.runs[0].admin_password, QStringLiteral("root-pw"));
}

TEST(CreateAccountForm, RequiredFieldsAndFailure) {
    RecordingRunner sql;
    const QString required = QStringLiteral("Benutzername, Passwort und Datenbank sind erforderlich.");
    // Each row leaves out one required field: a blank user, an empty password, a blank database.
    // All three give the same text and none reaches the runner.
    for (const auto& [user, password, database] :
         {std::tuple{" ", "pw", "db"}, std::tuple{"u", "", "db"}, std::tuple{"u", "pw", " "}}) {
        const FormOutcome outcome = submit_create_account(
            QString::fromLatin1(user), QString::fromLatin1(password), QString::fromLatin1(database),
            QStringLiteral("localhost"), QString(), sql.runner());
        EXPECT_EQ(outcome.kind, FormOutcome::Kind::InvalidInput);
        EXPECT_EQ(outcome.title, QStringLiteral("Fehler"));
        EXPECT_EQ(outcome.text, required);
    }
    EXPECT_TRUE(sql.runs.isEmpty());

    // A password of blanks is a password.
    sql.next = OpResult::failure(QStringLiteral("ERROR 1045"));
    // User and database are tested after trimming, the password as typed. Two blanks therefore
    // pass the check and arrive unchanged between the quotes of the statement.
    const FormOutcome outcome =
        submit_create_account(QStringLiteral("u"), QStringLiteral("  "), QStringLiteral("db"),
                              QStringLiteral("%"), QString(), sql.runner());
    EXPECT_EQ(outcome.kind, FormOutcome::Kind::RunFailed);
    EXPECT_EQ(outcome.title, QStringLiteral("Benutzer konnte nicht angelegt werden"));
    EXPECT_EQ(outcome.text, QStringLiteral("ERROR 1045"));
    ASSERT_EQ(sql.runs.size(), 1);
    EXPECT_TRUE(sql.runs[0].sql.contains(QStringLiteral("IDENTIFIED BY '  '")));
}

TEST(CreateAccountForm, FailureTextKeepsThePasswordOut) {
    RecordingRunner sql;
    // The client can echo the failing statement along with its error, password included. The
    // answer is built with the real statement function, so the masking is tested on the form in
    // which the password would appear.
    sql.next = OpResult::failure(QStringLiteral("--------------\n") +
                                 create_account_statement(QStringLiteral("web"), QStringLiteral("localhost"),
                                                          QStringLiteral("Maskiert-17")) +
                                 QStringLiteral("\n--------------\nERROR 1470 (HY000)"));
    const FormOutcome outcome =
        submit_create_account(QStringLiteral("web"), QStringLiteral("Maskiert-17"), QStringLiteral("shop"),
                              QStringLiteral("localhost"), QString(), sql.runner());
    EXPECT_EQ(outcome.kind, FormOutcome::Kind::RunFailed);
    EXPECT_FALSE(outcome.text.contains(QStringLiteral("Maskiert-17"))) << outcome.text.toStdString();
    // The mask is eight asterisks although the password has eleven characters, so it does not give
    // away the length.
    EXPECT_TRUE(outcome.text.contains(QStringLiteral("IDENTIFIED BY '********'")));
}

// The client's answer to the batches, and what the dialogs then say happened.
struct OutcomeCase {
    // Printed when a check fails, to tell which row of the table it was.
    const char* label;
    OpResult answer;
    FormOutcome::Kind kind;
    QString title;
    QString text;
};

TEST(CreateDatabaseForm, SaysWhetherTheDatabaseWasThereAlready) {
    // The answer is a column name followed by its value: 0 means the database was created by this
    // run, 1 that it was there before. Both are Done, since the database exists either way; only
    // title and text differ.
    const OutcomeCase cases[] = {
        {"created",
         {true, QStringLiteral("database_existed\n0")},
         FormOutcome::Kind::Done,
         QStringLiteral("Erfolgreich"),
         QStringLiteral("Datenbank 'shop' wurde angelegt.")},
        {"existed",
         {true, QStringLiteral("database_existed\n1")},
         FormOutcome::Kind::Done,
         QStringLiteral("Datenbank vorhanden"),
         QStringLiteral("Die Datenbank 'shop' gibt es bereits; sie wurde nicht verändert.")},
    };
    for (const OutcomeCase& c : cases) {
        RecordingRunner sql;
        sql.next = c.answer;
        const FormOutcome outcome = submit_create_database(QStringLiteral("shop"), QString(), sql.runner());
        EXPECT_EQ(outcome.kind, c.kind) << c.label;
        EXPECT_EQ(outcome.title, c.title) << c.label;
        EXPECT_EQ(outcome.text, c.text) << c.label;
    }
}

TEST(CreateAccountForm, SaysWhatHappenedToTheAccountAndRefusesAMissingDatabase) {
    const QString failed = QStringLiteral("Benutzer konnte nicht angelegt werden");
    // An account that existed still counts as success, but the text has to say that the password
    // just typed was not applied. Error 1049, an unknown database, is replaced by a hint on what
    // to do first and the assurance that no account was created.
    const OutcomeCase cases[] = {
        {"created",
         {true, QStringLiteral("account_existed\n0")},
         FormOutcome::Kind::Done,
         QStringLiteral("Erfolgreich"),
         QStringLiteral("Benutzer 'web' wurde angelegt und auf 'shop' berechtigt.")},
        {"existed",
         {true, QStringLiteral("account_existed\n1")},
         FormOutcome::Kind::Done,
         QStringLiteral("Erfolgreich"),
         QStringLiteral("Den Benutzer 'web' gab es bereits; sein Passwort bleibt unverändert. Er wurde auf "
                        "'shop' berechtigt.")},
        {"missing_database",
         OpResult::failure(QStringLiteral("ERROR 1049 (42000) at line 1: Unknown database 'shop'")),
         FormOutcome::Kind::RunFailed, failed,
         QStringLiteral(
             "Die Datenbank 'shop' gibt es nicht. Bitte sie zuerst mit \u201EDatenbank anlegen\u201C "
             "anlegen; der Benutzer wurde nicht angelegt.")},
    };
    for (const OutcomeCase& c : cases) {
        RecordingRunner sql;
        sql.next = c.answer;
        const FormOutcome outcome =
            submit_create_account(QStringLiteral("web"), QStringLiteral("pw"), QStringLiteral("shop"),
                                  QStringLiteral("localhost"), QString(), sql.runner());
        EXPECT_EQ(outcome.kind, c.kind) << c.label;
        EXPECT_EQ(outcome.title, c.title) << c.label;
        EXPECT_EQ(outcome.text, c.text) << c.label;
    }
}

// Answers the root password form's two runs in turn.
class RootPasswordRuns {
  public:
    // Hands out the answers from the front of the list, one for each run, which lets the query for
    // the hosts and the change of the password end differently. Once the list is empty, further
    // runs succeed.
    AdminSqlRunner runner() {
        return [this](const QString& sql, const QString& admin_password) {
            runs.append({sql, admin_password});
            return answers.isEmpty() ? OpResult::success() : answers.takeFirst();
        };
    }
    QList<RecordedRun> runs;
    QList<OpResult> answers;
};

TEST(RootPasswordForm, InputIsCheckedBeforeAnyRun) {
    struct Case {
        // The fields are, in order, the current password, the new one and its repetition.
        RootPasswordForm form;
        QString text;
    };
    // In the first row both new entries are empty and thus equal, so emptiness needs its own
    // check. The other two show that the comparison is exact: neither a capital letter nor a
    // trailing blank is forgiven.
    const Case cases[] = {
        {{QStringLiteral("alt"), QString(), QString()},
         QStringLiteral("Bitte ein neues Root-Passwort eingeben.")},
        {{QString(), QStringLiteral("neu"), QStringLiteral("Neu")},
         QStringLiteral("Die beiden Eingaben des neuen Root-Passworts stimmen nicht überein.")},
        {{QString(), QStringLiteral("neu "), QStringLiteral("neu")},
         QStringLiteral("Die beiden Eingaben des neuen Root-Passworts stimmen nicht überein.")},
    };
    for (const Case& c : cases) {
        RootPasswordRuns sql;
        const FormOutcome outcome = submit_root_password(c.form, sql.runner());
        EXPECT_EQ(outcome.kind, FormOutcome::Kind::InvalidInput) << c.text.toStdString();
        EXPECT_EQ(outcome.title, QStringLiteral("Fehler"));
        EXPECT_EQ(outcome.text, c.text);
        EXPECT_TRUE(sql.runs.isEmpty());
    }
}

TEST(RootPasswordForm, EveryRootAccountGetsTheNewPasswordThroughTheCurrentOne) {
    RootPasswordRuns sql;
    // The first answer is the list of hosts for root, with the column name Host as its first line.
    // That line must not be taken for a host: the three below it go into one batch, which is the
    // second run.
    sql.answers = {{true, QStringLiteral("Host\n127.0.0.1\n::1\nlocalhost")}, OpResult::success()};
    // The new password contains a quote and a backslash and has to reach the batch as typed.
    const FormOutcome outcome = submit_root_password(
        {QStringLiteral("alt"), QStringLiteral("Ne'u\\1"), QStringLiteral("Ne'u\\1")}, sql.runner());
    EXPECT_EQ(outcome.kind, FormOutcome::Kind::Done);
    EXPECT_EQ(outcome.text, QStringLiteral("Das Root-Passwort wurde festgelegt. In phpMyAdmin mit dem "
                                           "Benutzer root und diesem Passwort anmelden."));
    ASSERT_EQ(sql.runs.size(), 2);
    EXPECT_EQ(sql.runs[0].sql, root_hosts_query());
    EXPECT_EQ(sql.runs[1].sql, root_password_batch({QStringLiteral("127.0.0.1"), QStringLiteral("::1"),
                                                    QStringLiteral("localhost")},
                                                   QStringLiteral("Ne'u\\1")));
    // Both runs log in with the current password, as the new one is valid only after the second.
    for (const RecordedRun& run : sql.runs) {
        EXPECT_EQ(run.admin_password, QStringLiteral("alt"));
    }
}

TEST(RootPasswordForm, RefusalsAndFailuresSayWhatWentWrongWithoutThePasswords) {
    // The same refusal appears in two rows below, once with a current password entered and once
    // without.
    const QString denied =
        QStringLiteral("ERROR 1045 (28000): Access denied for user 'root'@'localhost' (using password: YES)");
    struct Case {
        const char* label;
        QString current;
        QList<OpResult> answers;
        QString text;
    };
    // Error 1045 is explained by what was typed: with "falsch" the current password is wrong, with
    // an empty field root has one that must be entered. An answer holding only the column name
    // means that there is no root account. In the last row the host query succeeds and the change
    // fails; both Neu-7 in the statement and Alt-9 in the error text must be masked.
    const Case cases[] = {
        {"wrong_current",
         QStringLiteral("falsch"),
         {OpResult::failure(denied)},
         QStringLiteral("Das aktuelle Root-Passwort ist falsch.")},
        {"current_left_empty",
         QString(),
         {OpResult::failure(denied)},
         QStringLiteral("root hat bereits ein Passwort. Bitte das aktuelle Root-Passwort eingeben.")},
        {"server_down",
         QString(),
         {OpResult::failure(QStringLiteral("MariaDB läuft nicht."))},
         QStringLiteral("MariaDB läuft nicht.")},
        {"no_root_account",
         QString(),
         {{true, QStringLiteral("Host")}},
         QStringLiteral("Der Server kennt kein Konto root.")},
        {"alter_fails",
         QStringLiteral("Alt-9"),
         {{true, QStringLiteral("Host\nlocalhost")},
          OpResult::failure(QStringLiteral("ALTER USER 'root'@'localhost' IDENTIFIED BY 'Neu-7';\n"
                                           "ERROR 1396 (HY000): Operation ALTER USER failed 'Alt-9'"))},
         QStringLiteral("ALTER USER 'root'@'localhost' IDENTIFIED BY '********';\n"
                        "ERROR 1396 (HY000): Operation ALTER USER failed '********'")},
    };
    for (const Case& c : cases) {
        RootPasswordRuns sql;
        // Four rows hold one answer only. If the form went on to a second run after such an
        // answer, that run would succeed and the form could report success, which the check of the
        // kind below would catch.
        sql.answers = c.answers;
        const FormOutcome outcome =
            submit_root_password({c.current, QStringLiteral("Neu-7"), QStringLiteral("Neu-7")}, sql.runner());
        // The kind is RunFailed even where the query itself succeeded but listed no account.
        EXPECT_EQ(outcome.kind, FormOutcome::Kind::RunFailed) << c.label;
        EXPECT_EQ(outcome.title, QStringLiteral("Root-Passwort nicht geändert")) << c.label;
        EXPECT_EQ(outcome.text, c.text) << c.label;
    }
}

TEST(DbSettingsForm, PortsAreCheckedDatabaseFirst) {
    const QString db_error = QStringLiteral("Der DB-Port muss zwischen 1 und 65535 liegen.");
    const QString pma_error = QStringLiteral("Der phpMyAdmin-Port muss zwischen 1 und 65535 liegen.");
    struct Case {
        const char* database_port;
        const char* phpmyadmin_port;
        QString error;
    };
    // 0 and 65536 lie just outside the range, and 33a shows that a number with a tail is refused,
    // not cut to 33. The row with 0 in both fields expects the database error, which fixes the
    // order of the checks.
    const Case cases[] = {
        {"0", "8090", db_error},  {"65536", "8090", db_error}, {"33a", "8090", db_error},
        {"", "8090", db_error},   {"0", "0", db_error},        {"3306", "0", pma_error},
        {"3306", "x", pma_error}, {"3306", "", pma_error},     {"3306", "65536", pma_error},
    };
    for (const Case& c : cases) {
        // Starts from the defaults, so the two ports are the only values that can be refused.
        DbSettingsForm form = db_settings_form(DbSettings());
        form.database_port = QString::fromLatin1(c.database_port);
        form.phpmyadmin_port = QString::fromLatin1(c.phpmyadmin_port);
        const DbSettingsFormResult result = read_db_settings_form(form);
        // On an error no settings come back at all, so a caller cannot take over a half-read form.
        EXPECT_FALSE(result.settings.has_value()) << c.database_port << " " << c.phpmyadmin_port;
        EXPECT_EQ(result.error, c.error) << c.database_port << " " << c.phpmyadmin_port;
    }
}

TEST(DbSettingsForm, KeptBackupsAreANumberFromOneTo365) {
    const QString error =
        QStringLiteral("Die Zahl der Sicherungen je Datenbank muss zwischen 1 und 365 liegen.");
    // 0 and 366 are the nearest values outside the range; the others are negative, empty or not
    // whole numbers.
    for (const char* text : {"0", "366", "-1", "", "sieben", "7.5"}) {
        DbSettingsForm form = db_settings_form(DbSettings());
        form.backup_keep = QString::fromLatin1(text);
        EXPECT_EQ(read_db_settings_form(form).error, error) << text;
    }
    DbSettingsForm form = db_settings_form(DbSettings());
    EXPECT_EQ(form.backup_keep, QStringLiteral("7"));
    form.backup_daily = true;
    // 365 is the highest number allowed, and the blanks around it are removed before it is read.
    form.backup_keep = QStringLiteral(" 365 ");
    const DbSettingsFormResult result = read_db_settings_form(form);
    ASSERT_TRUE(result.settings.has_value()) << result.error.toStdString();
    EXPECT_TRUE(result.settings->backup_daily);
    EXPECT_EQ(result.settings->backup_keep, 365);
}

TEST(DbSettingsForm, ValuesAreReadBack) {
    DbSettings initial;
    initial.database_port = 3310;
    const DbSettingsForm shown = db_settings_form(initial);
    EXPECT_EQ(shown.database_port, QStringLiteral("3310"));
    EXPECT_EQ(shown.phpmyadmin_port, QStringLiteral("8090"));
    EXPECT_EQ(shown.database_host, QStringLiteral("127.0.0.1"));

    // Works on a copy of the filled form, as a dialog would after the user has edited its fields.
    DbSettingsForm form = shown;
    form.database_enabled = false;
    // A blank host does not count as an error but turns into 127.0.0.1. The ports in this form are
    // the two ends of the range, 65535 and 1, and both are accepted.
    form.database_host = QStringLiteral("   ");
    form.database_port = QStringLiteral(" 65535 ");
    form.database_autostart = false;
    form.phpmyadmin_enabled = false;
    form.phpmyadmin_host = QStringLiteral(" 0.0.0.0 ");
    form.phpmyadmin_port = QStringLiteral("1");
    form.phpmyadmin_autostart = false;
    const DbSettingsFormResult result = read_db_settings_form(form);
    ASSERT_TRUE(result.settings.has_value());
    // Starts from the defaults and sets only what was edited, so the comparison of the whole
    // struct also notices a change to the backup values, which this test leaves alone.
    DbSettings expected;
    expected.database_enabled = false;
    expected.database_host = QStringLiteral("127.0.0.1");
    expected.database_port = 65535;
    expected.database_autostart = false;
    expected.phpmyadmin_enabled = false;
    expected.phpmyadmin_host = QStringLiteral("0.0.0.0");
    expected.phpmyadmin_port = 1;
    expected.phpmyadmin_autostart = false;
    EXPECT_EQ(*result.settings, expected);
}

}  // namespace
