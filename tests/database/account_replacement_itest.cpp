#include <gtest/gtest.h>

#include <QRegularExpression>

#include "database/admin_sql.h"
#include "database/real_database_fixture.h"
#include "settings/config_store.h"
#include "support/create_db_user_run.h"
#include "support/qstring_printer.h"

namespace {

// An account whose password create-db-user or the import folder replace, among things that must stay
// exactly as they are: its grants elsewhere (global, database, table and column ones), its limits, its
// entry for another host, another account and the databases with their character sets.
const QString SURROUNDINGS = QStringLiteral(
    "CREATE DATABASE shop CHARACTER SET latin1;\n"
    "CREATE DATABASE anderes;\n"
    "CREATE TABLE anderes.t (a INT, b INT);\n"
    "CREATE USER 'kunde'@'localhost' IDENTIFIED BY 'alt' WITH MAX_QUERIES_PER_HOUR 100 MAX_USER_CONNECTIONS "
    "3;\n"
    "GRANT PROCESS ON *.* TO 'kunde'@'localhost';\n"
    "GRANT SELECT ON anderes.* TO 'kunde'@'localhost';\n"
    "GRANT UPDATE (b) ON anderes.t TO 'kunde'@'localhost';\n"
    "GRANT INSERT ON anderes.t TO 'kunde'@'localhost';\n"
    "CREATE USER 'kunde'@'%' IDENTIFIED BY 'fern';\n"
    "GRANT SELECT ON shop.* TO 'kunde'@'%';\n"
    "CREATE USER 'nachbar'@'localhost' IDENTIFIED BY 'nachbar';\n"
    "GRANT ALL PRIVILEGES ON shop.* TO 'nachbar'@'localhost';\n");

// Everything the server knows about accounts and databases, with the password hash of the replaced
// account left out: its grants, the stored account rows, the databases.
const QString STATE_QUERY = QStringLiteral(
    "SHOW GRANTS FOR 'kunde'@'localhost';\n"
    "SHOW GRANTS FOR 'kunde'@'%';\n"
    "SHOW GRANTS FOR 'nachbar'@'localhost';\n"
    "SELECT User, Host, IF(User = 'kunde' AND Host = 'localhost', "
    "JSON_REMOVE(Priv, '$.authentication_string', '$.password_last_changed'), Priv) AS priv "
    "FROM mysql.global_priv ORDER BY User, Host;\n"
    "SELECT SCHEMA_NAME, DEFAULT_CHARACTER_SET_NAME FROM information_schema.SCHEMATA ORDER BY SCHEMA_NAME;\n"
    "SELECT * FROM mysql.db ORDER BY User, Host, Db;\n"
    "SELECT * FROM mysql.tables_priv ORDER BY User, Host, Db, Table_name;\n"
    "SELECT * FROM mysql.columns_priv ORDER BY User, Host, Db, Table_name, Column_name;\n");

class AccountReplacementReal : public RealDatabaseTest {
  protected:
    void SetUp() override {
        RealDatabaseTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        save_config(app.layout(), {}, settings);
        start_and_wait();
        const OpResult made = server.run_admin_sql(SURROUNDINGS);
        ASSERT_TRUE(made.ok) << made.message.toStdString();
    }

    // The state, with the hash in the replaced account's grant line masked.
    QString state() {
        const OpResult result = server.run_admin_sql(STATE_QUERY);
        EXPECT_TRUE(result.ok) << result.message.toStdString();
        QString text = result.message;
        static const QRegularExpression hash(
            QStringLiteral("(TO `kunde`@`localhost` IDENTIFIED BY PASSWORD) '[^']*'"));
        text.replace(hash, QStringLiteral("\\1 '…'"));
        // The stamp of the timestamp columns of the grant tables moves with every grant.
        static const QRegularExpression stamp(QStringLiteral("\\t\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d"));
        text.replace(stamp, QStringLiteral("\t…"));
        return text;
    }

    bool logs_in(const QString& user, const QString& password) {
        return run_sql_as(app.layout(), settings.database_port, user, password, QStringLiteral("SELECT 1;\n"))
                   .exit_code == 0;
    }

    // The state after a replacement as sorted lines, with what the grant on shop adds (its line and its
    // row in mysql.db, which must be there once) taken out: then it must equal the state before.
    static QStringList without_shop_grant(const QString& state) {
        QStringList lines = state.split(u'\n');
        EXPECT_EQ(lines.removeAll(QStringLiteral("GRANT ALL PRIVILEGES ON `shop`.* TO `kunde`@`localhost`")),
                  1);
        EXPECT_EQ(lines.removeIf([](const QString& line) {
            return line.startsWith(QStringLiteral("localhost\tshop\tkunde\t"));
        }),
                  1);
        lines.sort();
        return lines;
    }

    static QStringList sorted_lines(const QString& state) {
        QStringList lines = state.split(u'\n');
        lines.sort();
        return lines;
    }
};

TEST_F(AccountReplacementReal, CreateDbUserReplacesThePasswordAndNothingElse) {
    const QString before = state();
    CreateDbUserOptions options;
    options.database = QStringLiteral("shop");
    options.user = QStringLiteral("kunde");
    options.password = QStringLiteral("neu");
    options.create_database = true;
    const CreateDbUserRun run = run_subcommand(app.layout(), options);
    ASSERT_EQ(run.exit_code, 0) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("sein Passwort wurde ersetzt"))) << run.err.toStdString();

    EXPECT_EQ(without_shop_grant(state()), sorted_lines(before));
    EXPECT_TRUE(logs_in(QStringLiteral("kunde"), QStringLiteral("neu")));
    EXPECT_FALSE(logs_in(QStringLiteral("kunde"), QStringLiteral("alt")));
    EXPECT_TRUE(logs_in(QStringLiteral("nachbar"), QStringLiteral("nachbar")));
}

// The import folder sends this batch through the manager's server, as one run.
TEST_F(AccountReplacementReal, TheImportsBatchReplacesThePasswordAndNothingElse) {
    const QString before = state();
    const OpResult result =
        server.run_admin_sql(provisioning_batch({QStringLiteral("shop"), QStringLiteral("kunde"),
                                                 QStringLiteral("neu"), QStringLiteral("localhost"), true}));
    ASSERT_TRUE(result.ok) << result.message.toStdString();

    EXPECT_EQ(without_shop_grant(state()), sorted_lines(before));
    EXPECT_TRUE(logs_in(QStringLiteral("kunde"), QStringLiteral("neu")));
}

}  // namespace
