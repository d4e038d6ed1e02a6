/*
 * Turns one instance record into the requests that make the proxy server match it. A record with a
 * subdomain passes a reachability test, a check request and a register request, in that order; one
 * without a subdomain is unregistered. Each step runs only when the one before it succeeded, and a
 * refusal leaves as a PublishError, so the caller gets either an updated record or none. The
 * object works on its own copies of channel and snapshot and changes neither.
 */
#include "publish/instance_sync.h"

#include "platform/remote_json.h"
#include "publish/proxy_api_client.h"
#include "publish/publish_error.h"
#include "settings/app_layout.h"

using nlohmann::ordered_json;

namespace {

const char* const CHECK_PATH = "/api/agent/proxy/check";
const char* const REGISTER_PATH = "/api/agent/proxy/register";
const char* const UNREGISTER_PATH = "/api/agent/proxy/unregister";

// A member as text; absent, null or of another type counts as absent.
QString text_member(const ordered_json& answer, const char* key) {
    // find gives end() for a value that is no object too, so no type test is needed before it.
    const auto member = answer.find(key);
    if (member == answer.end() || !member->is_string()) {
        return {};
    }
    return QString::fromStdString(member->get<std::string>());
}

// Tells an empty text sent by the server from a missing member; text_member returns an empty
// string for both.
bool has_text_member(const ordered_json& answer, const char* key) {
    const auto member = answer.find(key);
    return member != answer.end() && member->is_string();
}

// The answer's error, or the fallback when it carries none.
PublishError refused(const ordered_json& answer, const QString& fallback) {
    const QString error = text_member(answer, "error");
    return PublishError(QStringLiteral("ProxyRefused"), error.isEmpty() ? fallback : error);
}

// Prefers the domain named by the server. Without one it is put together: the subdomain "shop"
// gives "shop." followed by PROXY_PUBLIC_DOMAIN.
PublishError domain_taken(const ordered_json& answer, const QString& subdomain) {
    const QString domain = has_text_member(answer, "domain") ? text_member(answer, "domain")
                                                             : subdomain + u'.' + PROXY_PUBLIC_DOMAIN;
    return PublishError(QStringLiteral("DomainTaken"),
                        QStringLiteral("Die URL %1 ist bereits vergeben.").arg(domain));
}

PublishError not_registered() {
    return PublishError(
        QStringLiteral("NotRegistered"),
        QStringLiteral(
            "Der VPN-Agent ist noch nicht registriert. Bitte zuerst Veltrane VPN verbinden/registrieren."));
}

}  // namespace

InstanceSync::InstanceSync(ProxyChannel channel, PublishSnapshot snapshot)
    : channel_(std::move(channel)), snapshot_(std::move(snapshot)) {}

ordered_json InstanceSync::post(const char* path, const ordered_json& payload) const {
    const ProxyApiClient client(
        *channel_.http, channel_.log,
        QStringLiteral("http://%1:%2").arg(channel_.target.host).arg(channel_.target.port));
    return client.proxy_api_post(QString::fromLatin1(path), payload, snapshot_.agent_token);
}

// Hands the answer back unjudged: the caller has to look at both ok and available.
ordered_json InstanceSync::check_instance_proxy(const Instance& inst) const {
    if (snapshot_.agent_id.isEmpty()) {
        throw not_registered();
    }
    return post(CHECK_PATH, {{"agent_id", snapshot_.agent_id.toStdString()},
                             {"instance_name", inst.name.toStdString()},
                             {"subdomain", subdomain_of(inst).toStdString()}});
}

// The agent ID is not tested here, so a caller must make sure that it is set.
ordered_json InstanceSync::unregister_instance_proxy(const Instance& inst) const {
    const ordered_json answer = post(UNREGISTER_PATH, {{"agent_id", snapshot_.agent_id.toStdString()},
                                                       {"instance_name", inst.name.toStdString()}});
    if (!json_truthy(answer, "ok")) {
        throw refused(answer, QStringLiteral("Proxy konnte nicht entfernt werden"));
    }
    return answer;
}

// inst is a copy, and proxy_url is the one field changed in it; when a step throws, the caller's
// record is untouched.
Instance InstanceSync::sync_instance_proxy(Instance inst) const {
    const QString subdomain = subdomain_of(inst);
    // This comes before the test of the agent ID, so with the tunnel down an unregistered agent is
    // told about the connection first.
    if (!subdomain.isEmpty()) {
        const OpResult reachable = check_proxy_api_connectivity(
            channel_.target, snapshot_.vpn_wg_ip, *channel_.tunnel, *channel_.runner, channel_.log);
        channel_.log.append_proxy_log(QStringLiteral("PREFLIGHT ok=%1 message=%2")
                                          .arg(proxy_log_flag(reachable.ok), reachable.message));
        if (!reachable.ok) {
            throw PublishError(QStringLiteral("Unreachable"), reachable.message);
        }
    }
    if (snapshot_.agent_id.isEmpty()) {
        if (!subdomain.isEmpty()) {
            throw not_registered();
        }
        // Nothing was ever registered by this agent: the record is kept as it is, proxy_url included.
        return inst;
    }
    // The URL is cleared only after the server has confirmed the removal; a refused request throws
    // before that.
    if (subdomain.isEmpty()) {
        unregister_instance_proxy(inst);
        inst.proxy_url.clear();
        return inst;
    }

    const ordered_json check = check_instance_proxy(inst);
    if (!json_truthy(check, "ok")) {
        throw refused(check, QStringLiteral("Subdomain-Prüfung fehlgeschlagen"));
    }
    // ok says that the check itself worked, available whether the domain is free, so both are
    // needed before registering.
    if (!json_truthy(check, "available")) {
        throw domain_taken(check, subdomain);
    }

    const ordered_json registered = post(REGISTER_PATH, {{"agent_id", snapshot_.agent_id.toStdString()},
                                                         {"instance_name", inst.name.toStdString()},
                                                         {"subdomain", subdomain.toStdString()},
                                                         {"target_port", inst.port},
                                                         {"backend_proto", inst.proxy_proto.toStdString()}});
    if (!json_truthy(registered, "ok")) {
        // ProxyApiClient adds _http_status to a 409 answer. A domain that was taken between the
        // check and this request therefore gets the same message as one the check found taken.
        const auto status = registered.find("_http_status");
        if (status != registered.end() && *status == 409) {
            throw domain_taken(registered, subdomain);
        }
        throw refused(registered, QStringLiteral("Proxy-Registrierung fehlgeschlagen"));
    }
    // The server's URL wins whenever it is text; the built one stands in only for a missing member
    // or one of another type.
    inst.proxy_url = has_text_member(registered, "url")
                         ? text_member(registered, "url")
                         : QStringLiteral("https://") + subdomain + u'.' + PROXY_PUBLIC_DOMAIN;
    return inst;
}
