#pragma once

#include <string>

// Where the certificates of the public addresses come from.
enum class EdgeTls {
    Acme,      // a public CA, each certificate asked for at the first visit of a registered name
    Internal,  // Caddy's own local CA: tests, and operators without public DNS
    Off,       // no public web server: the operator proxies the routes with a server of their own
};

// gateway.ini's [edge]: the public web server that answers https://{subdomain}.{public_domain}.
struct EdgeSettings {
    EdgeTls tls = EdgeTls::Acme;
    std::string acme_email;  // optional: the CA's contact for expiring certificates
    std::string caddy_program = "/usr/bin/caddy";
    int http_port = 80;  // only redirects to https
    int https_port = 443;
    int ask_port = 8091;  // on 127.0.0.1: Caddy asks here whether a name may get a certificate
    // Per route: the largest request body, how long the instance may take to start its answer, and how
    // long a connection to it may take before the visitor gets the unreachable page.
    int max_body_mb = 100;
    int response_timeout_s = 60;
    int dial_timeout_s = 3;
};
