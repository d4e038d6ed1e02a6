/*
 * Decides whether a name may become a public subdomain, returning the reason as text instead of
 * throwing, so the caller chooses the status. The tests run from form to meaning, and the first
 * one that fails supplies the message.
 */
#include "api/subdomain_rules.h"

#include <array>
#include <string_view>

namespace {

// The size is written out: when adding a name, raise it too, or the array does not compile. Names
// must be lower-case, since the comparison is exact.
constexpr std::array<std::string_view, 28> RESERVED = {
    "www",       "api",        "mail",       "admin",        "smtp",    "imap",   "pop",
    "pop3",      "ftp",        "ns1",        "ns2",          "mx",      "vpn",    "proxy",
    "gateway",   "controller", "autoconfig", "autodiscover", "webmail", "status", "root",
    "localhost", "wpad",       "dashboard",  "login",        "auth",    "static", "cdn"};

// Plain ASCII ranges, independent of the locale. Capitals are refused, not folded, and so are the
// bytes of an umlaut.
bool is_label_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

}  // namespace

bool is_reserved_subdomain(const std::string& subdomain) {
    for (std::string_view name : RESERVED) {
        if (subdomain == name) {
            return true;
        }
    }
    return false;
}

std::string subdomain_problem(const std::string& subdomain) {
    if (subdomain.empty() || subdomain.size() > 63) {
        return "Die Subdomain muss 1 bis 63 Zeichen lang sein.";
    }
    for (char c : subdomain) {
        if (!is_label_character(c)) {
            return "Die Subdomain darf nur Kleinbuchstaben a-z, Ziffern und \"-\" enthalten (ein einzelner "
                   "Namensteil ohne Punkte).";
        }
    }
    // front and back need a non-empty string, which the length test above ensures.
    if (subdomain.front() == '-' || subdomain.back() == '-') {
        return "Die Subdomain darf nicht mit \"-\" beginnen oder enden.";
    }
    // "xn--" names are Punycode, which would show as another name in a browser.
    if (subdomain.size() >= 4 && subdomain[2] == '-' && subdomain[3] == '-') {
        return "Die Subdomain darf an dritter und vierter Stelle keine zwei \"-\" haben.";
    }
    if (is_reserved_subdomain(subdomain)) {
        return "Die Subdomain " + subdomain + " ist für den Betreiber reserviert.";
    }
    return {};
}
