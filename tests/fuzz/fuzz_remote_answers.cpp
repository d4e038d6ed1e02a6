// What the controller and the proxy API answer, as status and body, through the manager's answer
// handling: each answer becomes a JSON object or a German message of bounded length; nothing crashes,
// and an answer never makes a message longer than a box can hold.

#include <fuzzer/FuzzedDataProvider.h>

#include <QFile>

#include "fakes/scripted_http.h"
#include "fuzz_support.h"
#include "platform/app_error.h"
#include "platform/display_text.h"
#include "platform/http_client.h"
#include "publish/proxy_api_client.h"
#include "publish/proxy_log.h"
#include "vpn/controller_client.h"

namespace {

// Room for the fixed words of a message around the echoed part of a body.
constexpr qsizetype MESSAGE_LIMIT = MAX_ECHOED_BODY_CHARS + 400;

void check_message(const char* who, const AppError& error) {
    if (error.message().isEmpty() || error.message().size() > MESSAGE_LIMIT) {
        property_violated(
            "a refused answer gives a message a box can hold",
            QStringLiteral("%1: %2 characters").arg(QLatin1String(who)).arg(error.message().size()));
    }
}

void read_members(const nlohmann::ordered_json& answer) {
    if (!answer.is_object()) {
        property_violated("an accepted answer is a JSON object", QString::fromStdString(answer.dump()));
    }
    for (const char* key : {"ok", "agent_id", "error", "message", "public_url", "wg", "_http_status"}) {
        json_truthy(answer, key);
        json_text_member(answer, key, QString());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    ScriptedHttp http;
    http.answer.status = input.ConsumeBool()
                             ? input.PickValueInArray({200, 201, 204, 400, 401, 404, 409, 500})
                             : input.ConsumeIntegral<int>();
    if (input.ConsumeIntegralInRange(0, 7) == 0) {
        http.answer.failure = HttpResponse::Failure::Timeout;
        http.answer.failure_text = QStringLiteral("Zeitüberschreitung");
    }
    const std::string body = input.ConsumeRemainingBytesAsString();
    http.answer.body = QByteArray(body.data(), static_cast<qsizetype>(body.size()));

    VpnSettings settings;
    settings.controller_url = QStringLiteral("http://127.0.0.1:9/");
    settings.agent_token = QStringLiteral("token");
    try {
        read_members(
            vpn_api_post(http, settings, QStringLiteral("/api/agent/heartbeat"), {{"agent_id", "a"}}));
    } catch (const AppError& error) {
        check_message("controller", error);
    }

    static const ProxyLog log(fuzz_layout().LOG_DIR + QStringLiteral("/proxy-fuzz.log"));
    QFile::remove(log.path());
    const ProxyApiClient proxy(http, log, QStringLiteral("http://127.0.0.1:9"));
    try {
        read_members(proxy.proxy_api_post(QStringLiteral("/api/register"), {{"subdomain", "shop"}},
                                          QStringLiteral("token")));
    } catch (const AppError& error) {
        check_message("proxy API", error);
    }
    return 0;
}
