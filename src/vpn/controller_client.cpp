#include "vpn/controller_client.h"

#include "platform/app_error.h"
#include "platform/json_text.h"

QString cut_for_message(const QString& text) {
    if (text.size() <= MAX_ECHOED_BODY_CHARS) {
        return text;
    }
    return text.left(MAX_ECHOED_BODY_CHARS) + QStringLiteral(" … (gekürzt, %1 Zeichen)").arg(text.size());
}

namespace {

[[noreturn]] void unreachable(const QString& reason) {
    throw AppError(QStringLiteral("Controller nicht erreichbar: ") + reason);
}

}  // namespace

QString controller_base_url(const QString& controller_url) {
    QString url = controller_url.trimmed();
    while (url.endsWith(u'/')) {
        url.chop(1);
    }
    return url;
}

nlohmann::ordered_json vpn_api_post(HttpClient& http, const VpnSettings& settings, const QString& path,
                                    const nlohmann::ordered_json& payload) {
    const QString base = controller_base_url(settings.controller_url);
    if (base.isEmpty() || settings.agent_token.isEmpty()) {
        throw AppError(QStringLiteral("Controller-URL oder Agent-Token fehlt."));
    }
    // A line break in a header value would add header lines of its own.
    for (const QChar c : settings.agent_token) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) {
            throw AppError(
                QStringLiteral("Das Agent-Token darf keine Zeilenumbrüche oder Steuerzeichen enthalten."));
        }
    }
    HttpRequest request;
    request.url = base + path;
    request.headers = {{"Content-Type", "application/json"},
                       {"X-Agent-Token", settings.agent_token.toUtf8()}};
    request.body = json_request_text(payload);
    const HttpResponse response = http.post(request);
    if (response.failed()) {
        unreachable(response.failure_text);
    }
    if (response.status < 200 || response.status > 299) {
        throw AppError(QStringLiteral("Controller HTTP %1: %2")
                           .arg(response.status)
                           .arg(cut_for_message(QString::fromUtf8(response.body))));
    }
    nlohmann::ordered_json answer;
    try {
        // The parser also refuses bytes that are not UTF-8.
        answer = nlohmann::ordered_json::parse(response.body.constData(),
                                               response.body.constData() + response.body.size());
    } catch (const nlohmann::json::exception& error) {
        unreachable(
            QStringLiteral("Die Antwort ist kein gültiges JSON (%1)").arg(QString::fromUtf8(error.what())));
    }
    if (!answer.is_object()) {
        unreachable(QStringLiteral("Die Antwort ist kein JSON-Objekt."));
    }
    return answer;
}

bool json_truthy(const nlohmann::ordered_json& answer, const char* key) {
    const auto found = answer.find(key);
    if (found == answer.end()) {
        return false;
    }
    const nlohmann::ordered_json& value = *found;
    switch (value.type()) {
        case nlohmann::ordered_json::value_t::null:
            return false;
        case nlohmann::ordered_json::value_t::boolean:
            return value.get<bool>();
        case nlohmann::ordered_json::value_t::number_integer:
        case nlohmann::ordered_json::value_t::number_unsigned:
        case nlohmann::ordered_json::value_t::number_float:
            return value.get<double>() != 0.0;
        case nlohmann::ordered_json::value_t::string:
            return !value.get_ref<const std::string&>().empty();
        case nlohmann::ordered_json::value_t::array:
        case nlohmann::ordered_json::value_t::object:
            return !value.empty();
        default:
            return true;
    }
}

QString json_text_member(const nlohmann::ordered_json& answer, const char* key, const QString& fallback) {
    const auto found = answer.find(key);
    if (found == answer.end() || found->is_null()) {
        return fallback;
    }
    if (found->is_string()) {
        return QString::fromStdString(found->get<std::string>());
    }
    return json_log_text(*found);
}
