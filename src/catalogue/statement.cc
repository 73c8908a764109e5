/*
 * Wraps one prepared statement. A failed prepare leaves stmt_ null; then binds return false and
 * step returns SQLITE_MISUSE. Column readers call SQLite directly and are meant for after a step
 * returning SQLITE_ROW.
 */
#include "src/catalogue/statement.h"

#include <algorithm>
#include <cstring>

namespace backup {

Statement::Statement(sqlite3* db, std::string_view sql) {
    // The length is passed, so the view needs no terminating zero; only the first statement in sql
    // is compiled.
    if (db == nullptr || sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_,
                                            nullptr) != SQLITE_OK) {
        // Finalizes whatever prepare left behind; finalizing null does nothing.
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
    }
}

Statement::~Statement() {
    sqlite3_finalize(stmt_);
}

bool Statement::bind_text(int index, std::string_view text) {
    // An empty view may carry no pointer, and a null pointer would bind NULL.
    const char* bytes = text.data() != nullptr ? text.data() : "";
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view may end right after the bind.
    return stmt_ != nullptr && sqlite3_bind_text(stmt_, index, bytes, static_cast<int>(text.size()),
                                                 SQLITE_TRANSIENT) == SQLITE_OK;
}

bool Statement::bind_int(int index, int64_t value) {
    return stmt_ != nullptr && sqlite3_bind_int64(stmt_, index, value) == SQLITE_OK;
}

bool Statement::bind_id(int index, const Id& id) {
    return stmt_ != nullptr &&
           sqlite3_bind_blob(stmt_, index, id.data(), static_cast<int>(id.kBytes),
                             SQLITE_TRANSIENT) == SQLITE_OK;
}

int Statement::step() {
    return stmt_ != nullptr ? sqlite3_step(stmt_) : SQLITE_MISUSE;
}

std::string_view Statement::text(int column) {
    // The size is asked for after the text, as SQLite requires; the view lasts only until the next
    // step, reset or finalize.
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    const int size = sqlite3_column_bytes(stmt_, column);
    return bytes != nullptr ? std::string_view(bytes, static_cast<size_t>(size))
                            : std::string_view();
}

int64_t Statement::integer(int column) {
    return sqlite3_column_int64(stmt_, column);
}

Id Statement::id(int column) {
    const void* bytes = sqlite3_column_blob(stmt_, column);
    const size_t size = static_cast<size_t>(sqlite3_column_bytes(stmt_, column));
    Id id;  // a shorter blob leaves the rest zero; a longer one is cut
    if (bytes != nullptr) std::memcpy(id.data(), bytes, std::min(size, id.kBytes));
    return id;
}

}  // namespace backup
