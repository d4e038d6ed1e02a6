#include "platform/agent_request.h"

#include <algorithm>

#include "platform/app_error.h"
#include "platform/json_text.h"

namespace {

// A line break would start a header line of the token's choosing; other control characters are refused
// by some servers and cut the value short by others.
bool fits_in_header(const QString& value) {
    return std::none_of(value.begin(), value.end(),
                        [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
}

}  // namespace

QString agent_api_base(const QString& base_url) {
    QString base = base_url.trimmed();
    while (base.endsWith(u'/')) {
        base.chop(1);
    }
    return base;
}

HttpRequest agent_json_request(const QString& base_url, const QString& path,
                               const nlohmann::ordered_json& payload, const QString& agent_token) {
    if (!fits_in_header(agent_token)) {
        throw AppError(
            QStringLiteral("Das Agent-Token darf keine Zeilenumbrüche oder Steuerzeichen enthalten."));
    }
    HttpRequest request;
    request.url = agent_api_base(base_url) + path;
    request.headers = {{"Content-Type", "application/json"}, {"X-Agent-Token", agent_token.toUtf8()}};
    request.body = json_request_text(payload);
    return request;
}
