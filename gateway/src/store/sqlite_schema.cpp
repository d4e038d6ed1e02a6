/*
 * Creates and upgrades the tables of the gateway database. migrate_gateway_schema runs one
 * transaction per pass: it reads the version, runs the next step and records the new number, until
 * the version equals the number of steps. schema_version gains a row per step, and its highest
 * number is the current version.
 */
#include "store/sqlite_schema.h"

#include <stdexcept>

#include "store/sqlite_statement.h"

// A step's position in the list is the version it starts from, so the order counts: a database at
// version 1 runs steps[1], which creates routes.
const std::vector<std::string>& gateway_schema_steps() {
    static const std::vector<std::string> steps = {
        // 1: tokens and the agents registered with them.
        "CREATE TABLE tokens ("
        "  id INTEGER PRIMARY KEY,"
        "  hash BLOB NOT NULL UNIQUE,"
        "  label TEXT NOT NULL,"
        "  agent_pattern TEXT NOT NULL,"
        "  subdomain_pattern TEXT NOT NULL,"
        "  created INTEGER NOT NULL,"
        "  revoked INTEGER NOT NULL DEFAULT 0);"
        "CREATE TABLE agents ("
        "  id TEXT PRIMARY KEY,"
        "  public_key TEXT NOT NULL UNIQUE,"
        "  overlay_ip TEXT NOT NULL UNIQUE,"
        "  token_id INTEGER NOT NULL REFERENCES tokens(id),"
        "  hostname TEXT NOT NULL DEFAULT '',"
        "  last_heartbeat INTEGER NOT NULL DEFAULT 0,"
        "  wg_running INTEGER NOT NULL DEFAULT 0,"
        "  last_error TEXT NOT NULL DEFAULT '',"
        "  version TEXT NOT NULL DEFAULT '');",
        // 2: the published routes; one subdomain per route, one route per agent and instance.
        "CREATE TABLE routes ("
        "  subdomain TEXT PRIMARY KEY,"
        "  agent_id TEXT NOT NULL REFERENCES agents(id) ON DELETE CASCADE,"
        "  instance_name TEXT NOT NULL,"
        "  target_port INTEGER NOT NULL,"
        "  backend_proto TEXT NOT NULL,"
        "  UNIQUE (agent_id, instance_name));",
    };
    return steps;
}

int gateway_schema_version(sqlite3* db) {
    SqliteStatement query(db, "SELECT MAX(version) FROM schema_version");
    // On an empty table MAX still gives one row, holding NULL, which SQLite reads as the integer
    // 0.
    return query.step() ? static_cast<int>(query.number(0)) : 0;
}

void migrate_gateway_schema(sqlite3* db, const std::string& path) {
    const std::vector<std::string>& steps = gateway_schema_steps();
    sqlite_exec(db, "CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)");
    // With two steps, an empty database takes three passes: version 0 creates tokens and agents,
    // version 1 creates routes, and the third pass finds 2 and returns.
    for (;;) {
        // The version is read inside the write transaction: a second process that starts at the same
        // moment waits for it and then finds the step done.
        sqlite_exec(db, "BEGIN IMMEDIATE");
        try {
            const int version = gateway_schema_version(db);
            if (version > static_cast<int>(steps.size())) {
                throw std::runtime_error("Die Gateway-Datenbank " + path + " hat die Schema-Version " +
                                         std::to_string(version) + ", dieses Programm kennt nur bis " +
                                         std::to_string(steps.size()) +
                                         ". Bitte die neuere Version von veltrane-gateway verwenden.");
            }
            if (version == static_cast<int>(steps.size())) {
                sqlite_exec(db, "COMMIT");
                return;
            }
            // Uses sqlite_exec because a step may hold several statements, while a SqliteStatement
            // compiles just the first. Tables and version number commit together, so an
            // interruption in between leaves the old version intact.
            sqlite_exec(db, steps[static_cast<std::size_t>(version)]);
            SqliteStatement record(db, "INSERT INTO schema_version (version) VALUES (?)");
            record.bind(version + 1).run();
            sqlite_exec(db, "COMMIT");
        } catch (...) {
            sqlite_exec(db, "ROLLBACK");
            throw;
        }
    }
}
