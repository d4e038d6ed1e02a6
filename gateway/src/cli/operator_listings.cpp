/*
 * Turns agent, route and token records into the plain text listings of the command line. The
 * functions work only on the vectors and the time passed in and do not open the store, so one call
 * judges all its agents against the same instant. Records are joined by scanning: routes find
 * their agent by its ID, tokens count the agents that carry theirs. Free text passes through
 * printable, and times through local_time_text.
 */
#include "cli/operator_listings.h"

#include <ctime>

// 0 means that no heartbeat has come yet and counts as offline. The limit is inclusive: with an
// interval of 30, an age of 90 seconds is online and 91 is offline. A heartbeat later than now
// gives a negative age and counts as online.
bool agent_online(const AgentRecord& agent, int heartbeat_interval_s, std::int64_t now) {
    return agent.last_heartbeat > 0 &&
           now - agent.last_heartbeat <= 3 * static_cast<std::int64_t>(heartbeat_interval_s);
}

std::string local_time_text(std::int64_t seconds) {
    if (seconds <= 0) {
        return "nie";
    }
    const std::time_t time = static_cast<std::time_t>(seconds);
    // localtime_r fills this local structure instead of the shared one localtime uses, so calls
    // from several threads do not disturb each other.
    std::tm parts{};
    localtime_r(&time, &parts);
    char text[32] = {};
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    return text;
}

std::string printable(const std::string& text, std::size_t max_bytes) {
    std::string shown;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7f) {
            // Bytes below 0x20 and 0x7f are the ASCII control characters, among them line breaks
            // and the escape that starts terminal sequences.
            shown += '?';
        } else if (byte == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
            // U+0080 to U+009F are control characters too and are encoded in UTF-8 as 0xc2
            // followed by 0x80 to 0x9f. Skipping the second byte makes one "?" out of the pair.
            shown += '?';
            ++i;
        } else {
            shown += text[i];
        }
    }
    // The limit applies to the text after replacement, and the dots are added on top, so a cut
    // result can be up to max_bytes + 3 bytes long.
    if (shown.size() <= max_bytes) {
        return shown;
    }
    // Moves back while the first byte to be dropped is a continuation byte. With a limit of 4,
    // "abc€" has 6 bytes and index 4 lies inside the "€"; the cut moves to 3 and the result is
    // "abc...".
    std::size_t cut = max_bytes;
    // Never in the middle of a UTF-8 sequence.
    while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xc0) == 0x80) {
        --cut;
    }
    return shown.substr(0, cut) + "...";
}

void print_status(std::ostream& out, const GatewayConfig& config, const std::string& config_path,
                  const std::vector<AgentRecord>& agents, const std::vector<RouteRecord>& routes,
                  const std::vector<TokenRecord>& tokens, std::int64_t now) {
    int online = 0;
    for (const AgentRecord& agent : agents) {
        online += agent_online(agent, config.heartbeat_interval_s, now) ? 1 : 0;
    }
    // Only the active tokens are counted; the revoked ones are the rest of the total.
    int active_tokens = 0;
    for (const TokenRecord& token : tokens) {
        active_tokens += token.revoked ? 0 : 1;
    }
    out << "Konfiguration:    " << config_path << "\n"
        << "Datenbank:        " << config.database_path() << "\n"
        << "Overlay-Netz:     " << config.overlay.text() << " (Gateway " << ipv4_text(config.gateway_address)
        << ")\n"
        << "WireGuard:        " << config.hub.interface_name << ", Port " << config.hub.listen_port
        << ", Endpunkt " << config.public_endpoint << "\n"
        << "Controller-API:   " << config.controller_listen.text() << "\n"
        << "Proxy-API:        " << config.proxy_api_listen.text() << "\n"
        << "Öffentl. Domain:  " << config.public_domain << "\n"
        << "Agenten:          " << agents.size() << " (online: " << online << ")\n"
        << "Routen:           " << routes.size() << "\n"
        << "Tokens:           " << active_tokens << " aktiv, " << tokens.size() - active_tokens
        << " widerrufen\n";
}

void print_agents(std::ostream& out, const std::vector<AgentRecord>& agents, int heartbeat_interval_s,
                  std::int64_t now) {
    if (agents.empty()) {
        out << "Keine Agenten registriert.\n";
        return;
    }
    out << "AGENT  OVERLAY-IP  STATUS  LETZTER HEARTBEAT  WIREGUARD  VERSION  TOKEN  LETZTER FEHLER\n";
    for (const AgentRecord& agent : agents) {
        out << agent.id << "  " << agent.overlay_ip << "  "
            << (agent_online(agent, heartbeat_interval_s, now) ? "online" : "offline") << "  "
            << local_time_text(agent.last_heartbeat) << "  " << (agent.wg_running ? "läuft" : "aus") << "  "
            << (agent.version.empty() ? "-" : printable(agent.version, 64)) << "  " << agent.token_id << "  "
            << (agent.last_error.empty() ? "-" : printable(agent.last_error, 120)) << "\n";
    }
}

void print_routes(std::ostream& out, const std::vector<RouteRecord>& routes,
                  const std::vector<AgentRecord>& agents, const std::string& public_domain) {
    if (routes.empty()) {
        out << "Keine Routen veröffentlicht.\n";
        return;
    }
    out << "DOMAIN  ZIEL  AGENT  INSTANZ\n";
    for (const RouteRecord& route : routes) {
        // Stays "?" if none of the given agents has the ID the route names, so the route is still
        // listed.
        std::string target_ip = "?";
        for (const AgentRecord& agent : agents) {
            if (agent.id == route.agent_id) {
                target_ip = agent.overlay_ip;
            }
        }
        out << route.subdomain << "." << public_domain << "  " << route.backend_proto << "://" << target_ip
            << ":" << route.target_port << "  " << route.agent_id << "  "
            << printable(route.instance_name, 128) << "\n";
    }
}

void print_tokens(std::ostream& out, const std::vector<TokenRecord>& tokens,
                  const std::vector<AgentRecord>& agents) {
    if (tokens.empty()) {
        out << "Keine Tokens angelegt.\n";
        return;
    }
    out << "ID  BEZEICHNUNG  AGENT-IDS  SUBDOMAINS  ANGELEGT  STATUS  AGENTEN\n";
    for (const TokenRecord& token : tokens) {
        // Counts every agent registered with this token, whether online or not.
        int count = 0;
        for (const AgentRecord& agent : agents) {
            count += agent.token_id == token.id ? 1 : 0;
        }
        out << token.id << "  " << (token.label.empty() ? "-" : printable(token.label, 80)) << "  "
            << token.agent_pattern << "  " << token.subdomain_pattern << "  "
            << local_time_text(token.created) << "  " << (token.revoked ? "widerrufen" : "aktiv") << "  "
            << count << "\n";
    }
}
