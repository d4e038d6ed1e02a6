/*
 * Plain text checks for values that become arguments of ip and wg. The address checks share one
 * number parser, and the check for the hub's own address splits at the slash and hands the front
 * part to the IPv4 check. Nothing here keeps state or builds a message: a text that does not fit
 * gives false, and the caller decides what to report.
 */
#include "hub/hub_values.h"

#include <algorithm>

namespace {

constexpr std::size_t KEY_LENGTH = 44;
constexpr std::size_t MAX_INTERFACE_NAME = 15;
constexpr std::string_view BASE64_ALPHABET =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// The Base64 characters whose two lowest bits are zero: the only ones that may end 32 bytes.
constexpr std::string_view BASE64_ENDING_32_BYTES = "AEIMQUYcgkosw048";

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_letter_or_digit(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A decimal number without sign or leading zeros, at most max; false for anything else.
bool parse_small_number(std::string_view text, int max, int& value) {
    // At most three digits are read, so the sum stays below 1000 and cannot overflow; "0" passes,
    // "010" does not.
    if (text.empty() || text.size() > 3 || (text.size() > 1 && text.front() == '0') ||
        !std::all_of(text.begin(), text.end(), is_digit)) {
        return false;
    }
    value = 0;
    for (const char c : text) {
        value = value * 10 + (c - '0');
    }
    return value <= max;
}

}  // namespace

bool is_wireguard_key(std::string_view text) {
    if (text.size() != KEY_LENGTH || text.back() != '=') {
        return false;
    }
    const std::string_view digits = text.substr(0, KEY_LENGTH - 1);
    return std::all_of(digits.begin(), digits.end(),
                       [](char c) { return BASE64_ALPHABET.find(c) != std::string_view::npos; }) &&
           BASE64_ENDING_32_BYTES.find(digits.back()) != std::string_view::npos;
}

bool is_ipv4_address(std::string_view text) {
    int octets = 0;
    while (true) {
        const std::size_t dot = text.find('.');
        int value = 0;
        // Without a dot, npos makes substr take the whole rest. "10.66.0." leaves an empty last
        // part, which the parser refuses.
        if (!parse_small_number(text.substr(0, dot), 255, value)) {
            return false;
        }
        ++octets;
        if (dot == std::string_view::npos) {
            return octets == 4;
        }
        // A dot after the fourth number, as in "1.2.3.4.5", ends the check here.
        if (octets == 4) {
            return false;
        }
        text.remove_prefix(dot + 1);
    }
}

bool is_hub_interface_address(std::string_view text) {
    const std::size_t slash = text.find('/');
    int prefix = 0;
    // A second slash fails in the number parser, since it is no digit.
    return slash != std::string_view::npos && is_ipv4_address(text.substr(0, slash)) &&
           parse_small_number(text.substr(slash + 1), 30, prefix) && prefix >= 8;
}

bool is_interface_name(std::string_view text) {
    return !text.empty() && text.size() <= MAX_INTERFACE_NAME && is_letter_or_digit(text.front()) &&
           std::all_of(text.begin(), text.end(),
                       [](char c) { return is_letter_or_digit(c) || c == '_' || c == '-' || c == '.'; });
}
