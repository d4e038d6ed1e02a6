#pragma once

#include <string_view>

// The values that reach ip and wg as arguments. Each check admits only the one plain form, so a value
// from a request or a config file can neither become an option ("-..."), nor a second argument, nor a
// line of wg's output that the hub reads back.

// A WireGuard key as wg prints it: 44 characters of Base64 for exactly 32 bytes, so the last character
// before the "=" carries no bits beyond the 256th.
bool is_wireguard_key(std::string_view text);

// An IPv4 address in dotted decimal, four numbers 0-255 without leading zeros ("010" reads as octal to
// some tools).
bool is_ipv4_address(std::string_view text);

// The hub's own address with its subnet's prefix, "10.66.0.1/24": a prefix of 8 to 30 leaves room for
// the agents and keeps the subnet private to the overlay.
bool is_hub_interface_address(std::string_view text);

// A network interface name: 1-15 characters of letters, digits, "_", "-" and ".", beginning with a letter
// or digit.
bool is_interface_name(std::string_view text);
