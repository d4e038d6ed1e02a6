/*
 * Talks to Caddy's admin endpoint in hand-written HTTP/1.1 over a plain socket. One function
 * describes a readiness question that asks for the running configuration, the other sends a new
 * Caddyfile and blocks until the answer is in or the time is up. Both build their request with
 * admin_request and read the answer with parse_answer. Failures of the load reach the caller as
 * AppError with a common first line.
 */
#include "instances/caddy_admin.h"

#include <QDeadlineTimer>
#include <QTcpSocket>
#include <nlohmann/json.hpp>
#include <optional>

#include "platform/app_error.h"

namespace {

// Builds a complete request as bytes. The content type is left out when empty, as for the GET;
// Content-Length is sent in both cases and counts bytes, so it is 0 without a body.
QByteArray admin_request(const QByteArray& method_and_path, const QByteArray& content_type,
                         const QByteArray& body) {
    // "Connection: close" makes the server end the connection after its answer. load_caddy_config
    // relies on that to know where the answer ends, as it does not read the length from the
    // header.
    QByteArray request = method_and_path + " HTTP/1.1\r\nHost: " + CADDY_ADMIN_HOST.toLatin1() + ':' +
                         QByteArray::number(CADDY_ADMIN_PORT) + "\r\nConnection: close\r\n";
    if (!content_type.isEmpty()) {
        request += "Content-Type: " + content_type + "\r\n";
    }
    return request + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

struct AdminAnswer {
    // Stays 0 when the status line holds no number, which the callers treat like other values that
    // are not 200.
    int status = 0;
    QByteArray body;
};

// Status and body of a complete answer (the header ended); nothing before.
std::optional<AdminAnswer> parse_answer(const QByteArray& answer) {
    const qsizetype header_end = answer.indexOf("\r\n\r\n");
    if (!answer.startsWith("HTTP/1.") || header_end < 0) {
        return std::nullopt;
    }
    // "HTTP/1.1 200 OK" splits into three parts, of which the second is the status. value(1) gives
    // an empty array when that part is missing, and toInt turns it into 0.
    const QList<QByteArray> status_line = answer.left(answer.indexOf("\r\n")).split(' ');
    // Skips the four bytes of the blank line that ends the header. The body is whatever has
    // arrived so far and may be incomplete.
    return AdminAnswer{status_line.value(1).toInt(), answer.mid(header_end + 4)};
}

QString failure(const QString& reason) {
    return QStringLiteral("Caddy Reload fehlgeschlagen.\n\n") + reason;
}

// Caddy explains a refusal as {"error": "..."}.
QString refusal_reason(const QByteArray& body) {
    // The last argument turns parse exceptions off: text that is not JSON gives a discarded value,
    // which is no object, and the body is then shown as plain text.
    const auto json =
        nlohmann::ordered_json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
    // contains has to come first, because reading a missing key of a const JSON object is
    // undefined.
    if (json.is_object() && json.contains("error") && json["error"].is_string()) {
        return QString::fromStdString(json["error"].get<std::string>()).trimmed();
    }
    const QString text = QString::fromUtf8(body).trimmed();
    return text.isEmpty() ? QStringLiteral("Unbekannter Fehler") : text;
}

}  // namespace

ReadinessQuestion caddy_config_loaded_question() {
    return {CADDY_ADMIN_HOST,
            static_cast<quint16>(CADDY_ADMIN_PORT),
            admin_request("GET /config/", {}, {}),
            [](const QByteArray& answer) {
                // An answer whose header has not ended yet gives no value and so counts as not
                // loaded.
                const std::optional<AdminAnswer> parsed = parse_answer(answer);
                // "null" is what a Caddy without a configuration has.
                return parsed && parsed->status == 200 && !parsed->body.trimmed().isEmpty() &&
                       !parsed->body.startsWith("null");
            },
            {}};
}

// One deadline covers connecting and reading: with 10000 ms, a connection that takes 3000 ms
// leaves 7000 ms for the answer.
void load_caddy_config(const QByteArray& caddyfile, int timeout_ms) {
    const QDeadlineTimer deadline(timeout_ms);
    QTcpSocket socket;
    socket.connectToHost(CADDY_ADMIN_HOST, CADDY_ADMIN_PORT);
    if (!socket.waitForConnected(static_cast<int>(deadline.remainingTime()))) {
        throw AppError(failure(QStringLiteral("Die Verwaltungsadresse %1:%2 von Caddy antwortet nicht: %3")
                                   .arg(CADDY_ADMIN_HOST)
                                   .arg(CADDY_ADMIN_PORT)
                                   .arg(socket.errorString())));
    }
    // write merely queues the bytes; the waiting in the loop below sends them.
    socket.write(admin_request("POST /load", "text/caddyfile", caddyfile));
    QByteArray answer;
    // Caddy closes the connection after its answer.
    while (socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
        // The return value is not needed: the loop condition notices both a closed connection and
        // the end of the time.
        socket.waitForReadyRead(static_cast<int>(deadline.remainingTime()));
        answer += socket.readAll();
    }
    // Picks up bytes that are still buffered after the loop has ended.
    answer += socket.readAll();
    const std::optional<AdminAnswer> parsed = parse_answer(answer);
    // The answer is judged before the clock, so one that was readable when the time ran out still
    // counts.
    if (!parsed) {
        throw AppError(
            failure(deadline.hasExpired()
                        ? QStringLiteral("Zeitüberschreitung: Caddy hat nach %1 Sekunden nicht geantwortet.")
                              .arg(timeout_ms / 1000)
                        : QStringLiteral("Caddy hat die Verbindung ohne Antwort beendet.")));
    }
    if (parsed->status != 200) {
        throw AppError(failure(refusal_reason(parsed->body)));
    }
}
