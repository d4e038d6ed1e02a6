// The quoting of every value that goes into an admin statement. What MariaDB parses back from a quoted
// literal or identifier equals the value, and a statement built from values has exactly the template's
// words around them: no value can end its quotes and add SQL. A grant's database pattern matches the
// named database alone.

#include <fuzzer/FuzzedDataProvider.h>

#include "database/admin_sql.h"
#include "fuzz_support.h"
#include "mariadb_literal_model.h"

namespace {

// Takes at most 64 bytes. Invalid UTF-8 becomes replacement characters here, so the later
// comparisons with toUtf8() work on well-formed text, and passing the length keeps embedded NUL
// bytes.
QString consume_text(FuzzedDataProvider& input) {
    const std::string bytes = input.ConsumeRandomLengthString(64);
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// Quotes, backslashes and non-ASCII bytes come out percent-encoded, a single quote as %27, so the
// result is plain ASCII and fromLatin1() loses nothing.
QString shown(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toPercentEncoding(" ,.;:@*()=+-_"));
}

// The statement with each quoted value replaced by "?", and the values in order.
struct Skeleton {
    QByteArray words;
    QList<QByteArray> values;
};

// "ALTER USER 'a'@'b'" gives the words "ALTER USER ?@?" and the values a and b. If a value closed
// its quotes early, its remainder would land in the words and no longer fit the template.
Skeleton skeleton_of(const QByteArray& sql) {
    Skeleton skeleton;
    for (qsizetype i = 0; i < sql.size();) {
        const char c = sql.at(i);
        if (c == '\'' || c == '`') {
            const std::optional<ParsedQuoted> parsed =
                c == '\'' ? parse_mariadb_string(sql, i) : parse_mariadb_identifier(sql, i);
            if (!parsed) {
                property_violated("every quote of a statement closes", shown(sql));
            }
            skeleton.words += '?';
            skeleton.values.append(parsed->value);
            // The end offset already lies behind the closing quote, so this path must not step i
            // again. That is why the loop header has no increment.
            i = parsed->end;
            continue;
        }
        skeleton.words += c;
        ++i;
    }
    return skeleton;
}

// Compares a statement with its template and with the values in the order they appear. With
// database_is_pattern, the first value is read as a grant pattern first: shop\_1 stands for the
// name shop_1, while a bare shop_1 is a violation because its underscore is a wildcard.
void check_statement(const QString& statement, const QByteArray& words, const QList<QString>& values,
                     bool database_is_pattern = false) {
    const QByteArray sql = statement.toUtf8();
    Skeleton skeleton = skeleton_of(sql);
    // first() needs a non-empty list. A statement without quoted values falls through to the word
    // comparison.
    if (database_is_pattern && !skeleton.values.isEmpty()) {
        const std::optional<QByteArray> name = grant_pattern_name(skeleton.values.first());
        if (!name) {
            property_violated("a grant covers exactly the named database", shown(sql));
        }
        skeleton.values.first() = *name;
    }
    if (skeleton.words != words) {
        property_violated("a statement keeps its template's words", shown(sql));
    }
    QList<QByteArray> expected;
    for (const QString& value : values) {
        expected.append(value.toUtf8());
    }
    if (skeleton.values != expected) {
        property_violated("MariaDB parses back every value unchanged", shown(sql));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    // The order of these reads decides which input bytes become which value, so changing it gives
    // saved inputs another meaning. The password comes last and takes whatever is left, without
    // the 64-byte limit.
    const QString database = consume_text(input);
    const QString user = consume_text(input);
    const QString host = consume_text(input);
    const std::string rest = input.ConsumeRemainingBytesAsString();
    const QString password = QString::fromUtf8(rest.data(), static_cast<qsizetype>(rest.size()));

    const QByteArray literal = sql_literal(password).toUtf8();
    const std::optional<ParsedQuoted> parsed = parse_mariadb_string(literal, 0);
    // The end must be the full length, otherwise text behind an early closing quote would go
    // unnoticed.
    if (!parsed || parsed->end != literal.size() || parsed->value != password.toUtf8()) {
        property_violated("what MariaDB parses back from the literal equals the value", shown(literal));
    }
    const QByteArray identifier = sql_identifier(database).toUtf8();
    const std::optional<ParsedQuoted> name = parse_mariadb_identifier(identifier, 0);
    if (!name || name->end != identifier.size() || name->value != database.toUtf8()) {
        property_violated("what MariaDB parses back from the identifier equals the name", shown(identifier));
    }

    check_statement(create_database_statement(database),
                    "CREATE DATABASE IF NOT EXISTS ? CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci;",
                    {database});
    check_statement(create_account_statement(user, host, password),
                    "CREATE USER IF NOT EXISTS ?@? IDENTIFIED BY ?;", {user, host, password});
    check_statement(set_password_statement(user, host, password), "ALTER USER ?@? IDENTIFIED BY ?;",
                    {user, host, password});
    // The database has to stay first in the list, since only the first value is treated as a
    // pattern.
    check_statement(grant_statement(database, user, host), "GRANT ALL PRIVILEGES ON ?.* TO ?@?;",
                    {database, user, host}, true);
    return 0;
}
