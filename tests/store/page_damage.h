// Damages a task database under the connections that have it open: every
// page of the named tables and indexes is overwritten with zeros in the file,
// so that a read of them fails as a read of a damaged disk would, and
// Restore puts the pages back. The WAL is folded into the file first, and a
// small commit after each change (the file's user_version rewritten) makes
// every other connection drop its cached pages.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace trelliq::store::testing {

class PageDamage {
 public:
  PageDamage(const std::string& database_path, const std::vector<std::string>& btrees)
      : path_(database_path) {
    Connection db(path_);
    std::vector<std::int64_t> pages;
    int busy = -1;
    db.Step("PRAGMA wal_checkpoint(TRUNCATE)",
            [&](sqlite3_stmt* s) { busy = sqlite3_column_int(s, 0); });
    EXPECT_EQ(busy, 0) << "a reader kept the WAL from being folded back";
    db.Step("PRAGMA page_size", [&](sqlite3_stmt* s) { page_size_ = sqlite3_column_int(s, 0); });
    for (const std::string& name : btrees) {
      db.Step("SELECT pageno FROM dbstat WHERE name = '" + name + "'",
              [&](sqlite3_stmt* s) { pages.push_back(sqlite3_column_int64(s, 0)); });
    }
    EXPECT_FALSE(pages.empty());
    const int fd = open(path_.c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    const std::string zeros(static_cast<std::size_t>(page_size_), '\0');
    for (std::int64_t page : pages) {
      std::string saved(zeros.size(), '\0');
      const off_t at = static_cast<off_t>(page - 1) * page_size_;
      EXPECT_EQ(pread(fd, saved.data(), saved.size(), at), static_cast<ssize_t>(saved.size()));
      EXPECT_EQ(pwrite(fd, zeros.data(), zeros.size(), at), static_cast<ssize_t>(zeros.size()));
      saved_.emplace_back(at, std::move(saved));
    }
    close(fd);
    db.Touch();
  }
  ~PageDamage() { Restore(); }
  PageDamage(const PageDamage&) = delete;
  PageDamage& operator=(const PageDamage&) = delete;

  void Restore() {
    if (saved_.empty()) return;
    const int fd = open(path_.c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    for (const auto& [at, bytes] : saved_) {
      EXPECT_EQ(pwrite(fd, bytes.data(), bytes.size(), at), static_cast<ssize_t>(bytes.size()));
    }
    close(fd);
    saved_.clear();
    Connection(path_).Touch();
  }

 private:
  class Connection {
   public:
    explicit Connection(const std::string& path) {
      EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
      sqlite3_busy_timeout(db_, 5000);
    }
    ~Connection() { sqlite3_close_v2(db_); }
    template <typename Row>
    int Step(const std::string& sql, Row&& row) {
      sqlite3_stmt* statement = nullptr;
      EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr), SQLITE_OK)
          << sql << ": " << sqlite3_errmsg(db_);
      int rc;
      while ((rc = sqlite3_step(statement)) == SQLITE_ROW) row(statement);
      sqlite3_finalize(statement);
      return rc;
    }
    // A commit that touches only the file header, so that every connection
    // reads its pages from the file again.
    void Touch() {
      int version = 0;
      Step("PRAGMA user_version", [&](sqlite3_stmt* s) { version = sqlite3_column_int(s, 0); });
      const std::string sql = "PRAGMA user_version = " + std::to_string(version);
      EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
          << sqlite3_errmsg(db_);
    }

   private:
    sqlite3* db_ = nullptr;
  };

  std::string path_;
  int page_size_ = 4096;
  std::vector<std::pair<off_t, std::string>> saved_;
};

}  // namespace trelliq::store::testing
