/*
 * Checks the INI reader, its lookups, its boolean and integer parsers and its writer. Most reader
 * rules sit in one table: raw bytes go through parse_ini, and describe flattens the result to a
 * single line, so structure, order and rejection are all compared as plain strings. The writer is
 * checked twice, once byte for byte and once by feeding its output back to the reader.
 */
#include "settings/ini_file.h"

#include <gtest/gtest.h>

#include <ostream>

#include <QStringList>

#include "platform/timestamps.h"

namespace {

// One line per file: "[section] key=value key=value [next] ..." with line breaks in values as "\n",
// or "unreadable".
std::string describe(const std::optional<IniDocument>& document) {
    // A rejected file must not look like an empty one: a document without sections gives an empty
    // string, a failed parse gives the word "unreadable".
    if (!document) {
        return "unreadable";
    }
    QStringList parts;
    for (const IniSection& section : document->sections) {
        parts << QLatin1Char('[') + section.name + QLatin1Char(']');
        for (const auto& [key, value] : section.entries) {
            // replace() changes the string it is called on, so it works on a copy of the const
            // value. A value of two lines, a and b, then shows as a\nb and the description stays
            // on one line.
            parts << key + QLatin1Char('=') +
                         QString(value).replace(QLatin1Char('\n'), QStringLiteral("\\n"));
        }
    }
    return parts.join(QLatin1Char(' ')).toStdString();
}

// One row of the table; expected is written in the form that describe returns. The content is
// bytes, not text, because encoding, byte-order mark and line ends are part of what is tested.
struct ParseCase {
    const char* what;
    QByteArray content;
    IniKeyCase key_case;
    std::string expected;
};

// Failure messages name the case.
void PrintTo(const ParseCase& c, std::ostream* out) {
    *out << c.what;
}

// Holds no state, so the cases are independent. They are named by position, case0, case1 and so
// on, since the descriptions contain blanks, which test names may not. A row inserted in the
// middle therefore shifts the names behind it.
class IniParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(IniParseTest, ReadsAsExpected) {
    const ParseCase& c = GetParam();
    EXPECT_EQ(describe(parse_ini(c.content, c.key_case)), c.expected) << c.what;
}

constexpr IniKeyCase EXACT = IniKeyCase::Exact;
constexpr IniKeyCase ANY_CASE = IniKeyCase::Insensitive;

// Indentation decides between a new setting and a continuation: "  a = 1" followed by "    b = 2"
// gives a the value "1\nb = 2", while equal indentation gives two settings. The first separator
// splits, so "m:x=y" is key m with value x=y. One bad line or a duplicate makes the whole document
// unreadable, and key duplicates are judged after folding: Enabled and enabled clash only in a
// case-insensitive file. The final e of the UTF-8 sample is written \x65 because a plain e would
// be read as another digit of \x9f.
INSTANTIATE_TEST_SUITE_P(
    Rules, IniParseTest,
    ::testing::Values(
        ParseCase{"equals sign", "[s]\nk = v\n", EXACT, "[s] k=v"},
        ParseCase{"colon", "[s]\nk: v\n", EXACT, "[s] k=v"},
        ParseCase{"first separator splits", "[s]\nk = a:b=c\nm:x=y\n", EXACT, "[s] k=a:b=c m=x=y"},
        ParseCase{"white space around key and value", "[s]\n\t k \t=  v w \t\n", EXACT, "[s] k=v w"},
        ParseCase{"empty value", "[s]\na =\nb = \nc:\n", EXACT, "[s] a= b= c="},
        ParseCase{"comment lines", "# top\n[s]\n; one\n   # indented\nk = v\n", EXACT, "[s] k=v"},
        ParseCase{"no comments behind a value", "[s]\na = v # x\nb = w ; y\n", EXACT, "[s] a=v # x b=w ; y"},
        ParseCase{"percent is literal", "[s]\nk = 100% %(other)s %%\n", EXACT, "[s] k=100% %(other)s %%"},
        ParseCase{"continuation lines", "[s]\nk = a\n  b\n\tc\nn = 1\n", EXACT, "[s] k=a\\nb\\nc n=1"},
        ParseCase{"continuation keeps inner blank lines", "[s]\nk = a\n\n  b\n", EXACT, "[s] k=a\\n\\nb"},
        ParseCase{"trailing blank lines are not part of a value", "[s]\nk = a\n\n\n[t]\n", EXACT,
                  "[s] k=a [t]"},
        ParseCase{"comment inside a continued value", "[s]\nk = a\n# x\n  b\n", EXACT, "[s] k=a\\nb"},
        ParseCase{"continuation swallows a bracket line", "[s]\nk = a\n  [t]\n", EXACT, "[s] k=a\\n[t]"},
        ParseCase{"continuation of an empty value", "[s]\nk =\n  a\n", EXACT, "[s] k=\\na"},
        ParseCase{"keys indented alike are separate settings", "[s]\n  a = 1\n  b = 2\n", EXACT,
                  "[s] a=1 b=2"},
        ParseCase{"deeper indented line continues an indented key", "[s]\n  a = 1\n    b = 2\n", EXACT,
                  "[s] a=1\\nb = 2"},
        ParseCase{"indented line after a header is a setting", "[s]\n  k = v\n", EXACT, "[s] k=v"},
        ParseCase{"section names keep case and inner blanks", "[S]\n[s]\n[ s ]\n", EXACT, "[S] [s] [ s ]"},
        ParseCase{"blanks around a header", "  [s]  \nk = v\n", EXACT, "[s] k=v"},
        ParseCase{"keys keep case in an exact file", "[s]\nAutostart = 1\nautostart = 0\n", EXACT,
                  "[s] Autostart=1 autostart=0"},
        ParseCase{"keys are folded in a case-insensitive file", "[vpn]\nEnabled = 1\n", ANY_CASE,
                  "[vpn] enabled=1"},
        ParseCase{"same key twice in other case, case-insensitive file", "[vpn]\nEnabled = 1\nenabled = 0\n",
                  ANY_CASE, "unreadable"},
        ParseCase{"same key in two sections", "[a]\nk = 1\n[b]\nk = 2\n", EXACT, "[a] k=1 [b] k=2"},
        ParseCase{"duplicate section", "[a]\nk = 1\n[a]\nm = 2\n", EXACT, "unreadable"},
        ParseCase{"duplicate key", "[a]\nk = 1\nk = 2\n", EXACT, "unreadable"},
        ParseCase{"junk line", "[a]\nk = 1\njust some words\n", EXACT, "unreadable"},
        ParseCase{"setting before any section", "k = 1\n[a]\n", EXACT, "unreadable"},
        ParseCase{"empty key", "[a]\n= 1\n", EXACT, "unreadable"},
        ParseCase{"empty section name", "[]\n", EXACT, "unreadable"},
        ParseCase{"header with text behind it", "[a] b\n", EXACT, "unreadable"},
        ParseCase{"invalid UTF-8 byte", "[a]\nk = \xff\n", EXACT, "unreadable"},
        ParseCase{"UTF-8 sequence cut off at the end", "[a]\nk = \xc3", EXACT, "unreadable"},
        ParseCase{"overlong UTF-8 form", "[a]\nk = \xc0\xaf\n", EXACT, "unreadable"},
        ParseCase{"UTF-8 encoded surrogate", "[a]\nk = \xed\xa0\x80\n", EXACT, "unreadable"},
        ParseCase{"valid UTF-8", "[a]\nk = Gr\xc3\xbc\xc3\x9f\x65\n", EXACT, "[a] k=Gr\xc3\xbc\xc3\x9f\x65"},
        ParseCase{"leading byte-order mark", "\xef\xbb\xbf[a]\nk = v\n", EXACT, "[a] k=v"},
        ParseCase{"CR LF line ends", "[a]\r\nk = v\r\n  w\r\n", EXACT, "[a] k=v\\nw"},
        ParseCase{"CR line ends", "[a]\rk = v\r  w\r", EXACT, "[a] k=v\\nw"},
        ParseCase{"mixed line ends, no final one", "[a]\nk = 1\r\nm = 2\rn = 3", EXACT, "[a] k=1 m=2 n=3"},
        ParseCase{"empty file", "", EXACT, ""},
        ParseCase{"only comments and blanks", "# x\n\n  \n; y\n", EXACT, ""}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return "case" + std::to_string(info.index); });

// The key case given to parse_ini also governs later lookups: in a case-insensitive file "ENABLED"
// finds the folded key. Section names are compared exactly in both modes, so "VPN" does not find
// "vpn".
TEST(IniLookupTest, KeyCaseFollowsTheFile) {
    const auto exact = parse_ini("[s]\nAutostart = 1\n", IniKeyCase::Exact);
    ASSERT_TRUE(exact);
    EXPECT_FALSE(exact->section("s")->value("autostart"));
    EXPECT_EQ(exact->section("s")->value("Autostart"), QStringLiteral("1"));

    const auto any_case = parse_ini("[vpn]\nEnabled = 1\n", IniKeyCase::Insensitive);
    ASSERT_TRUE(any_case);
    EXPECT_EQ(any_case->section("vpn")->value("enabled"), QStringLiteral("1"));
    EXPECT_EQ(any_case->section("vpn")->value("ENABLED"), QStringLiteral("1"));
    EXPECT_EQ(any_case->section("VPN"), nullptr);
}

// There are three outcomes, and text that is neither yes nor no must give an empty optional
// instead of false. The value is judged as a whole, so "1\nyes" is rejected although each of its
// lines would pass alone.
TEST(IniValueTest, Booleans) {
    for (const char* yes : {"1", "yes", "YES", "True", "on", "On"}) {
        EXPECT_EQ(parse_ini_bool(QString::fromLatin1(yes)), true) << yes;
    }
    for (const char* no : {"0", "no", "False", "OFF"}) {
        EXPECT_EQ(parse_ini_bool(QString::fromLatin1(no)), false) << no;
    }
    for (const char* neither : {"", "ja", "nein", "2", "y", "t", "enabled", "1\nyes"}) {
        EXPECT_EQ(parse_ini_bool(QString::fromLatin1(neither)), std::nullopt) << neither;
    }
}

// Numbers are decimal with at most one sign, so "007" is 7 and not octal. The largest accepted
// sample is 2147483647, the top of a 32-bit int; 99999999999 does not fit and gives no value
// instead of a clamped or wrapped one.
TEST(IniValueTest, Integers) {
    const std::pair<const char*, int> numbers[] = {{"0", 0},   {"8080", 8080}, {"+5", 5},
                                                   {"-3", -3}, {"007", 7},     {"2147483647", 2147483647}};
    for (const auto& [text, number] : numbers) {
        EXPECT_EQ(parse_ini_int(QString::fromLatin1(text)), number) << text;
    }
    for (const char* not_number :
         {"", "+", "-", "abc", "15s", "1_000", "1.5", "0x10", "1e3", "+-1", "99999999999", "80\n81"}) {
        EXPECT_EQ(parse_ini_int(QString::fromLatin1(not_number)), std::nullopt) << not_number;
    }
    // These are the Arabic-Indic digits one and two. A digit test that accepts all of Unicode
    // would read them as 12.
    EXPECT_EQ(parse_ini_int(QStringLiteral("\u0661\u0662")), std::nullopt) << "digits of another script";
}

// Puts LINE_END behind each part, the last one included, so an empty part stands for a blank line.
// Expected texts built this way follow the constant instead of fixing one kind of line end.
QByteArray lines(std::initializer_list<const char*> parts) {
    QByteArray text;
    for (const char* part : parts) {
        text += part;
        text += LINE_END;
    }
    return text;
}

TEST(IniWriterTest, WritesHeaderKeyLinesAndBlankLinePerSection) {
    const QByteArray written =
        format_ini({{"a", {{"k", "v"}, {"empty", ""}}}, {"b", {{"x", "Gr\u00fc\u00df"}}}});
    // The closing empty part is the blank line that follows the last section too. An empty value
    // keeps the blank behind its equals sign.
    EXPECT_EQ(written, lines({"[a]", "k = v", "empty = ", "", "[b]", "x = Gr\xc3\xbc\xc3\x9f", ""}));
    EXPECT_FALSE(written.startsWith("\xef\xbb\xbf"));
}

// Picks values that the file syntax could mistake for something else: a separator, a comment sign,
// a line break, a blank line inside the value. They survive only if writer and reader agree on
// continuation lines.
TEST(IniWriterTest, ValuesReadBackUnchanged) {
    const QList<QString> values = {
        "plain",  "100% %(x)s",         "a = b : c", "# not a comment", "line one\nline two",
        "a\n\nb", "\u00e4\u00f6\u00fc", ""};
    IniEntries entries;
    // The key is built from the index, k0 to k7, so the loop below can find each value again and
    // no duplicate makes the document unreadable.
    for (int i = 0; i < values.size(); ++i) {
        entries.append({QStringLiteral("k%1").arg(i), values.at(i)});
    }
    const auto document = parse_ini(format_ini({{"s", entries}}), IniKeyCase::Exact);
    ASSERT_TRUE(document);
    for (int i = 0; i < values.size(); ++i) {
        EXPECT_EQ(document->section("s")->value(QStringLiteral("k%1").arg(i)), values.at(i));
    }
}

}  // namespace
