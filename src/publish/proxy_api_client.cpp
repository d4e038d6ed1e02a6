/*
 * Posts a JSON object to the proxy API and sorts the outcome into an answer object or a
 * PublishError. The request is built with the token first, then logged and sent, and the answer is
 * read by its status. A 2xx with a usable or blank body and a 409 return an object; transport
 * failures, unreadable success bodies and other statuses throw. Returning the 409 lets the caller
 * tell a taken domain from the remaining failures.
 */
#include "publish/proxy_api_client.h"

#include "platform/agent_request.h"
#include "platform/display_text.h"
#include "platform/http_client.h"
#include "platform/json_text.h"
#include "platform/remote_json.h"
#include "publish/proxy_log.h"
#include "publish/publish_error.h"

using nlohmann::ordered_json;

namespace {

// Failures without a case of their own share TransportError, so the log line has a kind for them
// too.
QString transport_kind(HttpResponse::Failure failure) {
    switch (failure) {
        case HttpResponse::Failure::Connect:
            return QStringLiteral("ConnectionError");
        case HttpResponse::Failure::Timeout:
            return QStringLiteral("Timeout");
        case HttpResponse::Failure::Tls:
            return QStringLiteral("TlsError");
        case HttpResponse::Failure::TooLarge:
            return QStringLiteral("AnswerTooLarge");
        default:
            return QStringLiteral("TransportError");
    }
}

// The body as the log and the messages show it: UTF-8 with invalid bytes replaced.
QString decoded(const QByteArray& body) {
    return QString::fromUtf8(body);
}

// Blank, no readable JSON or no object: nothing to read from it.
ordered_json object_or_empty(const QString& body) {
    RemoteObject parsed = parse_remote_object(body.toUtf8());
    return parsed.problem == RemoteObject::Problem::None ? std::move(parsed.value) : ordered_json::object();
}

}  // namespace

ProxyApiClient::ProxyApiClient(HttpClient& http, const ProxyLog& log, QString base_url)
    : http_(http), log_(log), base_url_(std::move(base_url)) {}

ordered_json ProxyApiClient::proxy_api_post(const QString& path, const ordered_json& payload,
                                            const QString& agent_token) const {
    if (agent_token.isEmpty()) {
        throw PublishError(QStringLiteral("TokenMissing"), QStringLiteral("Agent-Token fehlt."));
    }
    HttpRequest request;
    // An AppError from building the request keeps its text but leaves as a PublishError, the type
    // that callers read a kind from. request is declared outside because it is still needed after
    // the try.
    try {
        request = agent_json_request(base_url_, path, payload, agent_token);
    } catch (const AppError& error) {
        throw PublishError(QStringLiteral("TokenInvalid"), error.message());
    }
    // Refers into request, which must stay alive and unchanged while url and the lambda below are
    // in use.
    const QString& url = request.url;
    log_.append_proxy_log(QStringLiteral("POST %1 payload=%2").arg(url, json_log_text(payload)));
    const HttpResponse response = http_.post(request);

    // Writes the log line and returns the error; the throw stays with the caller of the lambda.
    const auto unreachable = [&](const QString& kind, const QString& text) {
        log_.append_proxy_log(QStringLiteral("ERROR %1: %2: %3").arg(url, kind, text));
        return PublishError(kind, QStringLiteral("Proxy-API nicht erreichbar unter %1: %2").arg(url, text));
    };
    if (response.failed()) {
        throw unreachable(transport_kind(response.failure), response.failure_text);
    }

    const QString body = decoded(response.body);
    log_.append_proxy_log(
        QStringLiteral("HTTP %1 %2 response=%3").arg(QString::number(response.status), url, body));
    if (response.status >= 200 && response.status < 300) {
        // A success without a body, such as a 204, becomes {"ok": true} and so passes the callers'
        // test of ok.
        if (body.trimmed().isEmpty()) {
            return ordered_json{{"ok", true}};
        }
        RemoteObject answer = parse_remote_object(body.toUtf8());
        switch (answer.problem) {
            case RemoteObject::Problem::NotJson:
                throw unreachable(QStringLiteral("InvalidJson"),
                                  QStringLiteral("Die Antwort ist kein gültiges JSON."));
            case RemoteObject::Problem::NotObject:
                throw unreachable(QStringLiteral("InvalidJson"),
                                  QStringLiteral("Die Antwort ist kein JSON-Objekt."));
            case RemoteObject::Problem::None:
                break;
        }
        return std::move(answer.value);
    }

    // Error bodies are read leniently: a 409 with an HTML page gives an empty object here and gets
    // the default answer below, while an object with members is kept as sent.
    ordered_json answer = object_or_empty(body);
    if (response.status == 409) {
        if (answer.empty()) {
            answer = ordered_json{{"ok", false}, {"error", "domain already in use"}};
        }
        // Set last, so it replaces a member of the same name sent by the server.
        answer["_http_status"] = 409;
        return answer;
    }
    // A hostile or broken server must not fill the error box: what it sent is shown cut.
    throw PublishError(QStringLiteral("HttpStatus"),
                       QStringLiteral("Proxy-API HTTP %1 bei %2: %3")
                           .arg(QString::number(response.status), url,
                                cut_for_display(body.isEmpty() ? response.reason : body)));
}
