#pragma once

#include <nlohmann/json.hpp>
#include <string>

// Reading a request body. Every refusal throws ApiRefusal with status 400 and a German message that names
// the member; the value itself is never echoed, since it can be anything a client sent.

inline constexpr std::size_t MAX_REQUEST_BYTES = 16 * 1024;
// No request nests deeper than an array inside the object.
inline constexpr int MAX_REQUEST_DEPTH = 4;

// The body as a JSON object: JSON content type, at most MAX_REQUEST_BYTES, valid UTF-8 JSON, at most
// MAX_REQUEST_DEPTH levels.
nlohmann::ordered_json request_object(const std::string& content_type, const std::string& body);

// Whether a text member may hold control characters. Names never do; an agent's last error is whatever
// its remote services answered, and the listings show it with its control characters replaced.
enum class ControlCharacters { Refused, Kept };

// A text member of at most max_bytes.
std::string text_field(const nlohmann::ordered_json& request, const char* key, std::size_t max_bytes,
                       ControlCharacters controls = ControlCharacters::Refused);
// The same, empty when absent.
std::string optional_text_field(const nlohmann::ordered_json& request, const char* key, std::size_t max_bytes,
                                ControlCharacters controls = ControlCharacters::Refused);
bool bool_field(const nlohmann::ordered_json& request, const char* key);
// An integer member within [lowest, highest]; fallback when absent.
int int_field(const nlohmann::ordered_json& request, const char* key, int lowest, int highest, int fallback);
// An array member when present (its content is not read).
void optional_array_field(const nlohmann::ordered_json& request, const char* key);

// Agent ids: 1-64 ASCII letters, digits, ".", "_" and "-", beginning with a letter or digit (the manager
// makes "appserver-{host}-{8 hex digits}").
std::string agent_id_field(const nlohmann::ordered_json& request);
// A WireGuard public key: 44 characters of Base64 that decode to 32 bytes.
std::string public_key_field(const nlohmann::ordered_json& request);
