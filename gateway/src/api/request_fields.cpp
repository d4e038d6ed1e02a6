/*
 * Turns a request body into a checked JSON object and reads single members from it. request_object
 * has to run first, since the readers rely on its size limit, its object check and its valid
 * UTF-8. The readers build on one another: the agent id and the public key go through text_field,
 * which goes through optional_text_field. Each reader returns a value that keeps its rule or
 * leaves by throwing, so callers need no error path. Members that no reader asks for are ignored.
 */
#include "api/request_fields.h"

#include <sodium.h>

#include <QByteArray>
#include <QRegularExpression>

#include "api/api_exchange.h"
#include "platform/remote_json.h"
#include "vpn/tunnel_file_check.h"

using nlohmann::ordered_json;

namespace {

[[noreturn]] void refuse_member(const char* key, const std::string& problem) {
    refuse(400, "Ungültige Anfrage: Das Feld " + std::string(key) + " " + problem + ".");
}

// C0 controls, DEL and C1 controls (U+0080-U+009F, in UTF-8 C2 80 to C2 9F): none belongs in a name, and
// a line break in a stored value would forge lines in the operator's listings.
bool has_control_character(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Without the cast, a signed char would make every byte from 0x80 up negative, and the
        // test below 0x20 would take an umlaut for a control character.
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7f) {
            return true;
        }
        if (byte == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
            return true;
        }
    }
    return false;
}

// Null means the key is absent; a JSON null comes back as a pointer to a null value, and the
// callers decide about it. The pointer leads into the request and is valid only as long as that
// is.
const ordered_json* member(const ordered_json& request, const char* key) {
    const auto found = request.find(key);
    return found == request.end() ? nullptr : &*found;
}

}  // namespace

ordered_json request_object(const std::string& content_type, const std::string& body) {
    // Parameters are cut off, so "application/json; charset=utf-8" passes; without a semicolon
    // find gives npos and substr keeps the whole text.
    const std::string media_type = content_type.substr(0, content_type.find(';'));
    if (media_type != "application/json") {
        refuse(415, "Ungültige Anfrage: Erwartet wird ein JSON-Objekt (Content-Type: application/json).");
    }
    // Tested before parsing, so the parser never gets more than the limit.
    if (body.size() > MAX_REQUEST_BYTES) {
        refuse(413, "Ungültige Anfrage: Der Inhalt ist größer als " + std::to_string(MAX_REQUEST_BYTES) +
                        " Bytes.");
    }
    RemoteJson parsed = parse_remote_json(QByteArray::fromStdString(body), MAX_REQUEST_DEPTH);
    if (!parsed.problem.isEmpty()) {
        // Excess depth is told from other errors only by how the parser's German text begins. If
        // that wording changes, this test must change with it, or such requests get the general
        // message.
        if (parsed.problem.startsWith(QStringLiteral("mehr als"))) {
            refuse(400, "Ungültige Anfrage: Das JSON ist tiefer als " + std::to_string(MAX_REQUEST_DEPTH) +
                            " Ebenen verschachtelt.");
        }
        refuse(400, "Ungültige Anfrage: Der Inhalt ist kein gültiges JSON in UTF-8.");
    }
    if (!parsed.value.is_object()) {
        refuse(400, "Ungültige Anfrage: Der Inhalt ist kein JSON-Objekt.");
    }
    return std::move(parsed.value);
}

std::string optional_text_field(const ordered_json& request, const char* key, std::size_t max_bytes,
                                ControlCharacters controls) {
    const ordered_json* value = member(request, key);
    // An explicit null counts as absent. The length test below counts UTF-8 bytes, not characters,
    // so an "ü" uses up two.
    if (value == nullptr || value->is_null()) {
        return {};
    }
    if (!value->is_string()) {
        refuse_member(key, "muss Text sein");
    }
    const std::string& text = value->get_ref<const std::string&>();
    if (text.size() > max_bytes) {
        refuse_member(key, "ist länger als " + std::to_string(max_bytes) + " Bytes");
    }
    if (controls == ControlCharacters::Refused && has_control_character(text)) {
        refuse_member(key, "enthält Steuerzeichen");
    }
    return text;
}

std::string text_field(const ordered_json& request, const char* key, std::size_t max_bytes,
                       ControlCharacters controls) {
    const std::string text = optional_text_field(request, key, max_bytes, controls);
    // An absent member, null and "" all arrive here as an empty string and are refused alike.
    if (text.empty()) {
        refuse_member(key, "fehlt oder ist leer");
    }
    return text;
}

bool bool_field(const ordered_json& request, const char* key) {
    const ordered_json* value = member(request, key);
    // There is no fallback: an absent flag is refused, and so are 0, 1 and "true".
    if (value == nullptr || !value->is_boolean()) {
        refuse_member(key, "muss true oder false sein");
    }
    return value->get<bool>();
}

int int_field(const ordered_json& request, const char* key, int lowest, int highest, int fallback) {
    const ordered_json* value = member(request, key);
    if (value == nullptr || value->is_null()) {
        return fallback;
    }
    // The type test comes first, so 8080.0 and "8080" are refused although they look like a port.
    // The range is compared in 64 bits before the value is narrowed to int, so the cast below
    // cannot cut anything off.
    if (!value->is_number_integer() || value->get<std::int64_t>() < lowest ||
        value->get<std::int64_t>() > highest) {
        refuse_member(key, "muss eine ganze Zahl von " + std::to_string(lowest) + " bis " +
                               std::to_string(highest) + " sein");
    }
    return static_cast<int>(value->get<std::int64_t>());
}

void optional_array_field(const ordered_json& request, const char* key) {
    const ordered_json* value = member(request, key);
    if (value != nullptr && !value->is_array()) {
        refuse_member(key, "muss eine Liste sein");
    }
}

std::string agent_id_field(const ordered_json& request) {
    const std::string id = text_field(request, "agent_id", 64);
    // Compiled once and shared by later calls. "$" would also match before a final line break, so
    // the pattern relies on text_field having refused control characters; the length limit comes
    // from there too.
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._-]*$"));
    if (!pattern.match(QString::fromStdString(id)).hasMatch()) {
        refuse_member(
            "agent_id",
            "darf nur Buchstaben ohne Umlaute, Ziffern, \".\", \"_\" und \"-\" enthalten und muss mit "
            "einem Buchstaben oder einer Ziffer beginnen");
    }
    return id;
}

std::string public_key_field(const ordered_json& request) {
    const std::string key = text_field(request, "public_key", 44);
    unsigned char decoded[32];
    std::size_t decoded_length = 0;
    const char* end = nullptr;
    // The form check is the one the manager applies to its tunnel file; the decode also refuses a last
    // character whose unused bits are set, which wg would not take.
    const bool plain = is_plain_tunnel_value(TunnelValue::Key, QString::fromStdString(key));
    // 32 bytes are 256 bits, which take 43 Base64 characters and one "=". sodium_init returns 1
    // when the library is already running, so only a negative result is a failure. Because an end
    // pointer is passed, the decoder does not itself fail on trailing characters, hence the
    // comparison of end with the end of the text. The decoded bytes serve only this check; the
    // text is what the caller gets.
    if (!plain || sodium_init() < 0 ||
        sodium_base642bin(decoded, sizeof decoded, key.data(), key.size(), nullptr, &decoded_length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        decoded_length != sizeof decoded || end != key.data() + key.size()) {
        refuse_member("public_key", "ist kein WireGuard-Schlüssel (44 Zeichen Base64 für 32 Bytes)");
    }
    return key;
}
