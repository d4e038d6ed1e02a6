#pragma once

#include <sqlite3.h>

#include <string>
#include <vector>

// The schema as a list of steps: step n takes a database from version n to n + 1. A step once released
// never changes; a new version appends a step.
const std::vector<std::string>& gateway_schema_steps();

// Brings the database to the newest version, each step in its own transaction with its version number.
// A database newer than this program is refused with a German message, nothing changed.
void migrate_gateway_schema(sqlite3* db, const std::string& path);

// The version a database is at (0: empty); its schema_version table must exist.
int gateway_schema_version(sqlite3* db);
