#pragma once

#include <string>

// What a token may use: a comma-separated list of patterns, each matched against the whole name, in
// which "*" stands for any run of characters (also none). "kunde1-*,test" admits "kunde1-web" and
// "test". An empty list admits nothing.
bool scope_admits(const std::string& patterns, const std::string& name);

// Whether the patterns are well-formed: non-empty entries of ASCII letters, digits, ".", "_", "-" and
// "*" (agent ids and subdomains hold no other characters). Empty: fine; otherwise the German reason.
std::string scope_problem(const std::string& patterns);
