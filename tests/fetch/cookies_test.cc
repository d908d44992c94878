// Cookie sources (cookies.txt, Firefox's cookies.sqlite, the default profile),
// the program's jar, and the network form of international host names.

#include "pipeline/cookies.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pipeline/idna.h"
#include "tests/fetch/fetch_fixture.h"

namespace trelliq::pipeline {
namespace {

using testing::ReadBytes;
using testing::ScratchDir;
using testing::WriteBytes;

using Lines = std::vector<std::string>;

// Lines come back as written, minus their CRLF or LF ending. "#HttpOnly_" marks a cookie and not a
// comment, and an expiry of 0 or an empty value is no reason to drop a line. Comments, blank lines
// and lines without tabs are skipped without failing the read.
TEST(CookieSourceTest, NetscapeFile) {
  ScratchDir dir;
  const std::string path = dir.File("cookies.txt");
  WriteBytes(path,
             "# Netscape HTTP Cookie File\r\n"
             "# a comment\r\n"
             "\r\n"
             ".example.com\tTRUE\t/\tFALSE\t2000000000\tsid\tabc\r\n"
             "#HttpOnly_shop.example.com\tFALSE\t/cart\tTRUE\t2000000000\ttoken\txyz\n"
             "host.example\tFALSE\t/\tFALSE\t0\tempty\t\n"
             "broken line without tabs\n");
  Lines lines;
  ASSERT_TRUE(ReadCookieSource(path, lines).ok());
  EXPECT_EQ(lines, (Lines{".example.com\tTRUE\t/\tFALSE\t2000000000\tsid\tabc",
                          "#HttpOnly_shop.example.com\tFALSE\t/cart\tTRUE\t2000000000\ttoken\txyz",
                          "host.example\tFALSE\t/\tFALSE\t0\tempty\t"}));
}

// Each source fails in its own way: text without a cookie line, a broken database, a database
// without the cookie table, no file, and a folder. The marker sits in the contents, so finding it
// in a message means that the message quotes the file.
TEST(CookieSourceTest, UnreadableSourcesSayWhichFileAndNeverShowContents) {
  ScratchDir dir;
  const std::string garbage = dir.File("garbage.txt");
  WriteBytes(garbage, "this is not a cookie file secretvalue123\nnor is this secretvalue123\n");
  const std::string damaged = dir.File("damaged.sqlite");
  // The explicit length of 16 keeps the NUL that ends the SQLite header; without it the string
  // would stop before that byte.
  WriteBytes(damaged,
             std::string("SQLite format 3\0", 16) + std::string(4000, '\x5a') + "secretvalue123");
  const std::string other_db = dir.File("other.sqlite");
  {
    sqlite3* db = nullptr;
    sqlite3_open(other_db.c_str(), &db);
    // Here the marker is a column name, so an error that quotes the schema would show it as well.
    sqlite3_exec(db, "CREATE TABLE t(secretvalue123 TEXT)", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  const std::string missing = dir.File("missing.txt");
  for (const std::string& path : {garbage, damaged, other_db, missing, dir.path()}) {
    Lines lines;
    Status status = ReadCookieSource(path, lines);
    EXPECT_FALSE(status.ok()) << path;
    EXPECT_NE(status.message().find(path), std::string::npos) << status.message();
    EXPECT_EQ(status.message().find("secretvalue123"), std::string::npos) << status.message();
    EXPECT_TRUE(lines.empty()) << path;
  }
}

// Plays the running browser: its connection stays open, with any transaction it has begun, until
// the object is destroyed.
class FirefoxDatabase {
 public:
  explicit FirefoxDatabase(const std::string& path) {
    sqlite3_open(path.c_str(), &db_);
    // In WAL mode committed rows can stay in the separate log file, so reading the main file alone
    // could miss them.
    Exec("PRAGMA journal_mode=WAL");
    Exec(
        "CREATE TABLE moz_cookies (id INTEGER PRIMARY KEY, originAttributes TEXT NOT NULL "
        "DEFAULT '', name TEXT, value TEXT, host TEXT, path TEXT, expiry INTEGER, lastAccessed "
        "INTEGER, creationTime INTEGER, isSecure INTEGER, isHttpOnly INTEGER)");
  }
  ~FirefoxDatabase() { sqlite3_close(db_); }
  // ASSERT_EQ needs a function returning void. A failure ends only this call, not the test or
  // constructor that made it, though the test is still marked as failed.
  void Exec(const std::string& sql) {
    ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  }

 private:
  sqlite3* db_ = nullptr;
};

// Two of the four committed rows survive. A leading dot in the host becomes the TRUE of the second
// field, and the expiry 2000000000000, in milliseconds, becomes 2000000000 seconds. The row with
// container attributes is left out, and so is the one whose value holds a line break, which would
// split its line in two.
TEST(CookieSourceTest, FirefoxDatabaseReadFromACopyWhileTheBrowserHoldsIt) {
  ScratchDir dir;
  const std::string path = dir.File("cookies.sqlite");
  FirefoxDatabase browser(path);
  browser.Exec(
      "INSERT INTO moz_cookies (originAttributes, name, value, host, path, expiry, isSecure, "
      "isHttpOnly) VALUES "
      "('', 'sid', 'abc', '.example.com', '/', 2000000000, 0, 0),"
      "('', 'token', 'xyz', 'shop.example.com', '/cart', 2000000000000, 1, 1),"
      "('^userContextId=2', 'work', 'other', '.example.com', '/', 2000000000, 0, 0),"
      "('', 'bad', 'a\nb', 'example.com', '/', 2000000000, 0, 0)");
  // The rows are still in the write-ahead log, and the browser is in the
  // middle of a write of its own.
  browser.Exec("BEGIN EXCLUSIVE");
  // This row is never committed, so a reader must not see it.
  browser.Exec(
      "INSERT INTO moz_cookies (name, value, host, path, expiry) VALUES ('late', 'x', 'a.b', '/', "
      "1)");

  Lines lines;
  Status status = ReadCookieSource(path, lines);
  ASSERT_TRUE(status.ok()) << status.message();
  EXPECT_EQ(lines,
            (Lines{".example.com\tTRUE\t/\tFALSE\t2000000000\tsid\tabc",
                   "#HttpOnly_shop.example.com\tFALSE\t/cart\tTRUE\t2000000000\ttoken\txyz"}));
  // Ends the open transaction before the destructor closes the connection.
  browser.Exec("ROLLBACK");
}

TEST(CookieSourceTest, DefaultFirefoxProfile) {
  struct Case {
    const char* what;
    std::string profiles_ini;  // with PROFILE standing for the profile folder's name
    bool cookies_present;
    bool expect_found;
  };
  // In the first case no profile is marked and there are two of them, so only the Install section
  // can decide; the fourth case shows that without it such a pair gives no answer. In the second
  // the mark is on the later section, so taking the first profile would be wrong.
  const Case cases[] = {
      {"the install's default",
       "[Install4F96D1932A9F858E]\nDefault=Profiles/PROFILE\nLocked=1\n\n"
       "[Profile1]\nName=other\nIsRelative=1\nPath=Profiles/zzz.other\n\n"
       "[Profile0]\nName=default-release\nIsRelative=1\nPath=Profiles/PROFILE\n",
       true, true},
      {"the profile marked Default=1",
       "[General]\nStartWithLastProfile=1\n\n[Profile0]\nName=a\nIsRelative=1\nPath=Profiles/"
       "zzz.a\n\n"
       "[Profile1]\nName=b\nIsRelative=1\nPath=Profiles/PROFILE\nDefault=1\n",
       true, true},
      {"a single profile without a mark",
       "[Profile0]\nName=only\nIsRelative=1\nPath=Profiles/PROFILE\n", true, true},
      {"two profiles, none marked", "[Profile0]\nPath=Profiles/a\n\n[Profile1]\nPath=Profiles/b\n",
       true, false},
      {"a default profile without cookies yet",
       "[Profile0]\nName=only\nIsRelative=1\nPath=Profiles/PROFILE\nDefault=1\n", false, false},
      {"no profiles.ini", "", true, false},
  };
  for (const Case& c : cases) {
    ScratchDir home;
    const std::string root = home.File(".mozilla/firefox");
    const std::string profile = root + "/Profiles/abc123.default-release";
    std::filesystem::create_directories(profile);
    // An empty file will do, since only the path is looked up here and no cookie is read.
    if (c.cookies_present) WriteBytes(profile + "/cookies.sqlite", "");
    if (!c.profiles_ini.empty()) {
      std::string text = c.profiles_ini;
      // Searching from the start each time still ends, because the inserted name does not contain
      // "PROFILE". The search is case-sensitive, so "[Profile0]" and "Profiles/" are left alone; 7
      // is the length of the placeholder.
      for (std::size_t at; (at = text.find("PROFILE")) != std::string::npos;) {
        text.replace(at, 7, "abc123.default-release");
      }
      WriteBytes(root + "/profiles.ini", text);
    }
    std::string found = DefaultFirefoxCookies(home.path());
    if (c.expect_found) {
      // Compared as paths, so a doubled slash makes no difference.
      EXPECT_EQ(std::filesystem::path(found), std::filesystem::path(profile + "/cookies.sqlite"))
          << c.what;
    } else {
      EXPECT_EQ(found, "") << c.what;
    }
  }
}

// With IsRelative=0 the path is used as it stands and not joined to the Firefox folder; the
// cookies lie in a separate scratch folder to prove it.
TEST(CookieSourceTest, AbsoluteProfilePath) {
  ScratchDir home;
  ScratchDir elsewhere;
  std::filesystem::create_directories(home.File(".mozilla/firefox"));
  WriteBytes(elsewhere.File("cookies.sqlite"), "");
  WriteBytes(home.File(".mozilla/firefox/profiles.ini"),
             "[Profile0]\nName=x\nIsRelative=0\nPath=" + elsewhere.path() + "\nDefault=1\n");
  EXPECT_EQ(DefaultFirefoxCookies(home.path()), elsewhere.File("cookies.sqlite"));
}

TEST(CookieJarTest, RoundTripPrivateAndAtomic) {
  ScratchDir dir;
  const std::string jar = dir.File("data/trelliq/cookies.txt");
  // A jar that does not exist yet reads as an empty one, unlike a missing cookie source, which is
  // an error.
  Lines missing;
  EXPECT_TRUE(ReadCookieJar(jar, missing).ok());
  EXPECT_TRUE(missing.empty());

  mode_t old_mask = umask(0);  // a lax umask must not make the jar readable by others
  const Lines lines = {"127.0.0.2\tFALSE\t/\tFALSE\t2000000000\tsid\tabc",
                       "#HttpOnly_.example.com\tTRUE\t/\tTRUE\t2000000000\tt\tv"};
  Status written = WriteCookieJar(jar, lines);
  // The umask belongs to the whole process, so it is restored before any ASSERT can leave the test
  // and pass the lax one on to later tests.
  umask(old_mask);
  ASSERT_TRUE(written.ok()) << written.message();
  struct stat info {};
  ASSERT_EQ(stat(jar.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  Lines read;
  ASSERT_TRUE(ReadCookieJar(jar, read).ok());
  EXPECT_EQ(read, lines);
  // No temporary file is left beside it.
  EXPECT_EQ(testing::FilesUnder(dir.File("data/trelliq")), (std::vector<std::string>{jar}));

  // A jar that cannot be written leaves the old one whole.
  const std::string blocked = dir.File("file-not-folder");
  // A plain file stands where the jar's folder would have to be, so the write cannot succeed. The
  // message has to name the jar without showing the cookie value "abc".
  WriteBytes(blocked, "x");
  Status failed = WriteCookieJar(blocked + "/cookies.txt", lines);
  EXPECT_FALSE(failed.ok());
  EXPECT_NE(failed.message().find("cookies.txt"), std::string::npos);
  EXPECT_EQ(failed.message().find("abc"), std::string::npos);
  std::filesystem::create_directories(dir.File("ro"));
  const std::string into_folder = dir.File("ro");  // a folder where the jar should be
  EXPECT_FALSE(WriteCookieJar(into_folder, lines).ok());
  EXPECT_TRUE(std::filesystem::is_directory(into_folder));
}

// Whole lines are compared with the browser's. `browser` is dropped as an exact match and
// `session` for its expiry of 0, while `updated` has the same name, host and path but a new value,
// so it counts as the program's own and is kept.
TEST(CookieJarTest, OnlyPersistentCookiesNotFromTheBrowserAreKept) {
  const std::string browser = ".example.com\tTRUE\t/\tFALSE\t2000000000\tsid\tfrom-browser";
  const std::string updated = ".example.com\tTRUE\t/\tFALSE\t2000000000\tsid\tfrom-server";
  const std::string session = "127.0.0.2\tFALSE\t/\tFALSE\t0\ts\tv";
  const std::string persistent = "127.0.0.2\tFALSE\t/\tFALSE\t2000000000\tp\tv";
  EXPECT_EQ(CookiesToKeep({browser, session, persistent}, {browser}), (Lines{persistent}));
  EXPECT_EQ(CookiesToKeep({updated, session}, {browser}), (Lines{updated}));
}

// Names with other letters are lowercased and encoded label by label, so both spellings of bücher
// give the same result. Each refused host contains a non-ASCII letter, since plain ASCII names
// skip these rules: an empty label, a hyphen at either end of a label, and a zero-width joiner
// between Latin letters.
TEST(IdnaTest, HostsInNetworkForm) {
  struct Case {
    const char* host;
    bool ok;
    const char* ascii;
  };
  const Case cases[] = {
      {"例子.测试", true, "xn--fsqu00a.xn--0zwm56d"},
      {"bücher.de", true, "xn--bcher-kva.de"},
      {"BÜCHER.de", true, "xn--bcher-kva.de"},
      {"中文.com.cn", true, "xn--fiq228c.com.cn"},
      // ASCII names go out as written, letter case and underscores included.
      {"Example.COM", true, "Example.COM"},
      {"under_score.example", true, "under_score.example"},
      {"127.0.0.2", true, "127.0.0.2"},
      // IDNA refuses these; the flags say so even where the call itself works.
      {"bücher..de", false, ""},
      {"-bücher.de", false, ""},
      {"bücher-.de", false, ""},
      {"a\u200Db.bücher.de", false, ""},
  };
  for (const Case& c : cases) {
    // Starts with old text to show that the output is replaced on success and emptied on refusal.
    std::string ascii = "stale";
    EXPECT_EQ(HostToAscii(c.host, ascii), c.ok) << c.host;
    EXPECT_EQ(ascii, c.ascii) << c.host;
  }
  std::string ascii;
  // The label has 71 characters before encoding, and the encoded form is longer still, so it
  // cannot fit the 63 bytes DNS allows.
  EXPECT_FALSE(HostToAscii("ü" + std::string(70, 'a') + ".de", ascii)) << "label over 63 bytes";
}

}  // namespace
}  // namespace trelliq::pipeline
