#pragma once

#include <httplib.h>

#include <memory>
#include <string>

#include "http/listener_thread.h"
#include "store/gateway_store.h"

// Whether Caddy may get a certificate for this name: a subdomain of the public domain with a stored
// route. Anything else (another domain, a deeper name, a name nobody registered) is refused, so a
// visitor cannot make the gateway ask a CA for arbitrary names.
bool certificate_wanted(GatewayStore& store, const std::string& public_domain, const std::string& name);

// The endpoint Caddy asks before each on-demand certificate: GET /caddy-ask?domain=NAME on 127.0.0.1,
// 200 for a wanted name, 404 otherwise. Stops with the object.
class CertificateAsk {
  public:
    // Binds at once; throws std::runtime_error in German when the port is taken.
    CertificateAsk(GatewayStore& store, std::string public_domain, int port);
    CertificateAsk(const CertificateAsk&) = delete;
    CertificateAsk& operator=(const CertificateAsk&) = delete;

  private:
    std::unique_ptr<httplib::Server> server_;
    std::unique_ptr<ListenerThread> listener_;
};
