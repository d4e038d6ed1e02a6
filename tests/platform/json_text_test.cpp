/*
 * Checks the two text forms that json_request_text and json_log_text give one JSON value. Each
 * table row holds a value with both expected texts, and a single parameterized test compares them.
 * In both forms members keep the caller's order and a space follows colons and commas; the request
 * form also escapes DEL and non-ASCII characters, which the log form keeps.
 */
#include "platform/json_text.h"

#include <gtest/gtest.h>

#include "support/qstring_printer.h"

namespace {

using nlohmann::ordered_json;

// The name becomes part of the gtest test name, so it must be unique in the table and hold only
// letters, digits and underscores.
struct JsonCase {
    const char* name;
    ordered_json value;
    const char* request_text;
    const char* log_text;
};

void PrintTo(const JsonCase& c, std::ostream* out) {
    *out << c.name;
}

class JsonTextTest : public ::testing::TestWithParam<JsonCase> {};

TEST_P(JsonTextTest, WritesBothForms) {
    const JsonCase& c = GetParam();
    EXPECT_EQ(json_request_text(c.value), QByteArray(c.request_text));
    EXPECT_EQ(json_log_text(c.value), QString::fromUtf8(c.log_text));
}

// The expected texts rely on this order of assignment. An empty array is assigned explicitly
// because an untouched member would be null and print as null, not [].
ordered_json register_body() {
    ordered_json body;
    body["agent_id"] = "appserver-host-1a2b3c4d";
    body["hostname"] = "Büro-PC";
    body["public_key"] = "abc=";
    body["lan_networks"] = ordered_json::array();
    return body;
}

// U+1F600 shows the surrogate arithmetic: less 0x10000 it is 0xF600, whose upper ten bits give
// d83d and lower ten de00. The lone byte 0xff is no valid UTF-8, so both forms carry U+FFFD, in
// the log as the bytes ef bf bd.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonTextTest,
    ::testing::Values(
        JsonCase{
            "MembersInCallerOrderWithSeparators", register_body(),
            R"({"agent_id": "appserver-host-1a2b3c4d", "hostname": "B\u00fcro-PC", "public_key": "abc=", "lan_networks": []})",
            R"({"agent_id": "appserver-host-1a2b3c4d", "hostname": "Büro-PC", "public_key": "abc=", "lan_networks": []})"},
        JsonCase{"OrderIsNotSorted", ordered_json{{"z", 1}, {"a", 2}}, R"({"z": 1, "a": 2})",
                 R"({"z": 1, "a": 2})"},
        JsonCase{"EmptyObjectAndArray",
                 ordered_json{{"o", ordered_json::object()}, {"a", ordered_json::array()}},
                 R"({"o": {}, "a": []})", R"({"o": {}, "a": []})"},
        JsonCase{"ArrayElementsAndScalars", ordered_json{{"a", {1, 2.5, true, false, nullptr, -3}}},
                 R"({"a": [1, 2.5, true, false, null, -3]})", R"({"a": [1, 2.5, true, false, null, -3]})"},
        JsonCase{"NestedObject", ordered_json{{"wg", {{"x", "y"}}}}, R"({"wg": {"x": "y"}})",
                 R"({"wg": {"x": "y"}})"},
        JsonCase{"QuotesBackslashAndNamedControls", ordered_json("a\"b\\c\n\r\t\b\f"),
                 R"("a\"b\\c\n\r\t\b\f")", R"("a\"b\\c\n\r\t\b\f")"},
        JsonCase{"OtherControlsAsLowerCaseEscapes", ordered_json(std::string("\x01\x1f", 2)),
                 R"("\u0001\u001f")", R"("\u0001\u001f")"},
        JsonCase{"DeleteEscapedOnlyInRequests", ordered_json("\x7f"), R"("\u007f")", "\"\x7f\""},
        JsonCase{"LowerCaseHexDigits", ordered_json("é€"), R"("\u00e9\u20ac")", "\"é€\""},
        JsonCase{"BeyondTheBasicPlaneAsSurrogatePair", ordered_json("😀"), R"("\ud83d\ude00")", "\"😀\""},
        JsonCase{"NonAsciiKey", ordered_json{{"schlüssel", "ä"}}, R"({"schl\u00fcssel": "\u00e4"})",
                 R"({"schlüssel": "ä"})"},
        JsonCase{"BrokenUtf8BecomesReplacementCharacter", ordered_json(std::string("a\xff")), R"("a\ufffd")",
                 "\"a\xef\xbf\xbd\""}),
    [](const ::testing::TestParamInfo<JsonCase>& info) { return std::string(info.param.name); });

}  // namespace
