#pragma once

#include <QString>
#include <nlohmann/json.hpp>

#include "platform/http_client.h"
#include "platform/remote_json.h"
#include "settings/settings_records.h"

// The controller's API: JSON objects POSTed to controller_url + path with the agent token in the
// X-Agent-Token header. Keeps no state, so it serves any thread with its own settings snapshot.

// Whether the token goes to this controller URL unencrypted: plain http to a host other than this machine
// (localhost, 127.0.0.0/8, ::1). It is still sent; the dialog and the connect workflow say so.
bool controller_url_unencrypted(const QString& controller_url);

// The parsed answer object. Throws AppError: "Controller-URL oder Agent-Token fehlt." (before any network
// access), "Controller HTTP {status}: {body}" (the body cut to a length a message box can hold) or
// "Controller nicht erreichbar: {reason}" (no answer, or a success answer that is not a JSON object).
nlohmann::ordered_json vpn_api_post(HttpClient& http, const VpnSettings& settings, const QString& path,
                                    const nlohmann::ordered_json& payload);

// The answer's text member, or fallback when it is absent or null; a non-text value as its JSON text.
QString json_text_member(const nlohmann::ordered_json& answer, const char* key, const QString& fallback);
