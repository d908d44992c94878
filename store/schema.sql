-- The crawl store of one task. The template database "_dbt" is built from
-- this file; every new task starts from a byte-for-byte copy of it.
--
-- The record tables keep the column order of UrlRecord, because rows are read
-- and written positionally. Numbers are stored as 32-bit values: "code" holds
-- the status code as a signed 32-bit integer, so that the pipeline's negative
-- outcome codes come back as the same unsigned value.
PRAGMA page_size = 4096;
PRAGMA user_version = 2;

BEGIN;

CREATE TABLE Queue (
  id INTEGER NOT NULL,
  level INTEGER NOT NULL,
  updated TEXT NOT NULL DEFAULT '',
  tms TEXT NOT NULL DEFAULT '',
  ext TEXT NOT NULL DEFAULT '',
  charset TEXT NOT NULL DEFAULT '',
  url TEXT NOT NULL DEFAULT '',
  referrer TEXT NOT NULL DEFAULT '',
  title TEXT NOT NULL DEFAULT ''
);

CREATE TABLE Page (
  id INTEGER NOT NULL,
  code INTEGER NOT NULL DEFAULT 0,
  level INTEGER NOT NULL,
  updated TEXT NOT NULL DEFAULT '',
  tms TEXT NOT NULL DEFAULT '',
  ext TEXT NOT NULL DEFAULT '',
  reason TEXT NOT NULL DEFAULT '',
  charset TEXT NOT NULL DEFAULT '',
  url TEXT NOT NULL DEFAULT '',
  referrer TEXT NOT NULL DEFAULT '',
  title TEXT NOT NULL DEFAULT ''
);

CREATE TABLE Filtered (
  id INTEGER NOT NULL,
  level INTEGER NOT NULL,
  updated TEXT NOT NULL DEFAULT '',
  tms TEXT NOT NULL DEFAULT '',
  ext TEXT NOT NULL DEFAULT '',
  charset TEXT NOT NULL DEFAULT '',
  url TEXT NOT NULL DEFAULT '',
  referrer TEXT NOT NULL DEFAULT '',
  title TEXT NOT NULL DEFAULT ''
);

CREATE TABLE Failed (
  id INTEGER NOT NULL,
  code INTEGER NOT NULL DEFAULT 0,
  level INTEGER NOT NULL,
  updated TEXT NOT NULL DEFAULT '',
  tms TEXT NOT NULL DEFAULT '',
  ext TEXT NOT NULL DEFAULT '',
  reason TEXT NOT NULL DEFAULT '',
  charset TEXT NOT NULL DEFAULT '',
  url TEXT NOT NULL DEFAULT '',
  referrer TEXT NOT NULL DEFAULT '',
  title TEXT NOT NULL DEFAULT ''
);

CREATE TABLE Deleted (
  id INTEGER NOT NULL,
  level INTEGER NOT NULL,
  updated TEXT NOT NULL DEFAULT '',
  tms TEXT NOT NULL DEFAULT '',
  ext TEXT NOT NULL DEFAULT '',
  charset TEXT NOT NULL DEFAULT '',
  url TEXT NOT NULL DEFAULT '',
  referrer TEXT NOT NULL DEFAULT '',
  title TEXT NOT NULL DEFAULT ''
);

-- Every URL ever queued: its id and its fingerprint, a second 64-bit hash of
-- the URL. The fingerprint tells a known URL; the id is the URL's HashUrl, or
-- the next free id when another URL held that one. A row without a
-- fingerprint comes from a database of the first layout (user_version 1)
-- and stands for any URL whose HashUrl is its id.
CREATE TABLE His (id INTEGER PRIMARY KEY, fingerprint INTEGER);
CREATE UNIQUE INDEX His_fingerprint ON His (fingerprint);

-- The journal: rows taken out of Queue whose outcome is not stored yet. A
-- task opened after a crash moves them back into Queue.
CREATE TABLE Taken (
  id INTEGER NOT NULL,
  level INTEGER NOT NULL,
  updated TEXT NOT NULL DEFAULT '',
  tms TEXT NOT NULL DEFAULT '',
  ext TEXT NOT NULL DEFAULT '',
  charset TEXT NOT NULL DEFAULT '',
  url TEXT NOT NULL DEFAULT '',
  referrer TEXT NOT NULL DEFAULT '',
  title TEXT NOT NULL DEFAULT ''
);
CREATE INDEX Taken_id ON Taken (id);

-- Rows per record table (tbl: 0 Queue, 1 Page, 2 Filtered, 3 Failed,
-- 4 Deleted) and level, kept by the triggers below, so that the statistics
-- read a count in constant time however large the tables grow.
CREATE TABLE RowCounts (
  tbl INTEGER NOT NULL,
  level INTEGER NOT NULL,
  n INTEGER NOT NULL,
  PRIMARY KEY (tbl, level)
) WITHOUT ROWID;
WITH RECURSIVE t(tbl) AS (SELECT 0 UNION ALL SELECT tbl + 1 FROM t WHERE tbl < 4),
               l(level) AS (SELECT 0 UNION ALL SELECT level + 1 FROM l WHERE level < 5)
INSERT INTO RowCounts (tbl, level, n) SELECT tbl, level, 0 FROM t, l;

-- Queue: the engine takes rows of one level in table order; the data views
-- sort by time, URL and extension and move rows by id.
CREATE INDEX Queue_level ON Queue (level);
CREATE INDEX Queue_id ON Queue (id);
CREATE INDEX Queue_tms ON Queue (tms);
CREATE INDEX Queue_url ON Queue (url);
CREATE INDEX Queue_ext ON Queue (ext);

CREATE INDEX Page_id ON Page (id);
CREATE INDEX Page_tms ON Page (tms);
CREATE INDEX Page_url ON Page (url);
CREATE INDEX Page_ext ON Page (ext);
CREATE INDEX Page_code ON Page (code);

CREATE INDEX Filtered_id ON Filtered (id);
CREATE INDEX Filtered_tms ON Filtered (tms);
CREATE INDEX Filtered_url ON Filtered (url);
CREATE INDEX Filtered_ext ON Filtered (ext);

CREATE INDEX Failed_id ON Failed (id);
CREATE INDEX Failed_tms ON Failed (tms);
CREATE INDEX Failed_url ON Failed (url);
CREATE INDEX Failed_ext ON Failed (ext);
CREATE INDEX Failed_code ON Failed (code);

CREATE INDEX Deleted_id ON Deleted (id);
CREATE INDEX Deleted_tms ON Deleted (tms);
CREATE INDEX Deleted_url ON Deleted (url);
CREATE INDEX Deleted_ext ON Deleted (ext);

CREATE TRIGGER Queue_counted AFTER INSERT ON Queue BEGIN
  INSERT INTO RowCounts (tbl, level, n) VALUES (0, NEW.level, 1)
    ON CONFLICT (tbl, level) DO UPDATE SET n = n + 1;
END;
CREATE TRIGGER Queue_uncounted AFTER DELETE ON Queue BEGIN
  UPDATE RowCounts SET n = n - 1 WHERE tbl = 0 AND level = OLD.level;
END;
CREATE TRIGGER Queue_recounted AFTER UPDATE OF level ON Queue BEGIN
  UPDATE RowCounts SET n = n - 1 WHERE tbl = 0 AND level = OLD.level;
  INSERT INTO RowCounts (tbl, level, n) VALUES (0, NEW.level, 1)
    ON CONFLICT (tbl, level) DO UPDATE SET n = n + 1;
END;

CREATE TRIGGER Page_counted AFTER INSERT ON Page BEGIN
  INSERT INTO RowCounts (tbl, level, n) VALUES (1, NEW.level, 1)
    ON CONFLICT (tbl, level) DO UPDATE SET n = n + 1;
END;
CREATE TRIGGER Page_uncounted AFTER DELETE ON Page BEGIN
  UPDATE RowCounts SET n = n - 1 WHERE tbl = 1 AND level = OLD.level;
END;
CREATE TRIGGER Page_recounted AFTER UPDATE OF level ON Page BEGIN
  UPDATE RowCounts SET n = n - 1 WHERE tbl = 1 AND level = OLD.level;
  INSERT INTO RowCounts (tbl, level, n) VALUES (1, NEW.level, 1)
    ON CONFLICT (tbl, level) DO UPDATE SET n = n + 1;
END;

CREATE TRIGGER Filtered_counted AFTER INSERT ON Filtered BEGIN
  INSERT INTO RowCounts (tbl, level, n) VALUES (2, NEW.level, 1)
    ON CONFLICT (tbl, level) DO UPDATE SET n = n + 1;
END;
CREATE TRIGGER Filtered_uncounted AFTER DELETE ON Filtered BEGIN
  UPDATE RowCounts SET n = n - 1 WHERE tbl = 2 AND level = OLD.level;
END;
CREATE TRIGGER Filtered_recounted AFTER UPDATE OF level ON Filtered BEGIN
  UPDATE RowCounts SET n = n - 1 WHERE tbl = 2 AND level = OLD.level;
  INSERT INTO RowCounts (tbl, level, n) VALUES (2, NEW.level, 1)
    ON CONFLICT (tbl, level) DO UPDATE SET n = n + 1;
END;

CREATE TRIGGER Failed_counted AFTER INSERT ON Failed BEGIN
  INSERT INTO RowCounts (tbl, level, n) VALUES (3, NEW.level, 1)
    ON CONFLICT (tbl, level) DO UPDATE SET n = n + 1;
END;
CREATE TRIGGER Failed_uncounted AFTER DELETE ON Failed BEGIN
  UPDATE RowCounts SET n = n - 1 WHERE tbl = 3 AND level = OLD.level;
END;
CREATE TRIGGER Failed_recounted AFTER UPDATE OF level ON Failed BEGIN
  UPDATE RowCounts SET n = n - 1 WHERE tbl = 3 AND level = OLD.level;
  INSERT INTO RowCounts (tbl, level, n) VALUES (3, NEW.level, 1)
    ON CONFLICT (tbl, level) DO UPDATE SET n = n + 1;
END;

CREATE TRIGGER Deleted_counted AFTER INSERT ON Deleted BEGIN
  INSERT INTO RowCounts (tbl, level, n) VALUES (4, NEW.level, 1)
    ON CONFLICT (tbl, level) DO UPDATE SET n = n + 1;
END;
CREATE TRIGGER Deleted_uncounted AFTER DELETE ON Deleted BEGIN
  UPDATE RowCounts SET n = n - 1 WHERE tbl = 4 AND level = OLD.level;
END;
CREATE TRIGGER Deleted_recounted AFTER UPDATE OF level ON Deleted BEGIN
  UPDATE RowCounts SET n = n - 1 WHERE tbl = 4 AND level = OLD.level;
  INSERT INTO RowCounts (tbl, level, n) VALUES (4, NEW.level, 1)
    ON CONFLICT (tbl, level) DO UPDATE SET n = n + 1;
END;

COMMIT;
