/*
 * Answers over loopback HTTP whether a host name may get a certificate. The store is asked anew
 * for each request, so a changed route counts from the next question on. The constructor sets
 * options and handler, then binds, and only then starts the listener, which needs a bound server.
 * The handler keeps a reference to the store, which must therefore outlive this object.
 */
#include "edge/certificate_ask.h"

#include <iostream>
#include <stdexcept>

#include "api/subdomain_rules.h"

bool certificate_wanted(GatewayStore& store, const std::string& public_domain, const std::string& name) {
    const std::string suffix = "." + public_domain;
    // The leading dot makes the match end at a label border: for example.org, "a.example.org"
    // leaves "a", while "aexample.org" and "example.org" are refused.
    if (name.size() <= suffix.size() ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return false;
    }
    const std::string subdomain = name.substr(0, name.size() - suffix.size());
    return subdomain_problem(subdomain).empty() && store.route(subdomain).has_value();
}

CertificateAsk::CertificateAsk(GatewayStore& store, std::string public_domain, int port)
    : server_(std::make_unique<httplib::Server>()) {
    server_->set_socket_options([](socket_t socket) {
        const int yes = 1;
        setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    server_->set_read_timeout(5, 0);
    server_->set_write_timeout(5, 0);
    server_->Get(
        "/caddy-ask", [&store, public_domain](const httplib::Request& request, httplib::Response& response) {
            // Stays false when the store throws, so a failed lookup answers 404 and no certificate
            // is approved.
            bool wanted = false;
            try {
                wanted = certificate_wanted(store, public_domain, request.get_param_value("domain"));
            } catch (const std::exception& failure) {
                std::cerr << "veltrane-gateway: Zertifikatsfreigabe nicht prüfbar: " << failure.what()
                          << std::endl;
            }
            response.status = wanted ? 200 : 404;
            response.set_content(wanted ? "ok\n" : "unbekannt\n", "text/plain");
        });
    if (!server_->bind_to_port("127.0.0.1", port)) {
        throw std::runtime_error(
            "Die Zertifikatsfreigabe für Caddy kann nicht an 127.0.0.1:" + std::to_string(port) +
            " lauschen (Port belegt). In gateway.ini [edge] ask_port einen freien Port wählen.");
    }
    listener_ = std::make_unique<ListenerThread>(*server_);
}
