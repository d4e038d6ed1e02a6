#include "platform/windows_console_text.h"

#include <gtest/gtest.h>

#include "layer_support.h"

namespace {

struct CodePageCase {
    unsigned code_page;
    std::string bytes;
    std::wstring text;
};

// What German console tools print ("Zugriff verweigert", "Größe", "Dienst läuft") in the pages a German
// system uses: the same bytes mean different letters, and only the OEM page reads sc's output right.
TEST(ConsoleText, BytesReadInTheirCodePage) {
    const CodePageCase cases[] = {
        {850,
         "Gr\x94\xe1"
         "e \x84\x81\x8e\x9a",
         L"Größe äüÄÜ"},
        {437,
         "Gr\x94\xe1"
         "e \x84\x81\x8e\x9a",
         L"Größe äüÄÜ"},
        {1252,
         "Gr\xf6\xdf"
         "e",
         L"Größe"},
        {65001,
         "Gr\xc3\xb6\xc3\x9f"
         "e \xe2\x82\xac",
         L"Größe €"},
        {65001, "ung\xfcltig", L"ung\xfffdltig"},
        {850, "", L""},
    };
    for (const CodePageCase& c : cases) {
        EXPECT_EQ(utf8(wide_from_code_page(c.bytes, c.code_page)), utf8(c.text))
            << "code page " << c.code_page;
    }
}

}  // namespace
