/*
 * Reads JSON from a remote side under a nesting limit and reports failures as values, not
 * exceptions. Text goes through parse_remote_json first; parse_remote_object builds on it and also
 * insists on an object at the top. json_truthy then judges single members of what was read.
 */
#include "platform/remote_json.h"

RemoteJson parse_remote_json(const QByteArray& text, int max_depth) {
    bool too_deep = false;
    // The parser itself keeps its levels on the heap; the callback drops every container below the limit,
    // so nothing deeper is ever built.
    const auto limit_depth = [&too_deep, max_depth](int depth, nlohmann::ordered_json::parse_event_t event,
                                                    nlohmann::ordered_json&) {
        const bool opens = event == nlohmann::ordered_json::parse_event_t::object_start ||
                           event == nlohmann::ordered_json::parse_event_t::array_start;
        // The outermost container opens at depth 0, so with a max_depth of 2, [[1]] passes and the
        // third bracket of [[[1]]] is dropped.
        if (opens && depth >= max_depth) {
            too_deep = true;
            return false;
        }
        return true;
    };
    RemoteJson result;
    try {
        // A syntax error throws even after a container was dropped, so it is reported in place of
        // the depth.
        result.value =
            nlohmann::ordered_json::parse(text.constData(), text.constData() + text.size(), limit_depth);
    } catch (const nlohmann::json::exception& error) {
        result.problem = QString::fromUtf8(error.what());
        return result;
    }
    // Dropping containers does not fail the parse, so what is left would look like a complete
    // answer; it is cleared and refused here.
    if (too_deep) {
        result.value = nullptr;
        result.problem = QStringLiteral("mehr als %1 Ebenen verschachtelt").arg(max_depth);
    }
    return result;
}

RemoteObject parse_remote_object(const QByteArray& text) {
    RemoteJson parsed = parse_remote_json(text);
    RemoteObject result;
    if (!parsed.problem.isEmpty()) {
        result.problem = RemoteObject::Problem::NotJson;
        result.reason = parsed.problem;
    } else if (!parsed.value.is_object()) {
        result.problem = RemoteObject::Problem::NotObject;
    } else {
        result.value = std::move(parsed.value);
    }
    return result;
}

bool json_truthy(const nlohmann::ordered_json& answer, const char* key) {
    // On a value that is not an object, find returns end(), so the result is false.
    const auto found = answer.find(key);
    if (found == answer.end()) {
        return false;
    }
    const nlohmann::ordered_json& value = *found;
    switch (value.type()) {
        case nlohmann::ordered_json::value_t::null:
            return false;
        case nlohmann::ordered_json::value_t::boolean:
            return value.get<bool>();
        case nlohmann::ordered_json::value_t::number_integer:
        case nlohmann::ordered_json::value_t::number_unsigned:
        case nlohmann::ordered_json::value_t::number_float:
            return value.get<double>() != 0.0;
        case nlohmann::ordered_json::value_t::string:
            // Only the length counts: "0" and "false" are true.
            return !value.get_ref<const std::string&>().empty();
        case nlohmann::ordered_json::value_t::array:
        case nlohmann::ordered_json::value_t::object:
            return !value.empty();
        default:
            return true;
    }
}
