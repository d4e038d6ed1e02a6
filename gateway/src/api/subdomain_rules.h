#pragma once

#include <string>

// A subdomain the proxy publishes as {subdomain}.{public domain}: one DNS label of 1-63 lower-case
// letters, digits and inner hyphens, not one of the names the operator's own services use. Empty: fine;
// otherwise the German reason.
std::string subdomain_problem(const std::string& subdomain);

// The names that stay with the operator (www, api, mail, admin, ...).
bool is_reserved_subdomain(const std::string& subdomain);
