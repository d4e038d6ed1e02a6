/*
 * Wraps SQLite's C calls so that failed statements become exceptions and prepared statements are
 * released by scope. A statement is prepared in the constructor, filled by chained bind calls,
 * advanced by step or run, and read by column after step has returned true. There is no reset, so
 * an object serves one execution.
 */
#include "store/sqlite_statement.h"

#include <stdexcept>

void throw_sqlite_error(sqlite3* db, const std::string& what) {
    throw std::runtime_error("Die Gateway-Datenbank meldet einen Fehler (" + what +
                             "): " + sqlite3_errmsg(db));
}

SqliteStatement::SqliteStatement(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr) != SQLITE_OK) {
        throw_sqlite_error(db, "Anweisung vorbereiten");
    }
}

SqliteStatement::~SqliteStatement() {
    sqlite3_finalize(statement_);
}

// SQLite counts parameters from 1, and each bind call takes the next one. SQLITE_TRANSIENT makes
// SQLite copy the bytes, so a temporary such as the result of free_address() may be passed.
SqliteStatement& SqliteStatement::bind(const std::string& value) {
    sqlite3_bind_text(statement_, next_parameter_++, value.data(), static_cast<int>(value.size()),
                      SQLITE_TRANSIENT);
    return *this;
}

SqliteStatement& SqliteStatement::bind(std::int64_t value) {
    sqlite3_bind_int64(statement_, next_parameter_++, value);
    return *this;
}

SqliteStatement& SqliteStatement::bind_blob(const std::string& bytes) {
    sqlite3_bind_blob(statement_, next_parameter_++, bytes.data(), static_cast<int>(bytes.size()),
                      SQLITE_TRANSIENT);
    return *this;
}

bool SqliteStatement::step() {
    const int result = sqlite3_step(statement_);
    if (result == SQLITE_ROW) {
        return true;
    }
    if (result == SQLITE_DONE) {
        return false;
    }
    // Also reached when another process holds the lock beyond the busy timeout.
    throw_sqlite_error(db_, "Anweisung ausführen");
}

void SqliteStatement::run() {
    while (step()) {
    }
}

std::string SqliteStatement::text(int column) const {
    const auto* value = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    // The length is asked after the text call, as that call may convert the value and change its
    // size. NULL becomes an empty string.
    return value ? std::string(value, static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)))
                 : std::string();
}

std::string SqliteStatement::blob(int column) const {
    const auto* value = static_cast<const char*>(sqlite3_column_blob(statement_, column));
    return value ? std::string(value, static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)))
                 : std::string();
}

void sqlite_exec(sqlite3* db, const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        // Copied first, because the next line frees SQLite's buffer before the throw uses the
        // message.
        const std::string message = error ? error : sqlite3_errmsg(db);
        sqlite3_free(error);
        throw std::runtime_error("Die Gateway-Datenbank meldet einen Fehler: " + message);
    }
}
