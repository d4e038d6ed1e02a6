/*
 * Stores tokens, agents and routes through one SQLite connection. Each public method first takes
 * mutex_, then prepares its statements on db_ and turns rows into records by column position.
 * Changes that span several statements also open a Transaction, which is rolled back when the
 * method leaves before commit(). The private helpers take no lock and rely on their caller holding
 * it. Routes refer to agents and agents to tokens, so removals start with the routes.
 */
#include "store/sqlite_gateway_store.h"

#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "store/sqlite_schema.h"
#include "store/sqlite_statement.h"

namespace {

constexpr int BUSY_WAIT_MS = 10000;

// Rolls back unless committed, so a throw inside leaves nothing of the change.
class Transaction {
  public:
    // BEGIN IMMEDIATE takes SQLite's write lock before the first read, so another process cannot
    // change what a method has checked before it writes. If this throws, the object was never
    // constructed and no ROLLBACK is sent.
    explicit Transaction(sqlite3* db) : db_(db) { sqlite_exec(db_, "BEGIN IMMEDIATE"); }
    ~Transaction() {
        if (!done_) {
            // Calls SQLite directly and ignores the result, because sqlite_exec could throw, and a
            // throw from a destructor ends the program.
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        }
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    void commit() {
        sqlite_exec(db_, "COMMIT");
        done_ = true;
    }

  private:
    sqlite3* db_;
    bool done_ = false;
};

const char* const AGENT_COLUMNS =
    "SELECT id, public_key, overlay_ip, token_id, hostname, last_heartbeat, wg_running, last_error, version "
    "FROM agents";

AgentRecord read_agent(const SqliteStatement& row) {
    AgentRecord agent;
    agent.id = row.text(0);
    agent.public_key = row.text(1);
    agent.overlay_ip = row.text(2);
    agent.token_id = row.number(3);
    agent.hostname = row.text(4);
    agent.last_heartbeat = row.number(5);
    agent.wg_running = row.number(6) != 0;
    agent.last_error = row.text(7);
    agent.version = row.text(8);
    return agent;
}

RouteRecord read_route(const SqliteStatement& row) {
    return {row.text(0), row.text(1), row.text(2), static_cast<int>(row.number(3)), row.text(4)};
}

void make_state_folder(const std::filesystem::path& folder) {
    if (folder.empty() || std::filesystem::exists(folder)) {
        return;
    }
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        throw std::runtime_error("Der Ordner " + folder.string() +
                                 " konnte nicht angelegt werden: " + error.message());
    }
    chmod(folder.c_str(), S_IRWXU);
}

bool in_wal_mode(sqlite3* db) {
    SqliteStatement journal(db, "PRAGMA journal_mode=WAL");
    return journal.step() && journal.text(0) == "wal";
}

}  // namespace

SqliteGatewayStore::SqliteGatewayStore(const std::string& path, AddressPool pool) : pool_(pool) {
    make_state_folder(std::filesystem::path(path).parent_path());
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        const std::string reason = db_ ? sqlite3_errmsg(db_) : "kein Speicher";
        sqlite3_close(db_);
        throw std::runtime_error("Die Gateway-Datenbank " + path +
                                 " konnte nicht geöffnet werden: " + reason);
    }
    try {
        sqlite3_busy_timeout(db_, BUSY_WAIT_MS);
        // WAL lets the operator's commands read while the service writes; FULL syncs the log at every
        // commit, so what was answered ok survives a kill and a power cut.
        if (!in_wal_mode(db_)) {
            throw std::runtime_error("Die Gateway-Datenbank " + path +
                                     " kann nicht im WAL-Modus geöffnet werden (Dateisystem ohne gemeinsamen "
                                     "Speicher?).");
        }
        // Both settings hold for this connection only, so they are made at each open. foreign_keys
        // has no effect inside a transaction and therefore comes before the migration.
        sqlite_exec(db_, "PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON");
        migrate_gateway_schema(db_, path);
    } catch (...) {
        sqlite3_close(db_);
        throw;
    }
}

SqliteGatewayStore::~SqliteGatewayStore() {
    sqlite3_close(db_);
}

// The id and revoked fields of the given record are ignored: SQLite assigns the id, and a new
// token starts unrevoked. A hash that is already stored breaks the UNIQUE rule and throws.
std::int64_t SqliteGatewayStore::add_token(const TokenRecord& token) {
    const std::lock_guard lock(mutex_);
    SqliteStatement insert(
        db_,
        "INSERT INTO tokens (hash, label, agent_pattern, subdomain_pattern, created, revoked) "
        "VALUES (?, ?, ?, ?, ?, 0)");
    insert.bind_blob(token.hash)
        .bind(token.label)
        .bind(token.agent_pattern)
        .bind(token.subdomain_pattern)
        .bind(token.created);
    insert.run();
    // tokens.id is an INTEGER PRIMARY KEY and thus the rowid. The lock is still held, so no other
    // thread's insert can come between.
    return sqlite3_last_insert_rowid(db_);
}

std::vector<TokenRecord> SqliteGatewayStore::tokens() {
    const std::lock_guard lock(mutex_);
    SqliteStatement query(
        db_,
        "SELECT id, hash, label, agent_pattern, subdomain_pattern, created, revoked FROM tokens ORDER BY id");
    std::vector<TokenRecord> found;
    while (query.step()) {
        found.push_back({query.number(0), query.blob(1), query.text(2), query.text(3), query.text(4),
                         query.number(5), query.number(6) != 0});
    }
    return found;
}

// Must run under the lock and inside a Transaction. The column name is pasted into the SQL, so it
// must be one fixed in the code; only the value is bound. The agents are read before they are
// deleted, so the result still describes them.
template <typename Value>
RemovedAgents SqliteGatewayStore::remove_agents_of(const char* column, const Value& value) {
    RemovedAgents removed;
    {
        SqliteStatement query(db_, (std::string(AGENT_COLUMNS) + " WHERE " + column + " = ?").c_str());
        query.bind(value);
        while (query.step()) {
            removed.agents.push_back(read_agent(query));
        }
    }
    for (const AgentRecord& agent : removed.agents) {
        // Routes are deleted explicitly although the schema cascades, because sqlite3_changes does
        // not count rows removed by a cascade. Their number has to be read before the next DELETE
        // overwrites it.
        SqliteStatement routes(db_, "DELETE FROM routes WHERE agent_id = ?");
        routes.bind(agent.id).run();
        removed.routes += routes.changes();
        SqliteStatement remove(db_, "DELETE FROM agents WHERE id = ?");
        remove.bind(agent.id).run();
    }
    return removed;
}

std::optional<RemovedAgents> SqliteGatewayStore::revoke_token(std::int64_t token_id) {
    const std::lock_guard lock(mutex_);
    Transaction transaction(db_);
    SqliteStatement mark(db_, "UPDATE tokens SET revoked = 1 WHERE id = ?");
    mark.bind(token_id).run();
    // SQLite counts matched rows even when the value stays the same. An already revoked token thus
    // gives 1 and returns a result, possibly with no agents; an unknown id gives 0 and nullopt.
    if (mark.changes() == 0) {
        return std::nullopt;
    }
    RemovedAgents removed = remove_agents_of("token_id", token_id);
    transaction.commit();
    return removed;
}

std::string SqliteGatewayStore::free_address() {
    std::set<std::uint32_t> held;
    SqliteStatement query(db_, "SELECT overlay_ip FROM agents");
    while (query.step()) {
        if (const std::optional<std::uint32_t> address = parse_ipv4(query.text(0))) {
            held.insert(*address);
        }
    }
    for (std::uint32_t candidate = pool_.overlay.base + 1; candidate < pool_.overlay.broadcast();
         ++candidate) {
        if (candidate != pool_.gateway_address && !held.contains(candidate)) {
            return ipv4_text(candidate);
        }
    }
    throw StoreConflict("Im Overlay-Netz " + pool_.overlay.text() + " ist keine Adresse mehr frei.");
}

// Registers a new agent or renews a known one. A known agent keeps its overlay address, token and
// heartbeat data; its key and hostname are replaced. The refusals are thrown before the first
// write.
AgentRecord SqliteGatewayStore::register_agent(const std::string& agent_id, const std::string& public_key,
                                               std::int64_t token_id, const std::string& hostname) {
    const std::lock_guard lock(mutex_);
    Transaction transaction(db_);
    {
        SqliteStatement token(db_, "SELECT revoked FROM tokens WHERE id = ?");
        token.bind(token_id);
        if (!token.step() || token.number(0) != 0) {
            throw TokenNotAdmitted("Das Token ist widerrufen.");
        }
    }
    {
        // The agent's own row is excluded, so registering again with the same key passes. Without
        // this check, a key held by another agent would surface as the general error of the UNIQUE
        // column instead of StoreConflict.
        SqliteStatement key_holder(db_, "SELECT id FROM agents WHERE public_key = ? AND id <> ?");
        key_holder.bind(public_key).bind(agent_id);
        if (key_holder.step()) {
            throw StoreConflict("Dieser öffentliche Schlüssel gehört bereits zu einem anderen Agenten.");
        }
    }
    std::optional<AgentRecord> existing = agent_where("id", agent_id);
    if (existing && existing->token_id != token_id) {
        throw TokenNotAdmitted("Der Agent ist mit einem anderen Token registriert.");
    }
    if (existing) {
        SqliteStatement update(db_, "UPDATE agents SET public_key = ?, hostname = ? WHERE id = ?");
        update.bind(public_key).bind(hostname).bind(agent_id).run();
    } else {
        SqliteStatement insert(db_,
                               "INSERT INTO agents (id, public_key, overlay_ip, token_id, hostname) "
                               "VALUES (?, ?, ?, ?, ?)");
        insert.bind(agent_id).bind(public_key).bind(free_address()).bind(token_id).bind(hostname).run();
    }
    AgentRecord stored = *agent_where("id", agent_id);
    transaction.commit();
    return stored;
}

bool SqliteGatewayStore::record_heartbeat(const HeartbeatRecord& heartbeat) {
    const std::lock_guard lock(mutex_);
    SqliteStatement update(
        db_,
        "UPDATE agents SET last_heartbeat = ?, wg_running = ?, last_error = ?, version = ? "
        "WHERE id = ?");
    update.bind(heartbeat.at)
        .bind(heartbeat.wg_running)
        .bind(heartbeat.last_error)
        .bind(heartbeat.version)
        .bind(heartbeat.agent_id);
    update.run();
    return update.changes() > 0;
}

// Takes no lock, since its callers already hold mutex_ and a std::mutex must not be locked twice
// by one thread. The columns used, id and overlay_ip, are unique, so one step is enough.
std::optional<AgentRecord> SqliteGatewayStore::agent_where(const char* column, const std::string& value) {
    SqliteStatement query(db_, (std::string(AGENT_COLUMNS) + " WHERE " + column + " = ?").c_str());
    query.bind(value);
    if (!query.step()) {
        return std::nullopt;
    }
    return read_agent(query);
}

std::optional<AgentRecord> SqliteGatewayStore::agent(const std::string& agent_id) {
    const std::lock_guard lock(mutex_);
    return agent_where("id", agent_id);
}

// Compares the stored text, so the address must be spelled as ipv4_text wrote it.
std::optional<AgentRecord> SqliteGatewayStore::agent_at(const std::string& overlay_ip) {
    const std::lock_guard lock(mutex_);
    return agent_where("overlay_ip", overlay_ip);
}

std::vector<AgentRecord> SqliteGatewayStore::agents() {
    const std::lock_guard lock(mutex_);
    SqliteStatement query(db_, (std::string(AGENT_COLUMNS) + " ORDER BY id").c_str());
    std::vector<AgentRecord> found;
    while (query.step()) {
        found.push_back(read_agent(query));
    }
    return found;
}

std::optional<RemovedAgents> SqliteGatewayStore::remove_agent(const std::string& agent_id) {
    const std::lock_guard lock(mutex_);
    Transaction transaction(db_);
    RemovedAgents removed = remove_agents_of("id", agent_id);
    transaction.commit();
    if (removed.agents.empty()) {
        return std::nullopt;
    }
    return removed;
}

void SqliteGatewayStore::put_route(const RouteRecord& route) {
    const std::lock_guard lock(mutex_);
    Transaction transaction(db_);
    {
        SqliteStatement holder(db_, "SELECT agent_id FROM routes WHERE subdomain = ?");
        holder.bind(route.subdomain);
        if (holder.step() && holder.text(0) != route.agent_id) {
            throw StoreConflict("Die Subdomain " + route.subdomain +
                                " gehört bereits einem anderen Agenten.");
        }
    }
    // Up to two old rows give way. If an agent has x for instance 1 and y for instance 2, putting
    // x for instance 2 deletes both and stores x for instance 2 alone. A row left behind would
    // break the primary key or the UNIQUE pair.
    SqliteStatement replaced(
        db_, "DELETE FROM routes WHERE subdomain = ? OR (agent_id = ? AND instance_name = ?)");
    replaced.bind(route.subdomain).bind(route.agent_id).bind(route.instance_name).run();
    SqliteStatement insert(
        db_,
        "INSERT INTO routes (subdomain, agent_id, instance_name, target_port, backend_proto) "
        "VALUES (?, ?, ?, ?, ?)");
    insert.bind(route.subdomain)
        .bind(route.agent_id)
        .bind(route.instance_name)
        .bind(route.target_port)
        .bind(route.backend_proto);
    // An agent_id that is not registered violates the foreign key here; the throw rolls back the
    // DELETE too, so the old routes stay.
    insert.run();
    transaction.commit();
}

bool SqliteGatewayStore::remove_route(const std::string& agent_id, const std::string& instance_name) {
    const std::lock_guard lock(mutex_);
    SqliteStatement remove(db_, "DELETE FROM routes WHERE agent_id = ? AND instance_name = ?");
    remove.bind(agent_id).bind(instance_name).run();
    return remove.changes() > 0;
}

std::optional<RouteRecord> SqliteGatewayStore::route(const std::string& subdomain) {
    const std::lock_guard lock(mutex_);
    SqliteStatement query(db_,
                          "SELECT subdomain, agent_id, instance_name, target_port, backend_proto FROM routes "
                          "WHERE subdomain = ?");
    query.bind(subdomain);
    if (!query.step()) {
        return std::nullopt;
    }
    return read_route(query);
}

std::vector<RouteRecord> SqliteGatewayStore::routes() {
    const std::lock_guard lock(mutex_);
    SqliteStatement query(db_,
                          "SELECT subdomain, agent_id, instance_name, target_port, backend_proto FROM routes "
                          "ORDER BY subdomain");
    std::vector<RouteRecord> found;
    while (query.step()) {
        found.push_back(read_route(query));
    }
    return found;
}
