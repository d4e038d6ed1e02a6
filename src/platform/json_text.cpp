/*
 * Writes a JSON value as one line of text by walking it recursively and appending to a single
 * QString. Containers and strings are written here, because spacing and escaping are this code's
 * own; other values go through the library's dump. The two public functions differ only in the
 * NonAscii mode, which is passed down unchanged to every string and key.
 */
#include "platform/json_text.h"

namespace {

enum class NonAscii { Escaped, Written };

void append_hex_escape(QString& out, char16_t unit) {
    out += QStringLiteral("\\u%1").arg(static_cast<unsigned>(unit), 4, 16, QLatin1Char('0'));
}

void append_string(QString& out, const std::string& utf8, NonAscii non_ascii) {
    // Bytes that are not UTF-8 become U+FFFD rather than making the whole text unwritable.
    const QString text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
    out += u'"';
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        switch (unit) {
            case u'"':
                out += QStringLiteral("\\\"");
                break;
            case u'\\':
                out += QStringLiteral("\\\\");
                break;
            case u'\n':
                out += QStringLiteral("\\n");
                break;
            case u'\r':
                out += QStringLiteral("\\r");
                break;
            case u'\t':
                out += QStringLiteral("\\t");
                break;
            case u'\b':
                out += QStringLiteral("\\b");
                break;
            case u'\f':
                out += QStringLiteral("\\f");
                break;
            default:
                // JSON forbids raw control characters inside strings, so those below 0x20 are
                // escaped in both modes. DEL (0x7f) is escaped only in Escaped mode.
                if (unit < 0x20 || (non_ascii == NonAscii::Escaped && unit >= 0x7f)) {
                    append_hex_escape(out, unit);
                } else {
                    out += c;
                }
        }
    }
    out += u'"';
}

// Appends the value to out and calls itself for nested ones, so the stack grows with the nesting
// depth. Empty containers give {} and [].
void append_value(QString& out, const nlohmann::ordered_json& value, NonAscii non_ascii) {
    switch (value.type()) {
        case nlohmann::ordered_json::value_t::object: {
            out += u'{';
            bool first = true;
            for (const auto& [key, member] : value.items()) {
                if (!first) {
                    out += QStringLiteral(", ");
                }
                first = false;
                // Keys take the same path as string values, so quotes or umlauts in them are
                // escaped alike.
                append_string(out, key, non_ascii);
                out += QStringLiteral(": ");
                append_value(out, member, non_ascii);
            }
            out += u'}';
            break;
        }
        case nlohmann::ordered_json::value_t::array: {
            out += u'[';
            bool first = true;
            for (const auto& element : value) {
                if (!first) {
                    out += QStringLiteral(", ");
                }
                first = false;
                append_value(out, element, non_ascii);
            }
            out += u']';
            break;
        }
        case nlohmann::ordered_json::value_t::string:
            append_string(out, value.get_ref<const std::string&>(), non_ascii);
            break;
        default:
            // Numbers, booleans and null carry no text of their own to escape.
            out += QString::fromStdString(value.dump());
    }
}

QString json_text(const nlohmann::ordered_json& value, NonAscii non_ascii) {
    QString out;
    append_value(out, value, non_ascii);
    return out;
}

}  // namespace

QByteArray json_request_text(const nlohmann::ordered_json& value) {
    // Loses nothing: in Escaped mode every unit from 0x7f up has already become an ASCII escape.
    return json_text(value, NonAscii::Escaped).toLatin1();
}

QString json_log_text(const nlohmann::ordered_json& value) {
    return json_text(value, NonAscii::Written);
}
