/*
 * Checks how the bytes of an import file become an ImportRequest. A case writes its content to a
 * temporary file, parse_import_file splits it into keys and values, import_request picks the
 * fields out of them, and describe renders the result as one line, so a single string comparison
 * covers every field at once. Separate tests go straight to the steps below that path: the parsed
 * values, the texts for unreadable files, parse_bool and lookup_field. Tests share no state, since
 * each gets its own temporary directory.
 */
#include "import/import_file.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "platform/app_error.h"
#include "support/qstring_printer.h"

namespace {

// The blocks a file holds and every field that differs from what an empty file gives, in field order,
// e.g. "db database=shop password=''". "-" when nothing differs.
std::string describe(const ImportRequest& r) {
    const ImportRequest defaults;
    QStringList parts;
    if (r.has_database_block()) {
        parts << QStringLiteral("db");
    }
    if (r.has_instance_block()) {
        parts << QStringLiteral("instance");
    }
    // The calls below spell out each fallback as a literal, so a changed default in the parser
    // makes the "empty file" case print a field and fail. QString treats null and empty as equal,
    // so a text field given as empty prints nothing.
    const auto text = [&parts](const char* name, const QString& value, const QString& fallback) {
        if (value != fallback) {
            parts << QString::fromLatin1(name) + u'=' + value;
        }
    };
    // All three flags fall back to true, so a flag can only show up as "=0"; a file that sets them
    // all to true words gives "-".
    const auto flag = [&parts](const char* name, bool value, bool fallback) {
        if (value != fallback) {
            parts << QString::fromLatin1(name) + u'=' + (value ? u'1' : u'0');
        }
    };
    text("database", r.database, {});
    text("user", r.user, {});
    // The password is optional and printed in quotes, because "given but empty" (password='') and
    // "not given" (no entry) are different results that the cases below tell apart.
    if (r.password) {
        parts << QStringLiteral("password='%1'").arg(*r.password);
    }
    text("user_host", r.user_host, QStringLiteral("localhost"));
    flag("create_database", r.create_database, true);
    text("admin_password", r.admin_password, {});
    text("instance_name", r.instance_name, {});
    text("webroot", r.webroot, {});
    text("instance_host", r.instance_host, QStringLiteral("0.0.0.0"));
    text("instance_port", r.instance_port, {});
    flag("instance_autostart", r.instance_autostart, true);
    flag("start_now", r.start_now, true);
    text("result_file", r.result_file, {});
    return parts.isEmpty() ? std::string("-") : parts.join(u' ').toStdString();
}

class ImportFileTest : public ::testing::Test {
  protected:
    // The file is closed when it goes out of scope at the return, so the content is on disk before
    // the caller parses it. A second call with the same name truncates the first file. EXPECT_TRUE
    // is used because ASSERT_TRUE needs a function that returns void.
    QString write(const QByteArray& content, const QString& name = QStringLiteral("import.txt")) {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
        return path;
    }

    QTemporaryDir dir;
};

// The content is raw bytes, so that cases can hold a byte order mark or other encoded separators;
// expected is written in the notation of describe.
struct FileCase {
    const char* what;
    QByteArray content;
    std::string expected;
};

// Readable test names in ctest.
void PrintTo(const FileCase& c, std::ostream* out) {
    *out << c.what;
}

// WithParamInterface adds only the parameter. TestWithParam would bring in ::testing::Test a
// second time, next to the one from ImportFileTest.
class ImportFileRulesTest : public ImportFileTest, public ::testing::WithParamInterface<FileCase> {};

TEST_P(ImportFileRulesTest, GivesTheFields) {
    const FileCase& c = GetParam();
    EXPECT_EQ(describe(import_request(parse_import_file(write(c.content)))), c.expected) << c.what;
}

// An empty value counts only under the last key of a lookup list. "password=" alone is therefore
// not given, while "passwort=" gives an empty password; "create_database=" keeps the default true,
// while "datenbank_anlegen=" is present, empty and so false. A non-empty value under an earlier
// key wins whatever the order of lines in the file. The literals with \xBF and \x1d are split in
// two because a hex escape takes in all hex digits after it, here the first letters of "database"
// and "admin_password".
INSTANTIATE_TEST_SUITE_P(
    Rules, ImportFileRulesTest,
    ::testing::Values(
        // Encoding and line breaks
        FileCase{"empty file", "", "-"},
        FileCase{"byte order mark",
                 "\xEF\xBB\xBF"
                 "database=shop\n",
                 "db database=shop"},
        FileCase{"LF, CR LF and CR", "database=a\r\nuser=b\rpassword=c\nwebroot=w",
                 "db instance database=a user=b password='c' webroot=w"},
        FileCase{"CR LF is one break, not an empty line between", "database=a\r\n\r\nuser=b",
                 "db database=a user=b"},
        FileCase{"Unicode line and paragraph separators, NEL",
                 "database=a\xE2\x80\xA8user=b\xE2\x80\xA9password=c\xC2\x85user_host=%",
                 "db database=a user=b password='c' user_host=%"},
        FileCase{"vertical tab, form feed, file, group and record separators",
                 "database=a\vuser=b\fpassword=c\x1cuser_host=h\x1d"
                 "admin_password=x\x1eresult_file=r",
                 "db database=a user=b password='c' user_host=h admin_password=x result_file=r"},
        FileCase{"umlauts as they are", "database=Bücher\nuser=jörg\n", "db database=Bücher user=jörg"},
        // Line rules
        FileCase{"comments with # and ;, also indented",
                 "# database=x\n; user=y\n   # user=z\n\t; password=p\ndatabase=d", "db database=d"},
        FileCase{"a # after the start is part of the value", "password=a#b ;c", "db password='a#b ;c'"},
        FileCase{"lines without = are skipped", "database\nuser shop\nwebroot=w", "instance webroot=w"},
        FileCase{"keys in any case", "Database=Shop\nUSER=Admin\nPassWort=Geheim",
                 "db database=Shop user=Admin password='Geheim'"},
        FileCase{"only the first = splits", "password=a=b==c\nresult_file==x",
                 "db password='a=b==c' result_file==x"},
        FileCase{"blanks around key and value", "  database \t=  shop haus \t \n\tpassword =  geheim  ",
                 "db database=shop haus password='geheim'"},
        FileCase{"last occurrence of a key wins", "database=a\ndatabase=b\nDATABASE=c", "db database=c"},
        FileCase{"unknown keys are ignored", "foo=bar\ndb=x\ninstance=y", "-"},
        // Lookup order and present-but-empty values
        FileCase{"first key in lookup order wins", "datenbank=b\ndatabase=a\nbenutzer=u2\nuser=u1",
                 "db database=a user=u1"},
        FileCase{"an empty first key falls through to the next", "database=\ndatenbank=b\nuser=\nbenutzer=u",
                 "db database=b user=u"},
        FileCase{"empty database and user count as not given", "database=\ndatenbank=\nuser=", "-"},
        FileCase{"passwort present and empty gives an empty password", "passwort=", "db password=''"},
        FileCase{"password present and empty, passwort absent: not given", "password=", "-"},
        FileCase{"password empty, passwort given", "password=\npasswort=pw", "db password='pw'"},
        FileCase{"empty account host gives localhost", "user_host=\ndb_user_host=", "-"},
        FileCase{"account host from its second key", "db_user_host=10.0.0.%", "user_host=10.0.0.%"},
        FileCase{"admin password from root_passwort", "root_passwort=r00t", "admin_password=r00t"},
        FileCase{"empty instance host gives 0.0.0.0", "instance_host=\nbind_host=", "-"},
        FileCase{"instance host from bind_host", "bind_host=::1", "instance_host=::1"},
        // Booleans
        FileCase{"create_database empty, datenbank_anlegen absent: default true", "create_database=", "-"},
        FileCase{"datenbank_anlegen empty: false", "datenbank_anlegen=", "create_database=0"},
        FileCase{"both empty: false", "create_database=\ndatenbank_anlegen=", "create_database=0"},
        FileCase{"value outside the true list: false", "create_database=nein", "create_database=0"},
        FileCase{"first non-empty boolean key wins", "create_database=0\ndatenbank_anlegen=1",
                 "create_database=0"},
        FileCase{"true words in any case", "instance_autostart=JA\nstart_now=Yes\ncreate_database=On", "-"},
        FileCase{"false words", "instance_autostart=0\nstart_now=off\ncreate_database=false",
                 "create_database=0 instance_autostart=0 start_now=0"},
        FileCase{"boolean second keys", "autostart=no\nstart_now=2", "instance_autostart=0 start_now=0"},
        // Aliases belong to the instance
        FileCase{"name, webroot and port alone are an instance", "name=Shop\nwebroot=www\nport=8081",
                 "instance instance_name=Shop webroot=www instance_port=8081"},
        FileCase{"instance name in lookup order", "name=c\ninstanz_name=b\ninstance_name=a",
                 "instance instance_name=a"},
        FileCase{"port after an empty instance_port", "instance_port=\nport=9", "instance instance_port=9"},
        FileCase{"web root from web_verzeichnis", "web_verzeichnis=apps/www", "instance webroot=apps/www"},
        FileCase{"both blocks", "database=d\nname=n", "db instance database=d instance_name=n"}));

// Unknown keys survive parsing and are dropped only by import_request. "Foo = Bar" and "foo=baz"
// fall on the same lower-case key, where the later line wins, so three lines leave two entries.
TEST_F(ImportFileTest, ValuesKeepEveryKeyOfTheFile) {
    const ImportValues values = parse_import_file(write("Foo = Bar\nfoo=baz\nother=x=y\n"));
    EXPECT_EQ(values.size(), 2);
    EXPECT_EQ(values.value(QStringLiteral("foo")), QStringLiteral("baz"));
    EXPECT_EQ(values.value(QStringLiteral("other")), QStringLiteral("x=y"));
}

TEST_F(ImportFileTest, UnreadableFilesFailWithTheReadingText) {
    const QString prefix = QStringLiteral("Importdatei konnte nicht gelesen werden: ");
    // Returns the message of the AppError. Any other exception type passes through and fails the
    // test.
    const auto failure = [](const QString& path) {
        try {
            parse_import_file(path);
        } catch (const AppError& error) {
            return error.message();
        }
        // Reached only when nothing was thrown; the empty text then fails the checks against the
        // prefix below.
        return QString();
    };
    // 0xC3 opens a two-byte sequence whose second byte must lie in 0x80 to 0xBF, and 0x28 does
    // not.
    const QString invalid = failure(write("database=\xC3\x28shop\n", QStringLiteral("invalid.txt")));
    EXPECT_EQ(invalid, prefix + QStringLiteral("Die Datei ist nicht in gültigem UTF-8 geschrieben."));
    // 0xFC is the Latin-1 ü and never occurs in valid UTF-8. The literal is split so that the "c"
    // of "cher" is not read as one more hex digit.
    const QString latin1 =
        failure(write("database=B\xFC"
                      "cher\n",
                      QStringLiteral("latin1.txt")));
    EXPECT_EQ(latin1, invalid);

    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.txt")));
    EXPECT_EQ(failure(dir.filePath(QStringLiteral("folder.txt"))),
              prefix + QDir::toNativeSeparators(dir.filePath(QStringLiteral("folder.txt"))) +
                  QStringLiteral(" ist ein Ordner, keine Datei."));

    EXPECT_TRUE(failure(dir.filePath(QStringLiteral("missing.txt"))).startsWith(prefix));
    // The reason after the prefix is left open for a missing file; it only has to be there.
    EXPECT_GT(failure(dir.filePath(QStringLiteral("missing.txt"))).size(), prefix.size());
}

// std::nullopt is a key that is absent, an empty string one that is present without a value.
struct BoolCase {
    std::optional<QString> value;
    bool default_value;
    bool expected;
};

// Failure messages name the case.
void PrintTo(const BoolCase& c, std::ostream* out) {
    *out << (c.value ? c.value->toStdString() : std::string("<absent>")) << " default " << c.default_value;
}

class ParseBoolTest : public ::testing::TestWithParam<BoolCase> {};

TEST_P(ParseBoolTest, FollowsTheTrueList) {
    const BoolCase& c = GetParam();
    EXPECT_EQ(parse_bool(c.value, c.default_value), c.expected)
        << (c.value ? c.value->toStdString() : std::string("<absent>")) << " default " << c.default_value;
}

// The default decides only when the value is absent. In all other rows it is the opposite of the
// expected result, so a parse_bool that handed the default through would fail: an empty value with
// default true must still give false. Blanks and case do not matter, but the list is closed, so
// "y" and "wahr" are false.
INSTANTIATE_TEST_SUITE_P(
    Values, ParseBoolTest,
    ::testing::Values(
        BoolCase{std::nullopt, true, true}, BoolCase{std::nullopt, false, false},
        BoolCase{QString(), true, false}, BoolCase{QStringLiteral("1"), false, true},
        BoolCase{QStringLiteral(" TRUE "), false, true}, BoolCase{QStringLiteral("yes"), false, true},
        BoolCase{QStringLiteral("Ja"), false, true}, BoolCase{QStringLiteral("oN"), false, true},
        BoolCase{QStringLiteral("2"), true, false}, BoolCase{QStringLiteral("nein"), true, false},
        BoolCase{QStringLiteral("y"), true, false}, BoolCase{QStringLiteral("wahr"), true, false}));

TEST(LookupField, AbsentWhenNoKeyIsPresentAndEmptyOnlyThroughTheLastKey) {
    const QStringList keys = {QStringLiteral("a"), QStringLiteral("b")};
    EXPECT_EQ(lookup_field({}, keys), std::nullopt);
    // The empty "a" is passed over and "b" is absent, so nothing is found. In the next check the
    // empty value sits under the last key and is returned as it is, present and empty.
    EXPECT_EQ(lookup_field({{QStringLiteral("a"), QString()}}, keys), std::nullopt);
    EXPECT_EQ(lookup_field({{QStringLiteral("b"), QString()}}, keys), QString());
    EXPECT_EQ(
        lookup_field({{QStringLiteral("a"), QString()}, {QStringLiteral("b"), QStringLiteral("2")}}, keys),
        QStringLiteral("2"));
    // Both keys have a value here, and the order of the key list decides for "a".
    EXPECT_EQ(
        lookup_field({{QStringLiteral("a"), QStringLiteral("1")}, {QStringLiteral("b"), QStringLiteral("2")}},
                     keys),
        QStringLiteral("1"));
}

}  // namespace
