#include "vpn/controller_client.h"

#include <QHostAddress>
#include <QUrl>

#include "platform/agent_request.h"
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

bool controller_url_unencrypted(const QString& controller_url) {
    const QUrl url(controller_base_url(controller_url));
    if (url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) != 0) {
        return false;
    }
    const QString host = url.host();
    return host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0 &&
           !QHostAddress(host).isLoopback();
}

nlohmann::ordered_json vpn_api_post(HttpClient& http, const VpnSettings& settings, const QString& path,
                                    const nlohmann::ordered_json& payload) {
    const QString base = controller_base_url(settings.controller_url);
    if (base.isEmpty() || settings.agent_token.isEmpty()) {
        throw AppError(QStringLiteral("Controller-URL oder Agent-Token fehlt."));
    }
    const HttpResponse response = http.post(agent_json_request(base + path, payload, settings.agent_token));
    if (response.failed()) {
        unreachable(response.failure_text);
    }
    if (response.status < 200 || response.status > 299) {
        throw AppError(QStringLiteral("Controller HTTP %1: %2")
                           .arg(response.status)
                           .arg(cut_for_message(QString::fromUtf8(response.body))));
    }
    RemoteJson answer = parse_remote_json(response.body);
    if (!answer.problem.isEmpty()) {
        // The parser quotes what it last read, which can be most of a hostile body.
        unreachable(
            QStringLiteral("Die Antwort ist kein gültiges JSON (%1)").arg(cut_for_message(answer.problem)));
    }
    if (!answer.value.is_object()) {
        unreachable(QStringLiteral("Die Antwort ist kein JSON-Objekt."));
    }
    return std::move(answer.value);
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
