#pragma once

#include <QByteArray>
#include <QString>
#include <nlohmann/json.hpp>

// Compact JSON text with ", " between members and elements and ": " after each key, members in the order
// the value holds them.

// Request bodies: pure ASCII; every other character as \u followed by four lower-case hexadecimal
// digits, characters beyond the Basic Multilingual Plane as a surrogate pair.
QByteArray json_request_text(const nlohmann::ordered_json& value);

// Log lines: the same form with non-ASCII characters written as they are.
QString json_log_text(const nlohmann::ordered_json& value);
