#include "edge/edge_site_config.h"

#include <map>
#include <sstream>

#include "api/subdomain_rules.h"
#include "cli/operator_listings.h"
#include "config/ipv4_net.h"

const char* const UNREACHABLE_PAGE =
    "<!DOCTYPE html>\n<html lang=\"de\">\n<head>\n<meta charset=\"utf-8\">\n"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
    "<title>Diese Seite ist gerade nicht erreichbar</title>\n</head>\n"
    "<body style=\"font-family: sans-serif; max-width: 40em; margin: 4em auto; padding: 0 1em\">\n"
    "<h1>Diese Seite ist gerade nicht erreichbar</h1>\n"
    "<p>Der Server, auf dem diese Anwendung läuft, ist im Moment nicht verbunden. Bitte versuchen Sie es in "
    "einigen Minuten noch einmal.</p>\n</body>\n</html>\n";

namespace {

// A Caddyfile token in double quotes: the operator's paths may hold blanks.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out + "\"";
}

bool fits_configuration(const RouteRecord& route, const AgentRecord& agent) {
    return subdomain_problem(route.subdomain).empty() && parse_ipv4(agent.overlay_ip) &&
           route.target_port >= 1 && route.target_port <= 65535 &&
           (route.backend_proto == "http" || route.backend_proto == "https");
}

void write_global_options(std::ostream& out, const EdgeSite& site) {
    const EdgeSettings& edge = site.settings;
    out << "{\n"
        << "\tadmin " << quoted("unix/" + site.admin_socket)
        << "\n"
        // The local CA's root stays in the storage; the machine's trust store is not the gateway's.
        << "\tskip_install_trust\n"
        << "\thttp_port " << edge.http_port << "\n"
        << "\thttps_port " << edge.https_port << "\n"
        << "\tstorage file_system " << quoted(site.storage_dir) << "\n";
    if (edge.tls == EdgeTls::Acme && !edge.acme_email.empty()) {
        out << "\temail " << edge.acme_email << "\n";
    }
    out << "\ton_demand_tls {\n"
        << "\t\task http://127.0.0.1:" << edge.ask_port << "/caddy-ask\n"
        << "\t}\n"
        // No write or body time limit: downloads, uploads and websockets may take as long as they need.
        << "\tservers {\n"
        << "\t\ttimeouts {\n"
        << "\t\t\tread_header 10s\n"
        << "\t\t\tidle 2m\n"
        << "\t\t}\n"
        << "\t}\n"
        << "}\n\n";
}

void write_snippets(std::ostream& out, const EdgeSettings& edge) {
    out << "(public_tls) {\n";
    if (edge.tls == EdgeTls::Internal) {
        out << "\ttls internal\n";
    } else {
        // A certificate only at the first visit, and only for a name the gateway confirms.
        out << "\ttls {\n\t\ton_demand\n\t}\n";
    }
    out << "}\n\n"
        << "(unreachable_page) {\n"
        << "\theader Content-Type \"text/html; charset=utf-8\"\n"
        << "\theader Cache-Control no-store\n"
        << "\theader Retry-After 60\n"
        << "\trespond `" << UNREACHABLE_PAGE << "` 502\n"
        << "}\n\n";
}

void write_route(std::ostream& out, const EdgeRoute& route, const EdgeSite& site) {
    const EdgeSettings& edge = site.settings;
    out << route.subdomain << "." << site.public_domain << " {\n"
        << "\timport public_tls\n";
    if (!route.online) {
        out << "\timport unreachable_page\n}\n\n";
        return;
    }
    // The body is passed on as it arrives (no buffering); the limit only ends it once it is too large.
    // A body announced as too large is refused before the instance is asked: one cut off while it is
    // passed on would otherwise end as a failed proxy request, the unreachable page.
    const long long max_bytes = static_cast<long long>(edge.max_body_mb) * 1024 * 1024;
    out << "\t@too_large expression `{http.request.header.Content-Length} != \"\" && "
           "int({http.request.header.Content-Length}) > "
        << max_bytes << "`\n"
        << "\trespond @too_large \"Die Anfrage ist zu groß: höchstens " << edge.max_body_mb << " MB.\" 413\n"
        << "\trequest_body {\n"
        << "\t\tmax_size " << edge.max_body_mb << "MB\n"
        << "\t}\n"
        << "\treverse_proxy " << route.proto << "://" << route.upstream_ip << ":" << route.port << " {\n"
        << "\t\ttransport http {\n"
        << "\t\t\tdial_timeout " << edge.dial_timeout_s << "s\n"
        << "\t\t\tresponse_header_timeout " << edge.response_timeout_s << "s\n";
    if (route.proto == "https") {
        // The tunnel already authenticates the agent; the instance's own certificate names no public host.
        out << "\t\t\ttls_insecure_skip_verify\n";
    }
    out << "\t\t}\n"
        << "\t}\n"
        << "\thandle_errors {\n"
        << "\t\t@unreachable expression `{err.status_code} in [502, 503, 504]`\n"
        << "\t\thandle @unreachable {\n"
        << "\t\t\timport unreachable_page\n"
        << "\t\t}\n"
        << "\t\thandle {\n"
        << "\t\t\trespond \"{err.status_code} {err.status_text}\" {err.status_code}\n"
        << "\t\t}\n"
        << "\t}\n"
        << "}\n\n";
}

}  // namespace

std::vector<EdgeRoute> edge_routes(const std::vector<RouteRecord>& routes,
                                   const std::vector<AgentRecord>& agents, std::int64_t now,
                                   int heartbeat_interval_s) {
    std::map<std::string, const AgentRecord*> by_id;
    for (const AgentRecord& agent : agents) {
        by_id[agent.id] = &agent;
    }
    std::vector<EdgeRoute> edge;
    for (const RouteRecord& route : routes) {
        const auto agent = by_id.find(route.agent_id);
        if (agent == by_id.end() || !fits_configuration(route, *agent->second)) {
            continue;
        }
        edge.push_back({route.subdomain, agent->second->overlay_ip, route.target_port, route.backend_proto,
                        agent_online(*agent->second, heartbeat_interval_s, now)});
    }
    return edge;
}

std::string edge_caddyfile(const EdgeSite& site, const std::vector<EdgeRoute>& routes) {
    std::ostringstream out;
    write_global_options(out, site);
    write_snippets(out, site.settings);
    for (const EdgeRoute& route : routes) {
        write_route(out, route, site);
    }
    // Any other name of the domain; with certificates from a public CA such a name gets none, so the
    // visitor's TLS handshake fails before this answer.
    out << "*." << site.public_domain << " {\n"
        << "\timport public_tls\n"
        << "\theader Content-Type \"text/plain; charset=utf-8\"\n"
        << "\trespond \"Unter dieser Adresse ist keine Anwendung veröffentlicht.\" 404\n"
        << "}\n";
    return out.str();
}
