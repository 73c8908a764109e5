// One prepared SQLite statement, finalised when it goes out of scope.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string_view>

#include "src/base/block.h"

namespace backup {

class Statement {
  public:
    Statement(sqlite3* db, std::string_view sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool prepared() const { return stmt_ != nullptr; }

    // Parameters count from 1. Text is bound with its exact byte length.
    bool bind_text(int index, std::string_view text);
    bool bind_int(int index, int64_t value);
    bool bind_id(int index, const Id& id);

    // SQLITE_ROW, SQLITE_DONE or an error code.
    int step();
    // Steps once and tells whether the statement ran to its end.
    bool run() { return step() == SQLITE_DONE; }

    // Columns count from 0. Views stay valid until the next step.
    std::string_view text(int column);
    int64_t integer(int column);
    Id id(int column);

  private:
    sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace backup
