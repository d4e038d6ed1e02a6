/*
 * Sends one JSON request to the controller and reduces each outcome to a parsed object or an
 * AppError. vpn_api_post() checks settings, transport, HTTP status and body in that order, so the
 * message names the first stage that failed.
 */
#include "vpn/controller_client.h"

#include <QHostAddress>
#include <QUrl>

#include "platform/agent_request.h"
#include "platform/app_error.h"
#include "platform/display_text.h"
#include "platform/json_text.h"

namespace {

// Being [[noreturn]], it lets the switch cases below end without a break.
[[noreturn]] void unreachable(const QString& reason) {
    throw AppError(QStringLiteral("Controller nicht erreichbar: ") + reason);
}

}  // namespace

bool controller_url_unencrypted(const QString& controller_url) {
    const QUrl url(agent_api_base(controller_url));
    if (url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) != 0) {
        return false;
    }
    const QString host = url.host();
    return host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0 &&
           !QHostAddress(host).isLoopback();
}

nlohmann::ordered_json vpn_api_post(HttpClient& http, const VpnSettings& settings, const QString& path,
                                    const nlohmann::ordered_json& payload) {
    if (agent_api_base(settings.controller_url).isEmpty() || settings.agent_token.isEmpty()) {
        throw AppError(QStringLiteral("Controller-URL oder Agent-Token fehlt."));
    }
    const HttpResponse response =
        http.post(agent_json_request(settings.controller_url, path, payload, settings.agent_token));
    if (response.failed()) {
        unreachable(response.failure_text);
    }
    // A redirect that reaches this point, such as 302, is an error too.
    if (response.status < 200 || response.status > 299) {
        // The body goes in last, so a "%1" within it stays as it is.
        throw AppError(QStringLiteral("Controller HTTP %1: %2")
                           .arg(response.status)
                           .arg(cut_for_display(QString::fromUtf8(response.body))));
    }
    RemoteObject answer = parse_remote_object(response.body);
    switch (answer.problem) {
        case RemoteObject::Problem::NotJson:
            // The parser quotes what it last read, which can be most of a hostile body.
            unreachable(QStringLiteral("Die Antwort ist kein gültiges JSON (%1)")
                            .arg(cut_for_display(answer.reason)));
        case RemoteObject::Problem::NotObject:
            unreachable(QStringLiteral("Die Antwort ist kein JSON-Objekt."));
        case RemoteObject::Problem::None:
            break;
    }
    return std::move(answer.value);
}

QString json_text_member(const nlohmann::ordered_json& answer, const char* key, const QString& fallback) {
    const auto found = answer.find(key);
    if (found == answer.end() || found->is_null()) {
        return fallback;
    }
    // Text is taken raw, because its JSON form would carry quotes and escapes.
    if (found->is_string()) {
        return QString::fromStdString(found->get<std::string>());
    }
    return json_log_text(*found);
}
