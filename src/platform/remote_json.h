#pragma once

#include <QByteArray>
#include <QString>
#include <nlohmann/json.hpp>

// Reading what the controller and the proxy API answer. Copying, comparing and writing a JSON value
// recurse once per level, so a few kilobytes of nested brackets from a hostile server would overflow the
// stack wherever an answer is read; no answer of theirs needs more than a handful of levels.
inline constexpr int MAX_REMOTE_JSON_DEPTH = 64;

struct RemoteJson {
    nlohmann::ordered_json value;  // meaningful only when problem is empty
    QString problem;               // why the text could not be read; empty when it was
};

// The JSON value of an answer body in UTF-8. Text that is no JSON, is not UTF-8 or nests arrays and
// objects deeper than max_depth is refused with the reason in problem. The gateway reads its requests
// with a lower limit.
RemoteJson parse_remote_json(const QByteArray& text, int max_depth = MAX_REMOTE_JSON_DEPTH);

// An answer that the callers read members of: any JSON value but an object carries none of them.
struct RemoteObject {
    enum class Problem { None, NotJson, NotObject };

    nlohmann::ordered_json value;  // an object when problem is None
    Problem problem = Problem::None;
    QString reason;  // for NotJson, what parse_remote_json found
};

// The answer body as a JSON object, read as parse_remote_json reads it.
RemoteObject parse_remote_object(const QByteArray& text);

// Whether an answer member counts as true: present and not false, null, 0, "", [] or {}.
bool json_truthy(const nlohmann::ordered_json& answer, const char* key);
