#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

// One request as the APIs see it, apart from HTTP: the handlers are tested without a server.
struct ApiRequest {
    std::string token;  // X-Agent-Token
    std::string content_type;
    std::string body;
    std::string remote_addr;  // the peer's address as the socket saw it
};

struct ApiAnswer {
    int status = 200;
    nlohmann::ordered_json body;
    // How long the server waits before it sends the answer (a refused token from a guessing address).
    std::chrono::milliseconds hold_back{0};
};

// {"ok": true} with the given members after it.
ApiAnswer ok_answer(nlohmann::ordered_json members = nlohmann::ordered_json::object());
// {"ok": false, "error": message} with the status.
ApiAnswer error_answer(int status, const std::string& message);

// A refusal of the request, carried as an exception from the check that found it to the handler's edge.
struct ApiRefusal {
    ApiAnswer answer;
};
[[noreturn]] void refuse(int status, const std::string& message);
