#pragma once

#include <QString>
#include <nlohmann/json.hpp>

#include "platform/http_client.h"

// The request that the agent's remote services take: a JSON object POSTed to base URL + path with the
// agent token in the X-Agent-Token header. Both the controller and the proxy API are called this way;
// each client maps what goes wrong to its own messages.

// base_url without surrounding blanks and without any trailing "/", so that a path can be appended.
QString agent_api_base(const QString& base_url);

// The POST to agent_api_base(base_url) + path with payload as the body (members in the payload's order).
// Throws AppError "Das Agent-Token darf keine Zeilenumbrüche oder Steuerzeichen enthalten." for a token
// that would add header lines of its own or end the header early.
HttpRequest agent_json_request(const QString& base_url, const QString& path,
                               const nlohmann::ordered_json& payload, const QString& agent_token);
