#include "platform/tool_runner.h"

#include <gtest/gtest.h>

#include "support/qstring_printer.h"

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

struct DecodingCase {
    const char* name;
    QByteArray bytes;
    ToolOutputEncoding encoding;
    QString text;
};

// sc, netsh, whoami and ping on a German Windows write "Größe" in the OEM page (850: 94 E1), our runtimes
// write UTF-8 (C3 B6 C3 9F). Each must be read as what it is. Linux has one encoding for both, UTF-8.
TEST(ToolOutputDecoding, EachToolIsReadInItsOwnEncoding) {
#ifdef Q_OS_WIN
    if (GetOEMCP() != 850 && GetOEMCP() != 437) {
        GTEST_SKIP() << "the table holds bytes of the OEM pages 850 and 437, this system uses " << GetOEMCP();
    }
    const QString oem_bytes_as_console = QStringLiteral("Größe");
    // The pages differ here: B6 is a box line in 437, an accented A in 850.
    const QString utf8_bytes_as_console = GetOEMCP() == 437 ? QStringLiteral("Gr\u251c\u2562\u251c\u0192e")
                                                            : QStringLiteral("Gr\u251c\u00c2\u251c\u0192e");
#else
    const QString oem_bytes_as_console = QStringLiteral("Gr\ufffd\ufffde");
    const QString utf8_bytes_as_console = QStringLiteral("Größe");
#endif
    const DecodingCase cases[] = {
        {"UTF-8 read as UTF-8",
         "Gr\xc3\xb6\xc3\x9f"
         "e",
         ToolOutputEncoding::Utf8, QStringLiteral("Größe")},
        {"OEM read as UTF-8",
         "Gr\x94\xe1"
         "e",
         ToolOutputEncoding::Utf8, QStringLiteral("Gr\ufffd\ufffde")},
        {"OEM read as console",
         "Gr\x94\xe1"
         "e",
         ToolOutputEncoding::ConsoleCodePage, oem_bytes_as_console},
        {"UTF-8 read as console",
         "Gr\xc3\xb6\xc3\x9f"
         "e",
         ToolOutputEncoding::ConsoleCodePage, utf8_bytes_as_console},
        {"ASCII either way", "RUNNING\r\n", ToolOutputEncoding::ConsoleCodePage,
         QStringLiteral("RUNNING\r\n")},
        {"nothing", "", ToolOutputEncoding::ConsoleCodePage, QString()},
    };
    for (const DecodingCase& c : cases) {
        EXPECT_EQ(decode_tool_output(c.bytes, c.encoding), c.text) << c.name;
    }
}

}  // namespace
