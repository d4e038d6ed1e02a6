/*
 * Converts IPv4 text to host-order numbers and back, and splits "address/prefix" text into the
 * address as written and its net. Malformed text gives nullopt instead of an exception.
 */
#include "config/ipv4_net.h"

#include <arpa/inet.h>

std::optional<std::uint32_t> parse_ipv4(const std::string& text) {
    // inet_pton takes only the dotted quad with decimal parts, never octal or shortened forms.
    in_addr parsed{};
    if (inet_pton(AF_INET, text.c_str(), &parsed) != 1) {
        return std::nullopt;
    }
    return ntohl(parsed.s_addr);
}

std::string ipv4_text(std::uint32_t address) {
    in_addr value{};
    value.s_addr = htonl(address);
    char buffer[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &value, buffer, sizeof buffer);
    return buffer;
}

std::optional<Ipv4Cidr> parse_ipv4_cidr(const std::string& text) {
    const std::size_t slash = text.find('/');
    if (slash == std::string::npos) {
        return std::nullopt;
    }
    const std::optional<std::uint32_t> address = parse_ipv4(text.substr(0, slash));
    const std::string prefix_text = text.substr(slash + 1);
    // These checks leave one or two plain digits, so std::stoi cannot throw: "/", "/+8", "/08" and
    // "/024" end here, "/33" at the range check.
    if (!address || prefix_text.empty() || prefix_text.size() > 2 ||
        prefix_text.find_first_not_of("0123456789") != std::string::npos ||
        (prefix_text.size() == 2 && prefix_text[0] == '0')) {
        return std::nullopt;
    }
    const int prefix = std::stoi(prefix_text);
    if (prefix > 32) {
        return std::nullopt;
    }
    Ipv4Cidr cidr;
    cidr.address = *address;
    cidr.net.prefix = prefix;
    cidr.net.base = *address & cidr.net.mask();
    return cidr;
}
