/*
 * Splits an argument list into words and options, checks that they fit together, loads the
 * configuration and then either runs the service until a signal arrives or carries out one command
 * on the SQLite store. The shape of the command and a token ID are checked before the
 * configuration file is read, while the option values of token add are checked only once the store
 * is open. Failures travel up as exceptions: UsageError is answered with the usage line and the
 * reason, a std::exception with its message in one line, and both end in exit code 2. Listings go
 * to out, errors and notices about the service to err.
 */
#include "cli/gateway_cli.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>

#include "auth/agent_token.h"
#include "auth/token_scope.h"
#include "cli/operator_listings.h"
#include "store/sqlite_gateway_store.h"

namespace {

const char* const USAGE =
    "Aufruf: veltrane-gateway [--config PFAD] {serve|status|agents|routes|token add|token list|"
    "token revoke ID|agent remove ID}";

const char* const HELP =
    "\n\nVeltrane-Gateway: Controller-API, Proxy-API und WireGuard-Hub für die Anwendungsserver.\n\n"
    "Befehle:\n"
    "  serve                Den Dienst starten (läuft bis SIGTERM oder SIGINT)\n"
    "  status               Konfiguration und Zahl der Agenten, Routen und Tokens anzeigen\n"
    "  agents               Die Agenten mit Overlay-Adresse und Status anzeigen (online: Heartbeat\n"
    "                       innerhalb von drei Intervallen)\n"
    "  routes               Die veröffentlichten Subdomains anzeigen\n"
    "  token add            Ein Agent-Token anlegen; es wird einmal ausgegeben, gespeichert wird nur\n"
    "                       sein Hash. Optionen: --label TEXT, --agents MUSTER (Vorgabe: *),\n"
    "                       --subdomains MUSTER (Vorgabe: *); Muster: durch Kommas getrennt, * für\n"
    "                       beliebige Zeichen, z. B. appserver-kunde1-*\n"
    "  token list           Die Tokens anzeigen (ohne ihren Text)\n"
    "  token revoke ID      Ein Token widerrufen und seine Agenten mit ihren Routen entfernen\n"
    "  agent remove ID      Einen Agenten mit seinen Routen entfernen\n\n"
    "Optionen:\n"
    "  -h, --help           Diese Hilfe anzeigen und beenden\n"
    "  --config PFAD        Konfigurationsdatei (Vorgabe: /etc/veltrane-gateway/gateway.ini)\n\n"
    "Exit-Code 0 bei Erfolg, sonst 2; ein Fehler steht als eine Zeile in der Fehlerausgabe.\n";

// Not derived from std::exception, so it needs a handler of its own in run_gateway_cli, which
// prints USAGE before the message.
struct UsageError {
    std::string message;
};

struct Command {
    std::string config_path = DEFAULT_GATEWAY_CONFIG;
    std::vector<std::string> words;              // the command and its positional arguments
    std::map<std::string, std::string> options;  // token add's options, by name without dashes
    bool help = false;
};

// Options take their value from the next argument or after "=".
Command parse(const std::vector<std::string>& arguments) {
    Command command;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Help wins over everything after it and over the words already collected, so "token -h"
        // prints the help. An option refused earlier in the list has already thrown by then, and
        // in "--label -h" the "-h" is taken as the label.
        if (argument == "-h" || argument == "--help") {
            command.help = true;
            return command;
        }
        // Anything that does not start with "--" and go on after it counts as a word. "-x" and a
        // bare "--" therefore land here and are refused later as an unknown command or a surplus
        // argument.
        if (argument.size() < 3 || argument.compare(0, 2, "--") != 0) {
            command.words.push_back(argument);
            continue;
        }
        // The first "=" separates name and value, so the value may contain more of them: in
        // "--config=/a=b" it is at index 8, the name is the 6 characters from index 2, "config",
        // and the value is "/a=b".
        const std::size_t equals = argument.find('=');
        const std::string name =
            argument.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
        const bool known = name == "config" || name == "label" || name == "agents" || name == "subdomains";
        if (!known) {
            throw UsageError{"unbekannte Option: --" + name};
        }
        std::string value;
        if (equals != std::string::npos) {
            value = argument.substr(equals + 1);
        } else if (i + 1 < arguments.size()) {
            // The next argument is taken whatever it looks like, even if it starts with dashes.
            // Advancing i keeps it from being parsed a second time.
            value = arguments[++i];
        } else {
            throw UsageError{"die Option --" + name + " erwartet einen Wert"};
        }
        if (name == "config") {
            command.config_path = value;
        } else {
            // A repeated option overwrites the earlier value. --config never gets into this map,
            // which is why refuse_options lets it pass with every command.
            command.options[name] = value;
        }
    }
    return command;
}

std::int64_t seconds_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The words must not be empty: the message for a missing argument reads words[0]. run_command has
// refused an empty list before it calls this.
void expect_words(const Command& command, std::size_t count) {
    if (command.words.size() > count) {
        throw UsageError{"unerwartetes Argument: " + command.words[count]};
    }
    if (command.words.size() < count) {
        throw UsageError{"dem Befehl " + command.words[0] +
                         (command.words.size() > 1 ? " " + command.words[1] : "") + " fehlt ein Argument"};
    }
}

// Names one option only, the alphabetically first, since the map is sorted by name.
void refuse_options(const Command& command) {
    if (!command.options.empty()) {
        throw UsageError{"die Option --" + command.options.begin()->first + " gehört zu token add"};
    }
}

std::int64_t token_id_argument(const std::string& text) {
    // At most 18 digits keep the value below the 64-bit limit, which has 19, so stoll cannot
    // overflow. The digit test also refuses signs and blanks, which stoll would accept.
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) {
        throw UsageError{"die Token-ID muss eine Zahl sein, wie token list sie zeigt: " + text};
    }
    return std::stoll(text);
}

int serve(const GatewayConfig& config, const HubFactory& make_hub, std::ostream& err) {
    // The signals go to sigwait below, not to whichever thread the service starts.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    // Must come before the service is constructed, as new threads inherit the mask of the thread
    // that creates them. A signal that arrives during startup stays pending, and sigwait then
    // returns at once.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // A client that hangs up while its answer is written must cost that answer only, not the process.
    signal(SIGPIPE, SIG_IGN);
    {
        // The enclosing block sets the lifetime of the service: its destructor runs after the
        // signal has been reported and before the exit code is returned. An exception from the
        // constructor goes on to run_gateway_cli.
        const GatewayService service(config, make_hub);
        err << "veltrane-gateway: Dienst läuft" << std::endl;
        int received = 0;
        sigwait(&signals, &received);
        err << "veltrane-gateway: Signal " << received << " erhalten, Dienst wird beendet" << std::endl;
    }
    return 0;
}

int add_token(SqliteGatewayStore& store, const Command& command, std::ostream& out, std::ostream& err) {
    TokenRecord token;
    // Tells a missing option from an empty one. Without --agents the pattern is "*", which admits
    // every name; "--agents=" gives an empty list, which is well-formed but admits nothing.
    const auto option = [&](const char* name, const std::string& fallback) {
        const auto found = command.options.find(name);
        return found == command.options.end() ? fallback : found->second;
    };
    token.label = option("label", "");
    token.agent_pattern = option("agents", "*");
    token.subdomain_pattern = option("subdomains", "*");
    for (const auto& [name, patterns] :
         {std::pair{"--agents", token.agent_pattern}, std::pair{"--subdomains", token.subdomain_pattern}}) {
        const std::string problem = scope_problem(patterns);
        if (!problem.empty()) {
            throw UsageError{std::string(name) + ": " + problem};
        }
    }
    // printable returns its input unchanged only if nothing had to be replaced or cut, so
    // comparing the two checks length and control characters at once.
    if (printable(token.label, 200) != token.label) {
        throw UsageError{
            "--label: Die Bezeichnung darf höchstens 200 Bytes lang sein und keine Steuerzeichen "
            "enthalten."};
    }
    // Created only after all checks have passed, so a refused call leaves no token behind. The
    // record gets the hash alone; the secret lives in this variable until it is printed.
    const std::string secret = generate_agent_token();
    token.hash = agent_token_hash(secret);
    token.created = seconds_now();
    const std::int64_t id = store.add_token(token);
    // Printed only after the store has taken the record, so a failed insert shows no secret. The
    // token stands alone on out and the explanation goes to err, which lets a script capture the
    // token by itself.
    out << secret << std::endl;
    err << "Token " << id << " angelegt (Agent-IDs: " << token.agent_pattern
        << ", Subdomains: " << token.subdomain_pattern
        << "). Es wird nur jetzt angezeigt; gespeichert ist nur sein Hash." << std::endl;
    return 0;
}

// Finishes a line the caller has begun. The note about the peers is left out when no agent was
// removed.
void tell_removed(std::ostream& out, const RemovedAgents& removed) {
    out << removed.agents.size() << " Agenten und " << removed.routes << " Routen entfernt";
    if (!removed.agents.empty()) {
        out << "; der laufende Dienst trägt ihre WireGuard-Peers innerhalb von "
            << GatewayService::FOLLOW_INTERVAL.count() << " Sekunden aus";
    }
    out << "." << std::endl;
}

int run_command(const Command& command, std::ostream& out, std::ostream& err, const HubFactory& make_hub) {
    if (command.words.empty()) {
        throw UsageError{"es fehlt ein Befehl"};
    }
    const std::string& verb = command.words[0];
    const std::string sub = command.words.size() > 1 ? command.words[1] : "";
    static const std::vector<std::string> verbs = {"serve", "status", "agents", "routes", "token", "agent"};
    if (std::find(verbs.begin(), verbs.end(), verb) == verbs.end()) {
        throw UsageError{"unbekannter Befehl: " + verb};
    }
    // Together with the check for agent below, this leaves only known subcommands, on which the
    // last branches of the dispatch rely.
    if (verb == "token" && sub != "add" && sub != "list" && sub != "revoke") {
        throw UsageError{"token erwartet add, list oder revoke" + (sub.empty() ? "" : ", nicht " + sub)};
    }
    if (verb == "agent" && sub != "remove") {
        throw UsageError{"agent erwartet remove" + (sub.empty() ? "" : ", nicht " + sub)};
    }
    if (!(verb == "token" && sub == "add")) {
        refuse_options(command);
    }
    const bool takes_id = (verb == "token" && sub == "revoke") || verb == "agent";
    // The count includes the verb itself: "status" is 1 word, "token list" 2, "token revoke 7" and
    // "agent remove ID" 3.
    expect_words(command, verb == "token" || verb == "agent" ? (takes_id ? 3 : 2) : 1);
    // Parsed here so that a malformed ID is reported as a usage error before the configuration and
    // the database are touched.
    const std::int64_t token_id =
        verb == "token" && sub == "revoke" ? token_id_argument(command.words[2]) : 0;

    const GatewayConfig config = load_gateway_config(command.config_path);
    if (verb == "serve") {
        // Returns before the store below is opened; that one serves the short commands only.
        return serve(config, make_hub, err);
    }
    SqliteGatewayStore store(config.database_path(), {config.overlay, config.gateway_address});
    if (verb == "status") {
        print_status(out, config, command.config_path, store.agents(), store.routes(), store.tokens(),
                     seconds_now());
    } else if (verb == "agents") {
        print_agents(out, store.agents(), config.heartbeat_interval_s, seconds_now());
    } else if (verb == "routes") {
        print_routes(out, store.routes(), store.agents(), config.public_domain);
    } else if (sub == "add") {
        // From here on the verb is token or agent, so looking at the subcommand is enough. "agent
        // remove" matches none of the three names and reaches the final else.
        return add_token(store, command, out, err);
    } else if (sub == "list") {
        print_tokens(out, store.tokens(), store.agents());
    } else if (sub == "revoke") {
        const std::optional<RemovedAgents> removed = store.revoke_token(token_id);
        if (!removed) {
            // The command was well-formed and only its target does not exist, so this is no
            // UsageError and the usage line is not printed.
            throw std::runtime_error("Es gibt kein Token mit der ID " + command.words[2] + ".");
        }
        out << "Token " << token_id << " widerrufen: ";
        tell_removed(out, *removed);
    } else {
        const std::optional<RemovedAgents> removed = store.remove_agent(command.words[2]);
        if (!removed) {
            throw std::runtime_error("Es gibt keinen Agenten mit der ID " + printable(command.words[2], 64) +
                                     ".");
        }
        out << "Agent " << command.words[2] << " entfernt: ";
        tell_removed(out, *removed);
    }
    return 0;
}

// A failure in one line, as a script reads stderr line by line.
std::string one_line(const std::string& message) {
    // Each line break character becomes one blank, so "\r\n" turns into two and the length stays
    // the same.
    std::string line = message;
    for (char& c : line) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    return line;
}

}  // namespace

int run_gateway_cli(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
                    const HubFactory& make_hub) {
    try {
        const Command command = parse(arguments);
        // Decided before the words are looked at, so help needs neither a valid command nor a
        // readable configuration.
        if (command.help) {
            out << USAGE << HELP << std::flush;
            return 0;
        }
        return run_command(command, out, err, make_hub);
    } catch (const UsageError& error) {
        err << USAGE << "\nFehler: " << error.message << std::endl;
        return 2;
    } catch (const std::exception& failure) {
        err << "Fehler: " << one_line(failure.what()) << std::endl;
        return 2;
    }
}
