/*
 * Tests names against a comma-separated list of patterns in which "*" stands for any run of
 * characters, even an empty one. scope_admits needs one matching entry, and scope_problem checks
 * the list itself; both split it through entries_of.
 */
#include "auth/token_scope.h"

#include <sstream>
#include <vector>

namespace {

std::vector<std::string> entries_of(const std::string& patterns) {
    std::vector<std::string> entries;
    std::stringstream stream(patterns);
    std::string entry;
    while (std::getline(stream, entry, ',')) {
        entries.push_back(entry);
    }
    // getline yields nothing after a final comma, so "a," would look like "a"; the added empty
    // entry lets scope_problem report it.
    if (!patterns.empty() && patterns.back() == ',') {
        entries.emplace_back();
    }
    return entries;
}

// Iterative glob match with one backtrack point: no recursion, linear in practice.
bool matches(const std::string& pattern, const std::string& name) {
    std::size_t p = 0;
    std::size_t n = 0;
    std::size_t star = std::string::npos;
    std::size_t resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = n;
        } else if (p < pattern.size() && pattern[p] == name[n]) {
            ++p;
            ++n;
        } else if (star != std::string::npos) {
            // On a mismatch the latest star takes one more character. With "a*c" and "abcc", the
            // star first takes "b", the pattern ends one character early, and the star then takes
            // "bc" and the match succeeds.
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    // Stars left over match the empty rest of the name.
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

}  // namespace

bool scope_admits(const std::string& patterns, const std::string& name) {
    for (const std::string& entry : entries_of(patterns)) {
        // Empty entries admit nothing, so an empty list refuses every name.
        if (!entry.empty() && matches(entry, name)) {
            return true;
        }
    }
    return false;
}

std::string scope_problem(const std::string& patterns) {
    if (patterns.empty()) {
        return "Die Liste der Muster ist leer.";
    }
    for (const std::string& entry : entries_of(patterns)) {
        if (entry.empty()) {
            return "Die Liste \"" + patterns + "\" enthält ein leeres Muster.";
        }
        if (entry.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-*") !=
            std::string::npos) {
            return "Das Muster \"" + entry +
                   "\" enthält andere Zeichen als Buchstaben (ohne Umlaute), Ziffern, \".\", \"_\", \"-\" "
                   "und \"*\".";
        }
    }
    return {};
}
