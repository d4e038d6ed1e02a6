#include <gtest/gtest.h>

#include "support/qstring_printer.h"

#include <QProcess>

#include "vpn/tunnel_file_check.h"

namespace {

const QString KEY_A = QStringLiteral("yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=");
const QString KEY_B = QStringLiteral("xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=");

QByteArray tunnel_file(const QString& address = QStringLiteral("10.66.0.7/32"),
                       const QString& endpoint = QStringLiteral("vpn.example.net:51820"),
                       const QString& allowed = QStringLiteral("10.66.0.0/24"),
                       const QString& keepalive = QStringLiteral("25")) {
    return QStringLiteral(
               "[Interface]\nPrivateKey = %1\nAddress = %2\n\n[Peer]\nPublicKey = %3\nEndpoint = %4\n"
               "AllowedIPs = %5\nPersistentKeepalive = %6\n")
        .arg(KEY_A, address, KEY_B, endpoint, allowed, keepalive)
        .toUtf8();
}

struct ValueCase {
    const char* label;
    TunnelValue kind;
    const char* value;
    bool plain;
};

void PrintTo(const ValueCase& c, std::ostream* out) {
    *out << c.label;
}

class PlainTunnelValues : public ::testing::TestWithParam<ValueCase> {};

TEST_P(PlainTunnelValues, AdmitOnlyThePlainForm) {
    const ValueCase& c = GetParam();
    EXPECT_EQ(is_plain_tunnel_value(c.kind, QString::fromUtf8(c.value)), c.plain) << c.label;
}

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
        ValueCase{"endpoint by name", TunnelValue::Endpoint, "vpn.example.net:51820", true},
        ValueCase{"endpoint by IPv4", TunnelValue::Endpoint, "192.0.2.10:51820", true},
        ValueCase{"endpoint by IPv6", TunnelValue::Endpoint, "[2001:db8::1]:51820", true},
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
#ifdef Q_OS_WIN
    GTEST_SKIP() << "the helper that runs grep exists on Linux only";
#endif
    const QStringList lines =
        QString::fromUtf8(tunnel_file("10.66.0.7/24, fd00:66::7/64", "[2001:db8::1]:51820"))
            .split(QLatin1Char('\n'));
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
    ASSERT_EQ(patterns.size(), 9);
    for (int index = 0; index < patterns.size(); ++index) {
        for (const QString& line : {lines[index], wrong[index]}) {
            QProcess grep;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
            grep.setProcessEnvironment(environment);
            grep.start(QStringLiteral("grep"),
                       {QStringLiteral("-aEqx"), QStringLiteral("-e"), patterns[index]});
            ASSERT_TRUE(grep.waitForStarted());
            grep.write((line + QLatin1Char('\n')).toUtf8());
            grep.closeWriteChannel();
            ASSERT_TRUE(grep.waitForFinished());
            const bool grep_matches = grep.exitCode() == 0;
            const bool line_is_right = line == lines[index];
            EXPECT_EQ(grep_matches, line_is_right) << "line " << index + 1 << ": " << line.toStdString();
        }
    }
}

}  // namespace
