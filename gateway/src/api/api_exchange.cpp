/*
 * Builds the two JSON answer shapes; refuse throws the error shape, which ends the handler's work
 * at once.
 */
#include "api/api_exchange.h"

ApiAnswer ok_answer(nlohmann::ordered_json members) {
    // Goes in first because ordered_json keeps the order of insertion.
    nlohmann::ordered_json body = {{"ok", true}};
    for (auto& [key, value] : members.items()) {
        body[key] = std::move(value);
    }
    return {200, std::move(body)};
}

ApiAnswer error_answer(int status, const std::string& message) {
    return {status, {{"ok", false}, {"error", message}}};
}

void refuse(int status, const std::string& message) {
    throw ApiRefusal{error_answer(status, message)};
}
