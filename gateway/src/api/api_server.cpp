#include "api/api_server.h"

#include <iostream>
#include <stdexcept>

#include "api/request_fields.h"

namespace {

void send(httplib::Response& response, const ApiAnswer& answer) {
    response.status = answer.status;
    // UTF-8 as it is: the manager shows a refusal's body to the user as text, where escapes such as
    // \u00fc would stand in the German message instead of its letters.
    response.set_content(answer.body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace),
                         "application/json");
}

}  // namespace

ApiServer::ApiServer(std::string name, const ListenAddress& address, Handler handler)
    : server_(std::make_unique<httplib::Server>()) {
    // Only SO_REUSEADDR: cpp-httplib's default adds SO_REUSEPORT, with which a second gateway on the same
    // address would start without a word and take half of the connections.
    server_->set_socket_options([this](socket_t socket) {
        socket_ = socket;
        const int yes = 1;
        setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    server_->set_payload_max_length(MAX_REQUEST_BYTES);
    server_->set_read_timeout(5, 0);
    server_->set_write_timeout(5, 0);
    server_->set_keep_alive_timeout(5);
    server_->Post(".*", [handler](const httplib::Request& request, httplib::Response& response) {
        const ApiRequest api_request{request.get_header_value("X-Agent-Token"),
                                     request.get_header_value("Content-Type"), request.body,
                                     request.remote_addr};
        const ApiAnswer answer = handler(request.path, api_request);
        if (answer.hold_back.count() > 0) {
            std::this_thread::sleep_for(answer.hold_back);
        }
        send(response, answer);
    });
    // What cpp-httplib refuses itself (a body over the limit, another method, a path it cannot read)
    // gets a JSON error as well.
    server_->set_error_handler([](const httplib::Request&, httplib::Response& response) {
        if (!response.body.empty()) {
            return;
        }
        const std::string message = response.status == 413 ? "Ungültige Anfrage: Der Inhalt ist größer als " +
                                                                 std::to_string(MAX_REQUEST_BYTES) + " Bytes."
                                                           : "Die Anfrage wurde abgelehnt (HTTP " +
                                                                 std::to_string(response.status) + ").";
        send(response, error_answer(response.status, message));
    });
    if (!server_->bind_to_port(address.host, address.port)) {
        throw std::runtime_error("Die " + name + " kann nicht an " + address.text() +
                                 " lauschen (Adresse nicht vorhanden oder Port belegt).");
    }
    // cpp-httplib listens with a queue of 5 connections. When a thousand agents come back at once (after
    // a restart of the gateway or of their network), the kernel drops the handshakes beyond it, and the
    // managers whose connection it dropped after their request was sent wait for an answer in vain. Listen
    // again on the bound socket with the longest queue the system allows.
    ::listen(socket_, SOMAXCONN);
    std::cerr << "veltrane-gateway: " << name << " lauscht an " << address.text() << std::endl;
    listener_ = std::make_unique<ListenerThread>(*server_);
}
