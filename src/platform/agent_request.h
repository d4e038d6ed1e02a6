#pragma once

#include <QString>
#include <nlohmann/json.hpp>

#include "platform/http_client.h"

// The request that the agent's remote services take: a JSON object POSTed with the agent token in the
// X-Agent-Token header. Both the controller and the proxy API are called this way.

// The POST to url with payload as the body (members in the payload's order). Throws AppError "Das
// Agent-Token darf keine Zeilenumbrüche oder Steuerzeichen enthalten." for a token that would add header
// lines of its own or end the header early.
HttpRequest agent_json_request(const QString& url, const nlohmann::ordered_json& payload,
                               const QString& agent_token);
