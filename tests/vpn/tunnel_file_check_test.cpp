/*
 * Tests that a tunnel file is accepted in one plain form and that three readings of it agree: the
 * check of a single value, the check of the whole file, and the line patterns as a real grep
 * applies them. tunnel_file() builds a good nine-line file, and the tables swap in a value, line
 * or byte to be accepted or refused. grep_admits() feeds one line to grep; where grep_program()
 * finds none, that reading is left out. Line numbers in the expected messages follow the fixed
 * order that tunnel_file() writes.
 */
#include <gtest/gtest.h>

#include "support/qstring_printer.h"

#include <QProcess>
#include <QStandardPaths>

#include "vpn/tunnel_file_check.h"

namespace {

// Both keys have the accepted form: 43 base64 characters and a closing '=', which is how 32 bytes
// are written.
const QString KEY_A = QStringLiteral("yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=");
const QString KEY_B = QStringLiteral("xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=");

QByteArray tunnel_file(const QString& address = QStringLiteral("10.66.0.7/32"),
                       const QString& endpoint = QStringLiteral("vpn.example.net:51820"),
                       const QString& allowed = QStringLiteral("10.66.0.0/24"),
                       const QString& keepalive = QStringLiteral("25")) {
    // One arg() call with six values fills the markers in a single pass, so a "%1" inside a value
    // stays as it is; chained calls would replace it again.
    return QStringLiteral(
               "[Interface]\nPrivateKey = %1\nAddress = %2\n\n[Peer]\nPublicKey = %3\nEndpoint = %4\n"
               "AllowedIPs = %5\nPersistentKeepalive = %6\n")
        .arg(KEY_A, address, KEY_B, endpoint, allowed, keepalive)
        .toUtf8();
}

// The grep the privileged helper checks with; empty where there is none to ask (Windows, where the helper
// does not exist).
QString grep_program() {
#ifdef Q_OS_WIN
    return {};
#else
    // findExecutable returns an empty string when PATH holds no grep, so such a machine is treated
    // like Windows.
    return QStandardPaths::findExecutable(QStringLiteral("grep"));
#endif
}

// Whether grep, run as the helper runs it, reads the line as a whole match of the pattern.
bool grep_admits(const QString& pattern, const QString& line) {
    QProcess grep;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // In the C locale grep compares bytes and takes ranges in byte order, so the result does not
    // change with the language settings of the machine.
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    grep.setProcessEnvironment(environment);
    // -x asks for a match of the whole line, -a keeps odd bytes from turning the input into
    // "binary", and -q leaves the exit code as the answer. -e marks the next argument as the
    // pattern even if it began with a dash. No shell is involved, so the pattern needs no quoting.
    grep.start(grep_program(), {QStringLiteral("-aEqx"), QStringLiteral("-e"), pattern});
    EXPECT_TRUE(grep.waitForStarted());
    // The line break matters for the blank line: with nothing at all on its input grep would see
    // no line, and even a pattern for an empty line could not match.
    grep.write((line + QLatin1Char('\n')).toUtf8());
    // Grep reads until its input ends; with the channel left open, a line that does not match
    // would keep it waiting until the 30 seconds below run out.
    grep.closeWriteChannel();
    EXPECT_TRUE(grep.waitForFinished(30000));
    // 1 is "no match"; 2 would be a pattern grep cannot read.
    EXPECT_LE(grep.exitCode(), 1) << grep.readAllStandardError().toStdString();
    // The exit code means something only after a normal exit, so a grep that crashed is read as no
    // match.
    return grep.exitStatus() == QProcess::NormalExit && grep.exitCode() == 0;
}

// One value without the name of its line. value is a C string and ends at its first NUL, so the
// case with a NUL byte is a FileCase, whose QByteArray carries its length.
struct ValueCase {
    const char* label;
    TunnelValue kind;
    const char* value;
    bool plain;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ValueCase; without it a failing case would be printed as raw bytes.
void PrintTo(const ValueCase& c, std::ostream* out) {
    *out << c.label;
}

class PlainTunnelValues : public ::testing::TestWithParam<ValueCase> {};

TEST_P(PlainTunnelValues, AdmitOnlyThePlainForm) {
    const ValueCase& c = GetParam();
    EXPECT_EQ(is_plain_tunnel_value(c.kind, QString::fromUtf8(c.value)), c.plain) << c.label;
}

// Several refused values sit one step past a limit: port 65536, octet 256, prefix /33. Length
// alone does not make a key: the one without padding has 44 characters like the good one, but ends
// in 'A' instead of '='. The key followed by a line break must fail as a whole, because in the
// file the rest would stand as a line of its own. An address may come without a prefix, an
// AllowedIPs entry may not.
INSTANTIATE_TEST_SUITE_P(
    Values, PlainTunnelValues,
    ::testing::Values(
        ValueCase{"key from wg genkey", TunnelValue::Key,
                  "yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=", true},
        ValueCase{"key one character short", TunnelValue::Key,
                  "yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBm=", false},
        ValueCase{"key without padding", TunnelValue::Key, "yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmkA",
                  false},
        ValueCase{"key followed by a line break and a hook", TunnelValue::Key,
                  "yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=\nPostUp = id", false},
        ValueCase{"address with prefix", TunnelValue::Address, "10.66.0.7/32", true},
        ValueCase{"address without prefix", TunnelValue::Address, "10.66.0.7", true},
        ValueCase{"IPv4 and IPv6 addresses", TunnelValue::Address, "10.66.0.7/24, fd00:66::7/64", true},
        ValueCase{"octet above 255", TunnelValue::Address, "10.66.0.256/24", false},
        ValueCase{"prefix above 32", TunnelValue::Address, "10.66.0.7/33", false},
        ValueCase{"address with a command", TunnelValue::Address, "10.66.0.7/24; reboot", false},
        ValueCase{"empty address", TunnelValue::Address, "", false},
        ValueCase{"IPv6 with two gaps", TunnelValue::Address, "fd00::1::2/64", false},
        ValueCase{"IPv6 with nine groups", TunnelValue::Address, "fd00:1:2:3:4:5:6:7:8/64", false},
        ValueCase{"IPv6 with a triple colon", TunnelValue::Address, "fd00:::1/64", false},
        ValueCase{"IPv6 group of five digits", TunnelValue::Address, "fd000::1/64", false},
        ValueCase{"IPv6 with a zone", TunnelValue::Address, "fd00::1%eth0/64", false},
        ValueCase{"IPv4 octet with a leading zero", TunnelValue::Address, "10.066.0.7/24", false},
        ValueCase{"endpoint by name", TunnelValue::Endpoint, "vpn.example.net:51820", true},
        ValueCase{"endpoint by IPv4", TunnelValue::Endpoint, "192.0.2.10:51820", true},
        ValueCase{"endpoint by IPv6", TunnelValue::Endpoint, "[2001:db8::1]:51820", true},
        ValueCase{"endpoint by IPv6 with two gaps", TunnelValue::Endpoint, "[2001:db8::1::2]:51820", false},
        ValueCase{"endpoint without port", TunnelValue::Endpoint, "vpn.example.net", false},
        ValueCase{"endpoint port 65536", TunnelValue::Endpoint, "vpn.example.net:65536", false},
        ValueCase{"endpoint with a space", TunnelValue::Endpoint, "vpn.example.net :51820", false},
        ValueCase{"endpoint with a subshell", TunnelValue::Endpoint, "$(id).example.net:51820", false},
        ValueCase{"allowed overlay", TunnelValue::AllowedIps, "10.66.0.0/24", true},
        ValueCase{"allowed list", TunnelValue::AllowedIps, "10.66.0.0/24,fd00:66::/64", true},
        ValueCase{"allowed without prefix", TunnelValue::AllowedIps, "10.66.0.1", false},
        ValueCase{"keepalive", TunnelValue::PersistentKeepalive, "25", true},
        ValueCase{"keepalive off", TunnelValue::PersistentKeepalive, "0", true},
        ValueCase{"keepalive with sign", TunnelValue::PersistentKeepalive, "-1", false},
        ValueCase{"keepalive with leading zero", TunnelValue::PersistentKeepalive, "025", false},
        ValueCase{"keepalive above 65535", TunnelValue::PersistentKeepalive, "70000", false}));

TEST(TunnelFileCheck, AcceptsTheNineLinesTheManagerWrites) {
    EXPECT_EQ(tunnel_file_problem(tunnel_file()), QString());
}

struct FileCase {
    const char* label;
    QByteArray content;
    const char* problem;
};

void PrintTo(const FileCase& c, std::ostream* out) {
    *out << c.label;
}

class TunnelFileForms : public ::testing::TestWithParam<FileCase> {};

TEST_P(TunnelFileForms, AreRefusedWithTheFirstBadLine) {
    const FileCase& c = GetParam();
    EXPECT_EQ(tunnel_file_problem(c.content), QString::fromUtf8(c.problem)) << c.label;
}

const char* LINE_COUNT = "Die Datei muss genau neun Zeilen haben, jede mit einem Zeilenumbruch am Ende.";

INSTANTIATE_TEST_SUITE_P(
    Files, TunnelFileForms,
    ::testing::Values(FileCase{"hook line appended", tunnel_file() + "PostUp = touch /tmp/x\n", LINE_COUNT},
                      FileCase{"hook line inserted", tunnel_file().replace("\n\n", "\nPostUp = id\n\n"),
                               "Zeile 4 hat nicht die erwartete Form."},
                      FileCase{"last line break missing", tunnel_file().chopped(1), LINE_COUNT},
                      FileCase{"CR LF line ends", tunnel_file().replace("\n", "\r\n"),
                               "Zeile 1 hat nicht die erwartete Form."},
                      FileCase{"NUL inside a value",
                               tunnel_file().replace("= 25", QByteArray("= 2\0"
                                                                        "5",
                                                                        5)),
                               "Zeile 9 hat nicht die erwartete Form."},
                      FileCase{"endpoint with a command", tunnel_file("10.66.0.7/32", "vpn:51820`id`"),
                               "Zeile 7 hat nicht die erwartete Form."},
                      FileCase{"empty file", QByteArray(), "Zeile 1 hat nicht die erwartete Form."},
                      FileCase{"blank line with a space", tunnel_file().replace("\n\n", "\n \n"),
                               "Zeile 4 hat nicht die erwartete Form."}));

// The privileged helper checks the file with grep -Ex and these patterns; both readings must agree.
TEST(TunnelFileCheck, GrepReadsEveryLinePatternAsThisCheckDoes) {
    if (grep_program().isEmpty()) {
        GTEST_SKIP() << "the helper that runs grep exists on Linux only";
    }
    // The address list and the bracketed endpoint try more than the default values do. The file
    // ends in a line break, so split() yields ten parts; the tenth is empty and is not used.
    const QStringList lines =
        QString::fromUtf8(tunnel_file("10.66.0.7/24, fd00:66::7/64", "[2001:db8::1]:51820"))
            .split(QLatin1Char('\n'));
    // Entry i belongs to the pattern of line i + 1 and has one flaw, such as a trailing space, a
    // key of 45 characters or a missing prefix. The order must follow the lines of the file.
    const QStringList wrong = {"[Interface] ",
                               "PrivateKey = " + KEY_A + "x",
                               "Address = 10.66.0.256/24",
                               " ",
                               "[peer]",
                               "PublicKey = " + KEY_B.chopped(1),
                               "Endpoint = a_b:1",
                               "AllowedIPs = 10.66.0.0",
                               "PersistentKeepalive = 65536"};
    const QStringList& patterns = tunnel_file_line_patterns();
    // This has to be an ASSERT: the loop indexes wrong with the same number, and a tenth pattern
    // would read past its end.
    ASSERT_EQ(patterns.size(), 9);
    for (int index = 0; index < patterns.size(); ++index) {
        for (const QString& line : {lines[index], wrong[index]}) {
            const bool grep_matches = grep_admits(patterns[index], line);
            const bool line_is_right = line == lines[index];
            EXPECT_EQ(grep_matches, line_is_right) << "line " << index + 1 << ": " << line.toStdString();
        }
    }
}

// Address and AllowedIPs reach only other networks. Every value here has the syntax of its line, so a
// refusal is about what it would route; the writer, the manager's re-check and the helper's grep must
// all read each value alike.
struct RoutedCase {
    const char* label;
    TunnelValue kind;
    const char* value;
    bool plain;
};

// The value is printed as well because labels repeat: "prefix /7" and "unspecified" each stand for
// an IPv4 and an IPv6 case.
void PrintTo(const RoutedCase& c, std::ostream* out) {
    *out << c.label << ": " << c.value;
}

class RoutedValues : public ::testing::TestWithParam<RoutedCase> {};

TEST_P(RoutedValues, ReachOnlyOtherNetworksInEveryReading) {
    const RoutedCase& c = GetParam();
    const QString value = QString::fromUtf8(c.value);
    const bool is_address = c.kind == TunnelValue::Address;
    // Guards the table itself: a mistyped value would be refused for its syntax, and the case
    // would pass without having tested where the value leads.
    EXPECT_TRUE(has_tunnel_value_form(c.kind, value));
    EXPECT_EQ(is_plain_tunnel_value(c.kind, value), c.plain);
    const QByteArray file = is_address ? tunnel_file(value)
                                       : tunnel_file(QStringLiteral("10.66.0.7/32"),
                                                     QStringLiteral("vpn.example.net:51820"), value);
    const int line = is_address ? 3 : 8;
    EXPECT_EQ(tunnel_file_problem(file),
              c.plain ? QString() : QStringLiteral("Zeile %1 hat nicht die erwartete Form.").arg(line));
    if (!grep_program().isEmpty()) {
        const QString text =
            (is_address ? QStringLiteral("Address = ") : QStringLiteral("AllowedIPs = ")) + value;
        // The list counts from 0, so Address uses entry 2 and AllowedIPs entry 7. The pattern
        // covers the name as well as the value, which is why text carries both.
        EXPECT_EQ(grep_admits(tunnel_file_line_patterns()[line - 1], text), c.plain) << "grep";
    }
}

constexpr TunnelValue ADDRESS = TunnelValue::Address;
constexpr TunnelValue ALLOWED = TunnelValue::AllowedIps;

INSTANTIATE_TEST_SUITE_P(
    Reach, RoutedValues,
    ::testing::Values(
        // IPv4: first octet 1-126 or 128-223, 169 only from /16 on and not 169.254; prefix 8-32.
        RoutedCase{"overlay host in its /24", ADDRESS, "10.66.0.7/24", true},
        RoutedCase{"host address without prefix", ADDRESS, "10.66.0.7", true},
        RoutedCase{"lowest first octet at /8", ADDRESS, "1.0.0.1/8", true},
        RoutedCase{"just below loopback", ADDRESS, "126.255.255.254/8", true},
        RoutedCase{"just above loopback", ADDRESS, "128.0.0.1/8", true},
        RoutedCase{"just below multicast", ADDRESS, "223.255.255.254/32", true},
        RoutedCase{"169 beside link-local at /16", ADDRESS, "169.253.0.1/16", true},
        RoutedCase{"169 host outside link-local", ADDRESS, "169.255.0.1", true},
        RoutedCase{"loopback with its net", ADDRESS, "127.0.0.1/8", false},
        RoutedCase{"loopback host", ADDRESS, "127.0.0.1", false},
        RoutedCase{"loopback at the end of its net", ADDRESS, "127.255.255.254/32", false},
        RoutedCase{"unspecified", ADDRESS, "0.0.0.0", false},
        RoutedCase{"this network", ADDRESS, "0.1.2.3/8", false},
        RoutedCase{"link-local host", ADDRESS, "169.254.10.1", false},
        RoutedCase{"link-local net", ADDRESS, "169.254.0.1/16", false},
        RoutedCase{"169 net reaching over link-local", ADDRESS, "169.0.0.1/8", false},
        RoutedCase{"169.255 at /15 holds 169.254", ADDRESS, "169.255.0.1/15", false},
        RoutedCase{"multicast", ADDRESS, "224.0.0.251", false},
        RoutedCase{"top of multicast", ADDRESS, "239.255.255.250/32", false},
        RoutedCase{"reserved", ADDRESS, "240.0.0.1/8", false},
        RoutedCase{"broadcast", ADDRESS, "255.255.255.255", false},
        RoutedCase{"prefix /7", ADDRESS, "10.66.0.7/7", false},
        RoutedCase{"prefix /0", ADDRESS, "10.66.0.7/0", false},
        // IPv6: first group 0100-fdff, or fe00-fe7f / fec0-feff from /10 on; prefix 8-128.
        RoutedCase{"unique local in a /64", ADDRESS, "fd00:66::7/64", true},
        RoutedCase{"upper-case hex digits", ADDRESS, "FD00:66::7/128", true},
        RoutedCase{"all eight groups", ADDRESS, "2001:db8:0:0:0:0:0:1/128", true},
        RoutedCase{"gap after six groups", ADDRESS, "fd00:1:2:3:4:5:6::/112", true},
        RoutedCase{"gap before six groups", ADDRESS, "fd00::1:2:3:4:5:6", true},
        RoutedCase{"first group 0100", ADDRESS, "100::1/64", true},
        RoutedCase{"fe8 is 0fe8, not link-local", ADDRESS, "fe8::1/64", true},
        RoutedCase{"ff0 is 0ff0, not multicast", ADDRESS, "ff0::1/64", true},
        RoutedCase{"fec0 at /10", ADDRESS, "fec0::1/10", true},
        RoutedCase{"fe7f at /10", ADDRESS, "fe7f::1/10", true},
        RoutedCase{"IPv4 and IPv6 in one list", ADDRESS, "10.66.0.7/24, fd00:66::7/64", true},
        RoutedCase{"unspecified", ADDRESS, "::", false}, RoutedCase{"loopback", ADDRESS, "::1", false},
        RoutedCase{"loopback with prefix", ADDRESS, "::1/128", false},
        RoutedCase{"loopback in full", ADDRESS, "0:0:0:0:0:0:0:1", false},
        RoutedCase{"loopback with leading zeros", ADDRESS, "0000::0001/128", false},
        RoutedCase{"IPv4-mapped loopback in hex", ADDRESS, "::ffff:7f00:1", false},
        RoutedCase{"ff is 00ff, inside 0::/8", ADDRESS, "ff::1/64", false},
        RoutedCase{"first group 00ff", ADDRESS, "00ff::1/64", false},
        RoutedCase{"link-local", ADDRESS, "fe80::1/64", false},
        RoutedCase{"link-local in upper case", ADDRESS, "FE80::1", false},
        RoutedCase{"top of link-local", ADDRESS, "febf:ffff::1/64", false},
        RoutedCase{"multicast all nodes", ADDRESS, "ff02::1", false},
        RoutedCase{"multicast net", ADDRESS, "ff00::1/8", false},
        RoutedCase{"fe00 at /8 holds link-local", ADDRESS, "fe00::1/8", false},
        RoutedCase{"fec0 at /9 holds link-local", ADDRESS, "fec0::1/9", false},
        RoutedCase{"prefix /7", ADDRESS, "fd00::1/7", false},
        RoutedCase{"one bad address in a list", ADDRESS, "10.66.0.7/24, ::1/128", false},
        // AllowedIPs become routes: the same limits, a prefix always given.
        RoutedCase{"overlay subnet", ALLOWED, "10.66.0.0/24", true},
        RoutedCase{"private /8", ALLOWED, "10.0.0.0/8", true},
        RoutedCase{"IPv4 and IPv6 nets", ALLOWED, "10.66.0.0/24,fd00:66::/64", true},
        RoutedCase{"documentation /32", ALLOWED, "2001:db8::/32", true},
        RoutedCase{"default routes of both families", ALLOWED, "0.0.0.0/0, ::/0", false},
        RoutedCase{"IPv4 default route", ALLOWED, "0.0.0.0/0", false},
        RoutedCase{"IPv6 default route", ALLOWED, "::/0", false},
        RoutedCase{"IPv4 default route in two halves", ALLOWED, "0.0.0.0/1, 128.0.0.0/1", false},
        RoutedCase{"IPv6 default route in two halves", ALLOWED, "::/1, 8000::/1", false},
        RoutedCase{"default route written from a host", ALLOWED, "10.66.0.7/0", false},
        RoutedCase{"IPv4 /7", ALLOWED, "192.168.0.0/7", false},
        RoutedCase{"IPv6 global unicast /3", ALLOWED, "2000::/3", false},
        RoutedCase{"loopback net", ALLOWED, "127.0.0.0/8", false},
        RoutedCase{"link-local net", ALLOWED, "169.254.0.0/16", false},
        RoutedCase{"multicast net", ALLOWED, "224.0.0.0/4", false},
        RoutedCase{"IPv6 link-local net", ALLOWED, "fe80::/10", false},
        RoutedCase{"IPv6 multicast net", ALLOWED, "ff00::/8", false},
        RoutedCase{"overlay and loopback", ALLOWED, "10.66.0.0/24, 127.0.0.0/8", false}));

}  // namespace
