/*
 * Pins how an instance's name becomes part of a file name, and that the log path is built from the
 * result.
 */
#include <gtest/gtest.h>

#include "support/qstring_printer.h"

#include "instances/safe_name.h"

namespace {

TEST(SafeName, ReplacesEverythingButLettersDigitsAndThreeMarks) {
    // A run of replaced characters is not shortened: ?" becomes "__". Letters beyond ASCII stay,
    // as do "..", and the empty name.
    const std::pair<QString, QString> cases[] = {
        {"Mein Shop/1", "Mein_Shop_1"},
        {"Größe-ß_ä.v2", "Größe-ß_ä.v2"},
        {"a\\b:c*d?\"e<f>g|h", "a_b_c_d__e_f_g_h"},
        {"..", ".."},
        {"", ""},
        {QString::fromUtf8("shop\xF0\x9F\x98\x80"), "shop_"},  // one character outside the BMP, one "_"
        {QString::fromUtf8("\xE6\x97\xA5\xE6\x9C\xAC"), QString::fromUtf8("\xE6\x97\xA5\xE6\x9C\xAC")},
    };
    for (const auto& [name, expected] : cases) {
        EXPECT_EQ(safe_name(name), expected) << name.toStdString();
    }
}

TEST(SafeName, NamesThatDifferOnlyInReplacedCharactersShareOneLog) {
    const AppLayout layout("/srv/app");
    EXPECT_EQ(instance_log_path(layout, "Shop 1"), QStringLiteral("/srv/app/logs/Shop_1-fcgi.log"));
    // Both names become "Shop_1".
    EXPECT_EQ(instance_log_path(layout, "Shop/1"), instance_log_path(layout, "Shop 1"));
}

}  // namespace
