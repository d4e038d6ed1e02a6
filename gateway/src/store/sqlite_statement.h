#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>

// One prepared statement with its parameters bound in order; finalised with the object. Failures throw
// std::runtime_error with SQLite's own description in a German sentence.
class SqliteStatement {
  public:
    SqliteStatement(sqlite3* db, const char* sql);
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    SqliteStatement& bind(const std::string& value);
    SqliteStatement& bind(std::int64_t value);
    SqliteStatement& bind(int value) { return bind(static_cast<std::int64_t>(value)); }
    SqliteStatement& bind(bool value) { return bind(static_cast<std::int64_t>(value ? 1 : 0)); }
    SqliteStatement& bind_blob(const std::string& bytes);

    // True while a row is there to read.
    bool step();
    // Runs a statement that gives no rows.
    void run();
    // Rows changed by the last run.
    int changes() const { return sqlite3_changes(db_); }

    std::string text(int column) const;
    std::string blob(int column) const;
    std::int64_t number(int column) const { return sqlite3_column_int64(statement_, column); }

  private:
    sqlite3* db_;
    sqlite3_stmt* statement_ = nullptr;
    int next_parameter_ = 1;
};

// Runs SQL without parameters (several statements allowed).
void sqlite_exec(sqlite3* db, const std::string& sql);

// The German sentence for a failed step: "Die Gateway-Datenbank meldet einen Fehler ({what}): {sqlite's}".
[[noreturn]] void throw_sqlite_error(sqlite3* db, const std::string& what);
