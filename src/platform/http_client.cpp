/*
 * Sends one blocking POST per call through libcurl and turns the result into an HttpResponse. Each
 * call has its own easy handle and its own Transfer, which the three callbacks fill while
 * curl_easy_perform runs. The callbacks can also end the transfer, leaving a flag in Transfer that
 * says why. Afterwards the flags and curl's code decide the failure kind and its German text;
 * without a failure, status, reason and body are handed over.
 */
#include "platform/http_client.h"

#include <curl/curl.h>

#include <chrono>
#include <mutex>

namespace {

// Global setup has to come before the first easy handle, and call_once makes concurrent
// construction of several clients wait for a single run.
void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// State of a single exchange, shared by the callbacks through their user pointer. It is used only
// on the thread that runs curl_easy_perform, so it needs no lock.
struct Transfer {
    qint64 max_bytes = 0;
    std::chrono::steady_clock::duration idle_limit{};
    // The last moment a byte went out or came in; the idle limit counts from there.
    std::chrono::steady_clock::time_point last_activity = std::chrono::steady_clock::now();
    curl_off_t moved = 0;
    bool idle_too_long = false;
    bool too_large = false;
    QByteArray body;
    QString reason;
};

// Called once per received chunk. Returning anything but the full chunk size makes curl stop.
size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    // Checked before appending, so body never grows past the limit. With a limit of 1048576 and
    // 1048000 bytes held, a chunk of 576 still fits, while one of 577 ends the transfer.
    if (transfer->body.size() + static_cast<qint64>(bytes) > transfer->max_bytes) {
        transfer->too_large = true;
        return 0;  // ends the transfer with CURLE_WRITE_ERROR
    }
    transfer->body.append(data, static_cast<qsizetype>(bytes));
    return bytes;
}

// Gets one header line per call, line break included. Only status lines matter here, but the full
// size is returned for the others too, since a smaller count would abort the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    const QByteArray line = QByteArray(data, static_cast<qsizetype>(bytes)).trimmed();
    // Every status line (an interim 100 Continue too) starts a new header block; the last one counts.
    if (line.startsWith("HTTP/")) {
        const QList<QByteArray> parts = line.split(' ');
        // The phrase may contain spaces, so it is cut from the line by length: for "HTTP/1.1 404
        // Not Found" the offset is 8 + 3 + 2 = 13, leaving "Not Found". "HTTP/2 200" has two parts
        // and clears the reason of an earlier block.
        transfer->reason = parts.size() > 2
                               ? QString::fromLatin1(line.mid(parts[0].size() + parts[1].size() + 2))
                               : QString();
    }
    return bytes;
}

// Returning 0 lets the transfer go on; any change in the byte total restarts the idle clock.
int on_progress(void* user, curl_off_t download_total, curl_off_t downloaded, curl_off_t upload_total,
                curl_off_t uploaded) {
    Q_UNUSED(download_total);
    Q_UNUSED(upload_total);
    auto* transfer = static_cast<Transfer*>(user);
    const auto now = std::chrono::steady_clock::now();
    // Both directions count together, so a long upload is not taken for silence while the server
    // has nothing to answer yet.
    if (downloaded + uploaded != transfer->moved) {
        transfer->moved = downloaded + uploaded;
        transfer->last_activity = now;
        return 0;
    }
    if (now - transfer->last_activity > transfer->idle_limit) {
        transfer->idle_too_long = true;
        return 1;  // ends the transfer with CURLE_ABORTED_BY_CALLBACK
    }
    return 0;
}

// Sorts curl's own codes. Aborts by the callbacks arrive here as generic codes that would end as
// Other, so post looks at the Transfer flags first.
HttpResponse::Failure failure_kind(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
            return HttpResponse::Failure::Connect;
        case CURLE_OPERATION_TIMEDOUT:
            return HttpResponse::Failure::Timeout;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_USE_SSL_FAILED:
            return HttpResponse::Failure::Tls;
        case CURLE_FILESIZE_EXCEEDED:
            return HttpResponse::Failure::TooLarge;
        default:
            return HttpResponse::Failure::Other;
    }
}

// Three different limits lead to Timeout. The code and data_moved tell them apart, so that the
// text names the limit that was hit.
QString describe_failure(HttpResponse::Failure kind, CURLcode code, const char* detail,
                         const HttpLimits& limits, bool data_moved) {
    // The error buffer stays empty when curl has no details for a failure; the general text for
    // the code then stands in.
    const QString reason = QString::fromUtf8(*detail ? detail : curl_easy_strerror(code));
    // Together with Timeout, this code can only come from on_progress, hence the idle limit is the
    // one to name.
    if (kind == HttpResponse::Failure::Timeout && code == CURLE_ABORTED_BY_CALLBACK) {
        return QStringLiteral("Zeitüberschreitung: %1 Sekunden lang kamen keine Daten")
            .arg(limits.data_timeout_s);
    }
    // Bytes have moved, so the connection stood and the limit on the whole exchange ran out.
    // Without any, curl's own text says what it was waiting for.
    if (kind == HttpResponse::Failure::Timeout && data_moved) {
        return QStringLiteral("Zeitüberschreitung: Die Antwort war nach %1 Sekunden nicht vollständig")
            .arg(limits.answer_timeout_s);
    }
    switch (kind) {
        case HttpResponse::Failure::Connect:
            return QStringLiteral("Verbindung fehlgeschlagen (%1)").arg(reason);
        case HttpResponse::Failure::Timeout:
            return QStringLiteral("Zeitüberschreitung (%1)").arg(reason);
        case HttpResponse::Failure::Tls:
            return QStringLiteral("TLS-Prüfung fehlgeschlagen (%1)").arg(reason);
        case HttpResponse::Failure::TooLarge:
            return QStringLiteral("Antwort größer als %1 Bytes").arg(limits.max_answer_bytes);
        default:
            return QStringLiteral("HTTP-Anfrage fehlgeschlagen (%1)").arg(reason);
    }
}

// Owns the handle and the header list, releasing both on every return from post. curl does not
// copy the list, so it has to live until the transfer has ended. Both release calls accept null.
struct EasyHandle {
    CURL* curl = curl_easy_init();
    curl_slist* headers = nullptr;
    ~EasyHandle() {
        curl_slist_free_all(headers);
        curl_easy_cleanup(curl);
    }
};

}  // namespace

CurlHttpClient::CurlHttpClient(HttpLimits limits, QString extra_ca_file)
    : limits_(limits), extra_ca_file_(std::move(extra_ca_file)) {
    init_curl_once();
}

HttpResponse CurlHttpClient::post(const HttpRequest& request) {
    HttpResponse response;
    EasyHandle handle;
    if (!handle.curl) {
        response.failure = HttpResponse::Failure::Other;
        response.failure_text = QStringLiteral("HTTP-Anfrage konnte nicht vorbereitet werden");
        return response;
    }
    CURL* curl = handle.curl;
    Transfer transfer;
    transfer.max_bytes = limits_.max_answer_bytes;
    // Zeroed, because describe_failure reads its first character even if curl never writes to it.
    char error_buffer[CURL_ERROR_SIZE] = {};

    const QByteArray url = request.url.toUtf8();
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    // A URL with another scheme fails in curl_easy_perform and is reported as Other.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps curl from using signals for its timeouts, which would affect the whole process when
    // post runs on a worker thread.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // curl keeps this pointer without copying the data, so request.body must stay unchanged until
    // curl_easy_perform returns. The explicit size below lets the body contain zero bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.constData());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
#ifdef _WIN32
    // Schannel asks the certificate's revocation server and fails the connection when that server cannot
    // be reached (firewalled networks, captive portals); a revoked certificate still fails.
    curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
#endif
    const QByteArray ca_file = extra_ca_file_.toLocal8Bit();
    if (!extra_ca_file_.isEmpty()) {
        // The system's roots stay trusted through their folder; the file adds one more authority.
        curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file.constData());
    }
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(limits_.connect_timeout_s));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(limits_.answer_timeout_s));
    // A limit per wait for data, not for the whole answer. curl's own low-speed limit averages over several
    // seconds, which would stretch the first wait after the request went out; the progress callback
    // (called at least once a second) measures the time since the last byte moved instead.
    transfer.idle_limit = std::chrono::seconds(limits_.data_timeout_s);
    // curl calls the progress function only when this switch is off; without it the idle limit
    // would have no effect.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    // Refuses an answer whose announced length is over the limit before its body is read. on_body
    // covers answers that announce no length.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits_.max_answer_bytes));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);

    // No "Expect: 100-continue" round trip, whatever the body's size.
    handle.headers = curl_slist_append(handle.headers, "Expect:");
    for (const auto& [name, value] : request.headers) {
        // curl_slist_append copies the string, so the temporary may go. It returns the list's
        // head, which is stored back for the next round and for the destructor.
        handle.headers = curl_slist_append(handle.headers, (name + ": " + value).constData());
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, handle.headers);

    const CURLcode code = curl_easy_perform(curl);
    if (code != CURLE_OK) {
        // The flags come first: curl reports these aborts as CURLE_WRITE_ERROR and
        // CURLE_ABORTED_BY_CALLBACK, which failure_kind would turn into Other.
        response.failure = transfer.too_large       ? HttpResponse::Failure::TooLarge
                           : transfer.idle_too_long ? HttpResponse::Failure::Timeout
                                                    : failure_kind(code);
        response.failure_text =
            describe_failure(response.failure, code, error_buffer, limits_, transfer.moved > 0);
        return response;
    }
    // curl writes a long through this pointer, so an int must not be passed in its place.
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    response.status = static_cast<int>(status);
    response.reason = transfer.reason;
    response.body = std::move(transfer.body);
    return response;
}
