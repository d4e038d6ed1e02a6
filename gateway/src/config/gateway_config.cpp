/*
 * Reads the gateway's INI file and turns it into a checked GatewayConfig; the first wrong value
 * ends the load with an exception. Every value is fetched through ConfigReader, which also notes
 * the section and key asked for. At the end the file is compared with these notes, so a key
 * becomes permitted simply by being read. The order of the reads matters, because later defaults
 * come from earlier values: the overlay net yields the gateway's address, and that address yields
 * the default for the proxy API.
 */
#include "config/gateway_config.h"

#include <QFile>
#include <QRegularExpression>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>

#include "hub/hub_values.h"
#include "settings/ini_file.h"
#include "vpn/tunnel_file_check.h"

namespace {

const QString GATEWAY_SECTION = QStringLiteral("gateway");
const QString WIREGUARD_SECTION = QStringLiteral("wireguard");

class ConfigReader {
  public:
    ConfigReader(std::string path, IniDocument document)
        : path_(std::move(path)), document_(std::move(document)) {}

    // The value, or fallback when the key is absent; nullopt fallback makes the key required.
    std::string text(const QString& section, const QString& key, const std::optional<std::string>& fallback) {
        // Noted before the lookup, so a key is known even if the file leaves it out or its section
        // is missing.
        known_[section].insert(key);
        const IniSection* found = document_.section(section);
        const std::optional<QString> value = found ? found->value(key) : std::nullopt;
        // A key with a blank value is treated like an absent one: it takes the fallback, or fails
        // if the key is required.
        if (!value || value->trimmed().isEmpty()) {
            if (!fallback) {
                fail(section, key, "fehlt");
            }
            return *fallback;
        }
        return value->trimmed().toStdString();
    }

    // The fallback is turned into text and parsed again, so a default has to pass the same range
    // check as a value from the file. Both bounds are inclusive.
    int number(const QString& section, const QString& key, int fallback, int lowest, int highest) {
        const std::string value = text(section, key, std::to_string(fallback));
        const std::optional<int> parsed = parse_ini_int(QString::fromStdString(value));
        if (!parsed || *parsed < lowest || *parsed > highest) {
            fail(section, key,
                 "ist ungültig: erwartet wird eine ganze Zahl von " + std::to_string(lowest) + " bis " +
                     std::to_string(highest) + ", gefunden \"" + value + "\"");
        }
        return *parsed;
    }

    // Does not return, so callers may go on to use the value they have just checked without an
    // else branch.
    [[noreturn]] void fail(const QString& section, const QString& key, const std::string& problem) const {
        throw std::runtime_error(path_ + ": Der Wert " + key.toStdString() + " im Abschnitt [" +
                                 section.toStdString() + "] " + problem + ".");
    }

    // A misspelt key would otherwise be ignored and its default used without a word.
    void refuse_unknown_keys() const {
        for (const IniSection& section : document_.sections) {
            const auto known = known_.find(section.name);
            if (known == known_.end()) {
                throw std::runtime_error(path_ + ": Unbekannter Abschnitt [" + section.name.toStdString() +
                                         "] (möglich: [gateway], [wireguard], [edge]).");
            }
            for (const auto& [key, value] : section.entries) {
                if (!known->second.contains(key)) {
                    throw std::runtime_error(path_ + ": Unbekannter Schlüssel " + key.toStdString() +
                                             " im Abschnitt [" + section.name.toStdString() + "].");
                }
            }
        }
    }

  private:
    std::string path_;
    IniDocument document_;
    // Section name to the keys that text() was asked for; this serves as the list of permitted
    // entries.
    std::map<QString, std::set<QString>> known_;
};

ListenAddress listen_address(ConfigReader& reader, const QString& key, const std::string& fallback) {
    const std::string value = reader.text(GATEWAY_SECTION, key, fallback);
    const std::size_t colon = value.rfind(':');
    const std::optional<int> port = colon == std::string::npos
                                        ? std::nullopt
                                        : parse_ini_int(QString::fromStdString(value.substr(colon + 1)));
    if (colon == std::string::npos || !parse_ipv4(value.substr(0, colon)) || !port || *port < 1 ||
        *port > 65535) {
        reader.fail(
            GATEWAY_SECTION, key,
            "ist ungültig: erwartet wird IPv4-Adresse:Port, zum Beispiel 127.0.0.1:8080, gefunden \"" +
                value + "\"");
    }
    return {value.substr(0, colon), *port};
}

bool is_domain_name(const std::string& name) {
    static const QRegularExpression pattern(QStringLiteral(
        "^(?=.{1,253}$)([a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?\\.)+[a-z]([a-z0-9-]{0,61}[a-z0-9])?$"));
    return pattern.match(QString::fromStdString(name)).hasMatch();
}

IniDocument read_document(const std::string& path) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("Die Konfigurationsdatei " + path +
                                 " konnte nicht gelesen werden: " + file.errorString().toStdString());
    }
    std::optional<IniDocument> document = parse_ini(file.readAll(), IniKeyCase::Insensitive);
    if (!document) {
        throw std::runtime_error(
            "Die Konfigurationsdatei " + path +
            " ist keine gültige INI-Datei (doppelter Abschnitt oder Schlüssel, eine Zeile "
            "ohne \"schlüssel = wert\" oder kein UTF-8).");
    }
    // The explicit move is needed because *document is not a plain local variable; returning it
    // without the move would copy the whole document.
    return std::move(*document);
}

}  // namespace

GatewayConfig load_gateway_config(const std::string& path) {
    ConfigReader reader(path, read_document(path));
    GatewayConfig config;

    const std::string subnet = reader.text(GATEWAY_SECTION, QStringLiteral("overlay_subnet"), std::nullopt);
    const std::optional<Ipv4Cidr> overlay = parse_ipv4_cidr(subnet);
    if (!overlay || overlay->address != overlay->net.base || overlay->net.prefix < 8 ||
        overlay->net.prefix > 30) {
        reader.fail(GATEWAY_SECTION, QStringLiteral("overlay_subnet"),
                    "ist ungültig: erwartet wird ein IPv4-Netz mit Präfix /8 bis /30 ohne Host-Bits, zum "
                    "Beispiel 10.66.0.0/24, gefunden \"" +
                        subnet + "\"");
    }
    config.overlay = overlay->net;

    config.public_endpoint = reader.text(GATEWAY_SECTION, QStringLiteral("public_endpoint"), std::nullopt);
    // The agents write it into their tunnel file, which takes only its plain form.
    if (!is_plain_tunnel_value(TunnelValue::Endpoint, QString::fromStdString(config.public_endpoint))) {
        reader.fail(GATEWAY_SECTION, QStringLiteral("public_endpoint"),
                    "ist ungültig: erwartet wird Host:Port, zum Beispiel vpn.example.org:51820, gefunden \"" +
                        config.public_endpoint + "\"");
    }
    config.public_domain = reader.text(GATEWAY_SECTION, QStringLiteral("public_domain"), std::nullopt);
    if (!is_domain_name(config.public_domain)) {
        reader.fail(GATEWAY_SECTION, QStringLiteral("public_domain"),
                    "ist ungültig: erwartet wird ein Domainname in Kleinbuchstaben, zum Beispiel "
                    "example.org, gefunden \"" +
                        config.public_domain + "\"");
    }
    // The fallback is the value the member already has, so this default is kept in the settings
    // type and not repeated here. The database path is derived from this directory as well.
    config.hub.state_dir = reader.text(GATEWAY_SECTION, QStringLiteral("state_dir"), config.hub.state_dir);
    config.heartbeat_interval_s = reader.number(GATEWAY_SECTION, QStringLiteral("heartbeat_interval"),
                                                config.heartbeat_interval_s, 10, 86400);
    // 0 is allowed and means in WireGuard that no keepalive packets are sent.
    config.persistent_keepalive_s = reader.number(GATEWAY_SECTION, QStringLiteral("persistent_keepalive"),
                                                  config.persistent_keepalive_s, 0, 65535);

    config.hub.interface_name =
        reader.text(WIREGUARD_SECTION, QStringLiteral("interface"), config.hub.interface_name);
    // Linux limits interface names to 15 bytes.
    if (!is_interface_name(config.hub.interface_name)) {
        reader.fail(WIREGUARD_SECTION, QStringLiteral("interface"),
                    "ist ungültig: erwartet werden 1 bis 15 Buchstaben, Ziffern oder _=+.-, gefunden \"" +
                        config.hub.interface_name + "\"");
    }
    const std::string first_host =
        ipv4_text(config.overlay.base + 1) + "/" + std::to_string(config.overlay.prefix);
    config.hub.address_cidr = reader.text(WIREGUARD_SECTION, QStringLiteral("address"), first_host);
    const std::optional<Ipv4Cidr> own = parse_ipv4_cidr(config.hub.address_cidr);
    if (!own || own->net.base != config.overlay.base || own->net.prefix != config.overlay.prefix ||
        own->address == config.overlay.base || own->address == config.overlay.broadcast()) {
        reader.fail(WIREGUARD_SECTION, QStringLiteral("address"),
                    "ist ungültig: erwartet wird eine Host-Adresse im Overlay-Netz " + config.overlay.text() +
                        " mit dessen Präfix, zum Beispiel " + first_host + ", gefunden \"" +
                        config.hub.address_cidr + "\"");
    }
    // Set before the listen addresses are read, since the default of proxy_api_listen is built
    // from it.
    config.gateway_address = own->address;
    config.hub.listen_port =
        reader.number(WIREGUARD_SECTION, QStringLiteral("listen_port"), config.hub.listen_port, 1, 65535);

    // By default bound to loopback, so it is reachable from this host only until the file says
    // otherwise.
    config.controller_listen = listen_address(reader, QStringLiteral("controller_listen"), "127.0.0.1:8080");
    config.proxy_api_listen =
        listen_address(reader, QStringLiteral("proxy_api_listen"),
                       ipv4_text(config.gateway_address) + ":" + std::to_string(PROXY_API_DEFAULT_PORT));

    // [edge]: the public web server (edge/edge_settings.h).
    {
        const QString edge = QStringLiteral("edge");
        const std::string tls = reader.text(edge, QStringLiteral("tls"), "acme");
        // The comparison is exact, so "ACME" is refused. Once this check has passed, the last
        // branch of the selection below can only mean "off".
        if (tls != "acme" && tls != "internal" && tls != "off") {
            reader.fail(edge, QStringLiteral("tls"),
                        "ist ungültig: erwartet wird acme, internal oder off, gefunden \"" + tls + "\"");
        }
        config.edge.tls = tls == "acme"       ? EdgeTls::Acme
                          : tls == "internal" ? EdgeTls::Internal
                                              : EdgeTls::Off;
        config.edge.acme_email = reader.text(edge, QStringLiteral("acme_email"), "");
        static const QRegularExpression email_pattern(QStringLiteral("^[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+$"));
        // The address is optional: an empty one skips the pattern, which only checks the rough
        // form of name, "@" and host.
        if (!config.edge.acme_email.empty() &&
            !email_pattern.match(QString::fromStdString(config.edge.acme_email)).hasMatch()) {
            reader.fail(edge, QStringLiteral("acme_email"),
                        "ist ungültig: erwartet wird eine E-Mail-Adresse, gefunden \"" +
                            config.edge.acme_email + "\"");
        }
        config.edge.caddy_program = reader.text(edge, QStringLiteral("caddy"), config.edge.caddy_program);
        config.edge.http_port =
            reader.number(edge, QStringLiteral("http_port"), config.edge.http_port, 1, 65535);
        config.edge.https_port =
            reader.number(edge, QStringLiteral("https_port"), config.edge.https_port, 1, 65535);
        config.edge.ask_port =
            reader.number(edge, QStringLiteral("ask_port"), config.edge.ask_port, 1, 65535);
        // The upper bound is 1048576.
        config.edge.max_body_mb =
            reader.number(edge, QStringLiteral("max_body_mb"), config.edge.max_body_mb, 1, 1024 * 1024);
        config.edge.response_timeout_s =
            reader.number(edge, QStringLiteral("response_timeout"), config.edge.response_timeout_s, 1, 86400);
        config.edge.dial_timeout_s =
            reader.number(edge, QStringLiteral("dial_timeout"), config.edge.dial_timeout_s, 1, 60);
    }
    // Has to stay behind every read above. A new setting must be read before this line, or files
    // that contain it are refused.
    reader.refuse_unknown_keys();
    return config;
}
