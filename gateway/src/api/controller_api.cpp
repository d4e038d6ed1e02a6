/*
 * Serves the agent calls for registration, tunnel parameters and heartbeats. A request passes the
 * path check, token authentication and body parsing, then goes to the handler for its path, all
 * inside answer_of, which turns thrown refusals into answers. Each handler reads and checks its
 * fields first, then asks the token check whether the token may act for that agent id, and only
 * then writes to the store. Registration has to come first: the other two answer 404 for an id the
 * store does not hold. Config, store, token check and peer sync are held by reference and must
 * outlive the object.
 */
#include "api/controller_api.h"

#include <iostream>

#include "api/request_fields.h"

using nlohmann::ordered_json;

namespace {

const std::string NOT_REGISTERED = "Der Agent ist nicht registriert.";

}  // namespace

ApiAnswer unknown_path() {
    return error_answer(404, "Unbekannter Pfad.");
}

// The catch clauses are tried in order, so the general one stands last. A refusal already carries
// its finished answer, including any hold-back time, and passes through unchanged; a store
// conflict becomes 409 with the store's own text.
ApiAnswer answer_of(const std::function<ApiAnswer()>& handler) {
    try {
        return handler();
    } catch (const ApiRefusal& refusal) {
        return refusal.answer;
    } catch (const StoreConflict& conflict) {
        return error_answer(409, conflict.what());
    } catch (const std::exception& failure) {
        std::cerr << "veltrane-gateway: Anfrage fehlgeschlagen: " << failure.what() << std::endl;
        return error_answer(500, std::string("Interner Fehler des Gateways: ") + failure.what());
    }
}

ControllerApi::ControllerApi(const GatewayConfig& config, GatewayStore& store, TokenCheck& tokens,
                             PeerSync& peers, std::string server_public_key, Now now)
    : config_(config),
      store_(store),
      tokens_(tokens),
      peers_(peers),
      server_public_key_(std::move(server_public_key)),
      now_(std::move(now)) {}

ApiAnswer ControllerApi::handle(const std::string& path, const ApiRequest& request) {
    return answer_of([&] {
        // Checked before the token, so a wrong path gets its 404 without counting a failure
        // against the address.
        if (path != REGISTER_PATH && path != CONFIG_PATH && path != HEARTBEAT_PATH) {
            return unknown_path();
        }
        // The token comes before the body: a client without a valid one gets 401 whatever it sent,
        // and its body is not parsed.
        const TokenRecord token = tokens_.authenticate(request.token, request.remote_addr);
        const ordered_json body = request_object(request.content_type, request.body);
        if (path == REGISTER_PATH) {
            return register_agent(request, token, body);
        }
        if (path == CONFIG_PATH) {
            return tunnel_config(request, token, body);
        }
        return heartbeat(request, token, body);
    });
}

// The token check runs before the existence test and gets a null pointer for an unknown id. A
// token whose patterns do not cover the id is therefore refused with 401, and only one that covers
// it learns from the 404 that the agent is not registered.
AgentRecord ControllerApi::known_agent(const ApiRequest& request, const TokenRecord& token,
                                       const std::string& agent_id) {
    const std::optional<AgentRecord> stored = store_.agent(agent_id);
    tokens_.require_agent(token, agent_id, stored ? &*stored : nullptr, request.remote_addr);
    if (!stored) {
        refuse(404, NOT_REGISTERED);
    }
    return *stored;
}

ApiAnswer ControllerApi::register_agent(const ApiRequest& request, const TokenRecord& token,
                                        const ordered_json& body) {
    const std::string agent_id = agent_id_field(body);
    const std::string hostname = optional_text_field(body, "hostname", 253);
    const std::string public_key = public_key_field(body);
    optional_array_field(body, "lan_networks");
    // The record as it was before the write serves twice: for the token check here, and below to
    // tell a new agent or a changed key from a plain repeat, which is not logged.
    const std::optional<AgentRecord> stored = store_.agent(agent_id);
    tokens_.require_agent(token, agent_id, stored ? &*stored : nullptr, request.remote_addr);

    AgentRecord agent;
    try {
        agent = store_.register_agent(agent_id, public_key, token.id, hostname);
    } catch (const TokenNotAdmitted&) {
        // The store can still turn the token down at the write, after the check above let it pass.
        // That ends in the same counted 401, and since refuse_token does not return, agent is
        // filled whenever the code below runs.
        tokens_.refuse_token(request.remote_addr);
    }
    if (!stored || stored->public_key != public_key) {
        std::cerr << "veltrane-gateway: Agent " << agent_id << " registriert mit " << agent.overlay_ip
                  << std::endl;
    }
    // The peer is put only once the store has accepted the agent, so a refused or conflicting
    // registration never gets this far.
    try {
        peers_.put(agent);
    } catch (const std::exception& failure) {
        // The agent is stored: the service's next follow of the store adds the peer again.
        std::cerr << "veltrane-gateway: " << failure.what() << std::endl;
        return error_answer(503,
                            std::string("Der Agent ist gespeichert, sein WireGuard-Peer konnte aber nicht "
                                        "eingetragen werden: ") +
                                failure.what());
    }
    return ok_answer({{"wg_ip", agent.overlay_ip}});
}

ApiAnswer ControllerApi::tunnel_config(const ApiRequest& request, const TokenRecord& token,
                                       const ordered_json& body) {
    const AgentRecord agent = known_agent(request, token, agent_id_field(body));
    ordered_json wg;
    wg["address"] = agent.overlay_ip + "/" + std::to_string(config_.overlay.prefix);
    wg["server_public_key"] = server_public_key_;
    wg["endpoint"] = config_.public_endpoint;
    wg["allowed_ips"] = config_.overlay.text();
    wg["persistent_keepalive"] = config_.persistent_keepalive_s;
    return ok_answer({{"wg", std::move(wg)}});
}

ApiAnswer ControllerApi::heartbeat(const ApiRequest& request, const TokenRecord& token,
                                   const ordered_json& body) {
    const std::string agent_id = agent_id_field(body);
    HeartbeatRecord heartbeat;
    heartbeat.agent_id = agent_id;
    heartbeat.wg_running = bool_field(body, "wg_running");
    optional_array_field(body, "routes");
    // The manager's message quotes up to 2000 characters of a remote answer; a refused heartbeat would
    // make a working agent look offline.
    heartbeat.last_error = optional_text_field(body, "error", 12 * 1024, ControlCharacters::Kept);
    heartbeat.version = optional_text_field(body, "agent_version", 64);
    // Called only for its refusals; the returned record is not needed.
    known_agent(request, token, agent_id);
    // The time is the gateway's own, so a wrong clock on the agent's host does not matter.
    heartbeat.at = now_();
    // A false result is answered like an unregistered agent, which covers one that disappeared
    // between the lookup above and this write.
    if (!store_.record_heartbeat(heartbeat)) {
        refuse(404, NOT_REGISTERED);
    }
    return ok_answer();
}
