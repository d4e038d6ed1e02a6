// Hostile values quoted by the manager and sent through the real MariaDB client to the real server:
// what the server takes from each literal is the value itself, byte for byte.
#include <gtest/gtest.h>

#include <QStringList>
#include <cstdio>
#include <random>

#include "database/admin_sql.h"
#include "database/real_database_fixture.h"
#include "support/qstring_printer.h"

namespace {

// Pieces that mean something to SQL, to the client or to the character set, and some that do not.
const QStringList PIECES = {
    QStringLiteral("'"),   QStringLiteral("''"),  QStringLiteral("\\"),        QStringLiteral("\\'"),
    QStringLiteral("\""),  QStringLiteral("`"),   QStringLiteral("%"),         QStringLiteral("_"),
    QStringLiteral("\\0"), QStringLiteral("\\n"), QStringLiteral(";"),         QStringLiteral("--"),
    QStringLiteral("#"),   QStringLiteral("/*"),  QStringLiteral("*/"),        QStringLiteral("\r\n"),
    QStringLiteral("\n"),  QStringLiteral("\r"),  QStringLiteral("\t"),        QString(QChar(0x1A)),
    QString(QChar(0)),     QStringLiteral("ä"),   QStringLiteral("€"),         QStringLiteral("😀"),
    QStringLiteral(" "),   QStringLiteral("a"),   QStringLiteral("delimiter"), QStringLiteral("\\g"),
    QStringLiteral("\\q"), QStringLiteral("ß\\Z")};

QStringList hostile_values(unsigned seed, int count) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> length(0, 12);
    std::uniform_int_distribution<qsizetype> piece(0, PIECES.size() - 1);
    QStringList values{QString()};
    for (const QString& single : PIECES) {
        values.append(single);
    }
    while (values.size() < count - 1) {
        QString value;
        for (int n = length(random); n > 0; --n) {
            value += PIECES.at(piece(random));
        }
        values.append(value);
    }
    // The client's output comes back trimmed; a last value that is not empty keeps every line.
    values.append(QStringLiteral("ende"));
    return values;
}

class SqlLiteralsThroughTheRealClient : public RealDatabaseTest {};

TEST_F(SqlLiteralsThroughTheRealClient, EveryValueArrivesUnchanged) {
    constexpr int VALUES = 2000;
    start_and_wait();
    const unsigned seed = std::random_device{}();
    const QStringList values = hostile_values(seed, VALUES);
    QStringList statements;
    for (const QString& value : values) {
        statements.append(QStringLiteral("SELECT HEX(%1) AS h;").arg(sql_literal(value)));
    }
    const OpResult answer = server.run_admin_sql(admin_sql_batch(statements));
    ASSERT_TRUE(answer.ok) << "seed " << seed << ": " << answer.message.left(2000).toStdString();

    QStringList received = answer.message.split(u'\n');
    received.removeAll(QStringLiteral("h"));
    ASSERT_EQ(received.size(), values.size()) << "seed " << seed;
    int unchanged = 0;
    for (qsizetype i = 0; i < values.size(); ++i) {
        const QString sent = QString::fromLatin1(values[i].toUtf8().toHex().toUpper());
        EXPECT_EQ(received[i].trimmed(), sent) << "seed " << seed << ", value " << i << ": "
                                               << values[i].toUtf8().toPercentEncoding().toStdString();
        unchanged += received[i].trimmed() == sent ? 1 : 0;
    }
    std::printf(
        "[ figures  ] %d hostile SQL literals (seed %u) through the real client: %d arrived unchanged\n",
        VALUES, seed, unchanged);
}

}  // namespace
