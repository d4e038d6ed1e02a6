#pragma once

#include <cstdint>
#include <optional>
#include <string>

// IPv4 addresses as numbers, so that the overlay's addresses can be counted and compared.
std::optional<std::uint32_t> parse_ipv4(const std::string& text);
std::string ipv4_text(std::uint32_t address);

// An IPv4 net: "10.66.0.0/24". The address may carry host bits ("10.66.0.1/24" names the same net).
struct Ipv4Net {
    std::uint32_t base = 0;  // host bits cleared
    int prefix = 0;

    std::uint32_t mask() const { return prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix); }
    bool contains(std::uint32_t address) const { return (address & mask()) == base; }
    std::uint32_t broadcast() const { return base | ~mask(); }
    std::string text() const { return ipv4_text(base) + "/" + std::to_string(prefix); }
};

// The net and the address as written (host bits kept in `address`).
struct Ipv4Cidr {
    std::uint32_t address = 0;
    Ipv4Net net;
};

std::optional<Ipv4Cidr> parse_ipv4_cidr(const std::string& text);
