/*
 * Lets an agent inside the overlay check, publish and remove its proxy routes. The handler settles
 * who is calling before it looks at the path's own fields: the source address must lie in the
 * overlay, the token must authenticate, the address must belong to a stored agent, and both the
 * token and the agent_id in the body must fit that agent. The route methods then work with this
 * stored agent, not with the id from the body. Refusals are thrown and become answers in
 * answer_of.
 */
#include "api/proxy_api.h"

#include "api/controller_api.h"
#include "api/request_fields.h"
#include "api/subdomain_rules.h"
#include "auth/token_scope.h"

using nlohmann::ordered_json;

namespace {

std::string instance_name_of(const ordered_json& body) {
    return text_field(body, "instance_name", 128);
}

}  // namespace

ProxyApi::ProxyApi(const GatewayConfig& config, GatewayStore& store, TokenCheck& tokens)
    : config_(config), store_(store), tokens_(tokens) {}

ApiAnswer ProxyApi::handle(const std::string& path, const ApiRequest& request) {
    return answer_of([&] {
        if (path != PROXY_CHECK_PATH && path != PROXY_REGISTER_PATH && path != PROXY_UNREGISTER_PATH) {
            return unknown_path();
        }
        // An address that does not parse as IPv4 is refused like one outside the overlay. Both
        // happen before the token check, so they count no failure.
        const std::optional<std::uint32_t> source = parse_ipv4(request.remote_addr);
        if (!source || !config_.overlay.contains(*source)) {
            refuse(403, "Die Proxy-API ist nur aus dem Overlay-Netz erreichbar.");
        }
        const TokenRecord token = tokens_.authenticate(request.token, request.remote_addr);
        const ordered_json body = request_object(request.content_type, request.body);
        const std::string agent_id = agent_id_field(body);
        // The source address decides which agent this is; the agent_id in the body only has to
        // agree with it further down.
        const std::optional<AgentRecord> agent = store_.agent_at(request.remote_addr);
        if (!agent) {
            refuse(403,
                   "Die Overlay-Adresse " + request.remote_addr + " gehört zu keinem registrierten Agenten.");
        }
        tokens_.require_agent(token, agent->id, &*agent, request.remote_addr);
        if (agent_id != agent->id) {
            refuse(403,
                   "Ein Agent kann nur seine eigenen Routen verwalten; die Anfrage kommt von der "
                   "Overlay-Adresse eines anderen Agenten.");
        }
        if (path == PROXY_CHECK_PATH) {
            return check(*agent, token, body);
        }
        if (path == PROXY_REGISTER_PATH) {
            return register_route(*agent, token, body);
        }
        return unregister_route(*agent, body);
    });
}

std::string ProxyApi::domain_of(const std::string& subdomain) const {
    return subdomain + "." + config_.public_domain;
}

std::string ProxyApi::subdomain_of(const TokenRecord& token, const ordered_json& body) const {
    // The limit here is wider than a label's 63 characters on purpose of the message: a name of
    // 100 characters passes this read and is refused by subdomain_problem with the rule's own
    // reason. The form is checked before the token's patterns, so a malformed name gets 400 and a
    // well-formed one outside the patterns 403.
    const std::string subdomain = text_field(body, "subdomain", 253);
    const std::string problem = subdomain_problem(subdomain);
    if (!problem.empty()) {
        refuse(400, "Ungültige Anfrage: " + problem);
    }
    if (!scope_admits(token.subdomain_pattern, subdomain)) {
        refuse(403, "Dieses Agent-Token darf die Subdomain " + subdomain + " nicht verwenden.");
    }
    return subdomain;
}

ApiAnswer ProxyApi::check(const AgentRecord& agent, const TokenRecord& token, const ordered_json& body) {
    // Only validates the name, so a check refuses a bad instance_name just as a registration
    // would.
    instance_name_of(body);
    const std::string subdomain = subdomain_of(token, body);
    const std::optional<RouteRecord> held = store_.route(subdomain);
    // A subdomain the same agent already holds counts as available: if agent a holds "shop", a
    // gets true and b gets false. Nothing is reserved, so a later registration can still meet a
    // conflict.
    return ok_answer({{"available", !held || held->agent_id == agent.id}, {"domain", domain_of(subdomain)}});
}

ApiAnswer ProxyApi::register_route(const AgentRecord& agent, const TokenRecord& token,
                                   const ordered_json& body) {
    RouteRecord route;
    route.agent_id = agent.id;
    route.instance_name = instance_name_of(body);
    route.subdomain = subdomain_of(token, body);
    // A missing or null port becomes 8080; 0 and 65536 are refused.
    route.target_port = int_field(body, "target_port", 1, 65535, 8080);
    route.backend_proto = optional_text_field(body, "backend_proto", 8);
    if (route.backend_proto.empty()) {
        route.backend_proto = "http";
    }
    if (route.backend_proto != "http" && route.backend_proto != "https") {
        refuse(400, "Ungültige Anfrage: Das Feld backend_proto muss http oder https sein.");
    }
    const std::string domain = domain_of(route.subdomain);
    try {
        // The conflict is caught here and not left to answer_of, because this answer must also
        // name the domain that is taken.
        store_.put_route(route);
    } catch (const StoreConflict& conflict) {
        ApiAnswer taken = error_answer(409, conflict.what());
        taken.body["domain"] = domain;
        return taken;
    }
    return ok_answer({{"domain", domain}, {"url", "https://" + domain}});
}

// Looks the route up by agent id and instance name, without a subdomain or pattern check, so a
// route can be removed even if the token's patterns do not cover its subdomain.
ApiAnswer ProxyApi::unregister_route(const AgentRecord& agent, const ordered_json& body) {
    return ok_answer({{"removed", store_.remove_route(agent.id, instance_name_of(body))}});
}
