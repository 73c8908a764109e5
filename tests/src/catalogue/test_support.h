// Helpers of the catalogue tests: the codec fixtures, fixture copies,
// whole-file bytes and one-value queries.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "src/catalogue/page_cipher.h"
#include "tests/src/temp_dir.h"

namespace backup::test {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// The key of the fixtures: bytes 00 01 .. 1f.
inline CatalogueKey fixture_key() {
    CatalogueKey key;
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i);
    return key;
}

inline CatalogueKey other_key() {
    CatalogueKey key = fixture_key();
    key[31] ^= 1;
    return key;
}

// The shared fixture folder, given by the build; its absence is a failure.
inline fs::path fixture_dir() {
    const char* dir = std::getenv("STOWBOX_CATALOGUE_FIXTURES");
    return dir != nullptr ? fs::path(dir) : fs::path();
}

// Empty when there is no such file.
inline Bytes read_bytes(const fs::path& path) {
    if (!fs::is_regular_file(path)) return {};
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_bytes(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// Copies fixture files into a temporary folder (the originals are read-only
// and shared); the copies are writable.
inline void copy_fixture(const std::string& name, const TempDir& dir, const std::string& as = "") {
    const fs::path target = dir.file(as.empty() ? name : as);
    fs::copy_file(fixture_dir() / name, target, fs::copy_options::overwrite_existing);
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
}

// The first column of the first row as text ("" without a row); fails the
// test when the statement does not run.
inline std::string query(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK)
        << sql << ": " << sqlite3_errmsg(db);
    std::string value;
    const int rc = sqlite3_step(st);
    EXPECT_TRUE(rc == SQLITE_ROW || rc == SQLITE_DONE) << sql << ": " << sqlite3_errmsg(db);
    if (rc == SQLITE_ROW && sqlite3_column_text(st, 0) != nullptr) {
        value = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    }
    sqlite3_finalize(st);
    return value;
}

inline void exec(sqlite3* db, const std::string& sql) {
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << sql << ": " << (error ? error : "");
    sqlite3_free(error);
}

// Base class of tests that use the fixtures: fails when they are missing.
class CodecFixtures : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(fs::is_regular_file(fixture_dir() / "key.hex"))
            << "codec fixtures not found at '" << fixture_dir() << "' (STOWBOX_CATALOGUE_FIXTURES)";
    }
};

}  // namespace backup::test
