// A fresh copy of the template database in a temporary folder per test, and
// a plain SQLite connection for looking at or tampering with the file behind
// the store's back.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/url_helpers.h"
#include "store/store.h"
#include "store/url_record.h"

namespace trelliq::store::testing {

// The id is the hash of the URL, so two records made from one URL share an id. The reason is
// filled for a nonzero status code only, which lets a record with code 0 compare equal to a row
// read from a table without status columns.
inline UrlRecord MakeRecord(std::string_view url, int level, std::string_view timestamp = "",
                            std::uint32_t status_code = 0) {
  UrlRecord r{};
  r.id = HashUrl(url);
  r.level = static_cast<std::uint32_t>(level);
  r.status_code = status_code;
  r.url.Assign(url);
  r.timestamp.Assign(timestamp);
  r.referrer.Assign("http://127.0.0.2/from");
  r.title.Assign("linked from");
  r.charset.Assign("gb2312");
  r.extension.Assign(".html");
  r.updated.Assign("Tue, 02 Jan 2024 03:04:05 GMT");
  if (status_code != 0) r.reason.Assign("description");
  return r;
}

// A plain connection, closed on scope exit.
class RawDatabase {
 public:
  explicit RawDatabase(const std::filesystem::path& path) {
    sqlite3* raw = nullptr;
    // Without the create flag a missing file fails the expectation here instead of becoming a new
    // empty database.
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    db_.reset(raw);
    sqlite3_busy_timeout(raw, 5000);
  }
  sqlite3* get() const { return db_.get(); }

  // Runs SQL and fails the test when it fails.
  void Exec(const std::string& sql) {
    char* error = nullptr;
    const int rc = sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, &error);
    EXPECT_EQ(rc, SQLITE_OK) << sql << ": " << (error ? error : "");
    // The pointer is still null after a success, and sqlite3_free accepts null.
    sqlite3_free(error);
  }

  // The first column of the first row as an integer; -1 when there is none.
  std::int64_t Int(const std::string& sql) {
    sqlite3_stmt* raw = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_.get(), sql.c_str(), -1, &raw, nullptr), SQLITE_OK) << sql;
    // The guard finalizes the statement on the early return too; a statement left open could hold
    // a read transaction.
    std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> statement(raw, &sqlite3_finalize);
    if (sqlite3_step(raw) != SQLITE_ROW) return -1;
    return sqlite3_column_int64(raw, 0);
  }

  // The first column of the first row as text. "<no row>" and "<null>" keep a missing row and a
  // NULL apart from an empty string.
  std::string Text(const std::string& sql) {
    sqlite3_stmt* raw = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_.get(), sql.c_str(), -1, &raw, nullptr), SQLITE_OK) << sql;
    std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> statement(raw, &sqlite3_finalize);
    if (sqlite3_step(raw) != SQLITE_ROW) return "<no row>";
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(raw, 0));
    return text ? std::string(text, sqlite3_column_bytes(raw, 0)) : "<null>";
  }

 private:
  struct Closer {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
  };
  std::unique_ptr<sqlite3, Closer> db_;
};

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "trelliq-store-XXXXXX").string();
    // mkdtemp replaces the X's inside the string itself, so the pattern holds the real folder name
    // afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    db_path_ = dir_ / std::string(kDatabaseFileName);
    std::filesystem::copy_file(TRELLIQ_TEST_TEMPLATE, db_path_);
  }
  void TearDown() override {
    // The store lets go of the database before its folder is deleted.
    store_.CloseStore();
    std::error_code ignored;
    // Removing entries needs write and search rights on the folder, so the owner's rights are
    // added first. Errors are ignored, as this is cleanup.
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(dir_, ignored);
  }

  // A failed assertion here returns from this helper only; the calling test runs on with a store
  // that is not open.
  void Open(int max_depth = kMaxLevel) {
    const Status status = store_.OpenStore(db_path_.string(), max_depth);
    ASSERT_TRUE(status.ok()) << status.message();
  }

  std::filesystem::path dir_;
  std::filesystem::path db_path_;
  CrawlStore store_;
};

}  // namespace trelliq::store::testing
