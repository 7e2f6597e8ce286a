// The index database's schema, run on every open, and the columns added to older databases.
#pragma once

namespace ambervale::archive {

inline constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS state (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS messages (
  id TEXT PRIMARY KEY,
  thread_id TEXT NOT NULL,
  labels TEXT NOT NULL,
  internal_date INTEGER NOT NULL,
  size INTEGER NOT NULL,
  path TEXT NOT NULL,
  message_id TEXT NOT NULL,
  subject TEXT NOT NULL,
  sender TEXT NOT NULL,
  recipients TEXT NOT NULL,
  snippet TEXT NOT NULL,
  deleted INTEGER NOT NULL DEFAULT 0,
  fetched_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS messages_date ON messages(internal_date);
CREATE INDEX IF NOT EXISTS messages_thread ON messages(thread_id);
CREATE TABLE IF NOT EXISTS labels (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  type TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS contacts (
  resource_name TEXT PRIMARY KEY,
  kind TEXT NOT NULL,
  etag TEXT NOT NULL,
  person TEXT NOT NULL,
  name TEXT NOT NULL,
  emails TEXT NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS contacts_kind ON contacts(kind);
CREATE TABLE IF NOT EXISTS calendars (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  json TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS events (
  calendar_id TEXT NOT NULL,
  id TEXT NOT NULL,
  json TEXT NOT NULL,
  summary TEXT NOT NULL,
  start TEXT NOT NULL,
  updated_at INTEGER NOT NULL,
  PRIMARY KEY (calendar_id, id)
);
CREATE VIRTUAL TABLE IF NOT EXISTS search USING fts5(
  id UNINDEXED, subject, sender, recipients, body, attachments,
  tokenize = 'unicode61 remove_diacritics 2'
);
CREATE TABLE IF NOT EXISTS contact_photos (
  resource_name TEXT PRIMARY KEY,
  url TEXT NOT NULL,
  data BLOB NOT NULL
);
)sql";

// Indexes over added columns, made once those columns exist, and the message-label table: one
// row per label of a message's label set (with its deleted flag), written in the transaction that
// writes the set, so label searches and their counts need not read every set. Then the bits of
// short prefixes (prefixes.h) with the rows waiting to be merged into them; an index with
// full-text rows from before them has them built from its first row on (BuildPrefixes), then
// the words of the address columns and their phrases. The
// digest of each message file's bytes (FileDigest) is kept by the message's rowid, written with
// its row; rows saved before digests were kept have none until CheckFiles reads their files.
inline constexpr const char* kAddedIndexes = R"sql(
CREATE INDEX IF NOT EXISTS messages_pending ON messages(indexed) WHERE indexed = 0;
CREATE INDEX IF NOT EXISTS messages_order ON messages(deleted, internal_date, id);
CREATE TABLE IF NOT EXISTS message_labels (
  label TEXT NOT NULL COLLATE NOCASE,
  deleted INTEGER NOT NULL,
  message INTEGER NOT NULL,
  PRIMARY KEY (label, deleted, message)
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS message_labels_message ON message_labels(message);
CREATE TABLE IF NOT EXISTS search_prefixes (
  chunk INTEGER NOT NULL,
  key TEXT NOT NULL,
  bits BLOB NOT NULL,
  PRIMARY KEY (chunk, key)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS message_digests (
  message INTEGER PRIMARY KEY,
  digest INTEGER NOT NULL
);
CREATE TRIGGER IF NOT EXISTS message_digests_gone AFTER DELETE ON messages BEGIN
  DELETE FROM message_digests WHERE message = old.rowid;
END;
CREATE TABLE IF NOT EXISTS search_prefixes_pending (
  message INTEGER PRIMARY KEY,
  keys BLOB NOT NULL,
  replaced INTEGER NOT NULL
);
INSERT OR IGNORE INTO state (key, value)
  SELECT 'search_prefixes', CASE WHEN EXISTS (SELECT 1 FROM search) THEN '0' ELSE 'all' END;
CREATE TABLE IF NOT EXISTS search_column_words (
  col INTEGER NOT NULL,
  word TEXT NOT NULL,
  PRIMARY KEY (col, word)
) WITHOUT ROWID;
INSERT OR IGNORE INTO state (key, value)
  SELECT 'search_address_words', CASE WHEN EXISTS (SELECT 1 FROM search) THEN '0' ELSE 'all' END;
INSERT OR IGNORE INTO state (key, value)
  SELECT 'search_address_phrases', CASE WHEN EXISTS (SELECT 1 FROM search) THEN '0' ELSE 'all' END;
INSERT INTO state (key, value)
  SELECT 'sort_keys', CASE WHEN EXISTS (SELECT 1 FROM messages) THEN '0' ELSE 'all' END
  WHERE NOT EXISTS (SELECT 1 FROM state WHERE key = 'sort_keys');
INSERT INTO state (key, value)
  SELECT 'recipients_keys', CASE WHEN EXISTS (SELECT 1 FROM messages) THEN '0' ELSE 'all' END
  WHERE NOT EXISTS (SELECT 1 FROM state WHERE key = 'recipients_keys');
)sql";

// The orders of a sort by sender or subject over the keys kept in each row, and the rows with
// attachments: made at once when every row has its keys (state sort_keys is 'all'), as in a new
// index; an older index gets them from BuildSortKeys once it has filled in every row's keys.
inline constexpr const char* kSortIndexes = R"sql(
CREATE INDEX IF NOT EXISTS messages_by_sender ON messages(deleted, sender_key, internal_date, id);
CREATE INDEX IF NOT EXISTS messages_by_subject ON messages(deleted, subject_key, internal_date, id);
CREATE INDEX IF NOT EXISTS messages_attached ON messages(deleted) WHERE attachments > 0;
)sql";

// The order of a sort by the recipients (Sent's and Drafts' To column), likewise over a key kept
// in each row: made once every row has it (state recipients_keys is 'all'), which an index from
// before that key reaches through BuildSortKeys after the other keys.
inline constexpr const char* kRecipientsIndex = R"sql(
CREATE INDEX IF NOT EXISTS messages_by_recipients ON messages(deleted, recipients_key, internal_date, id);
)sql";

// How many rows of message_labels each (label, deleted) pair has, kept by triggers in the
// transaction of every change to those rows, so the total of a lone label needs no count of its
// rows; and how many times those rows changed, so a search may keep a label's rows read before
// while that figure stays. Made and filled from message_labels at once when missing.
inline constexpr const char* kLabelTotals = R"sql(
CREATE TABLE label_totals (
  label TEXT NOT NULL COLLATE NOCASE,
  deleted INTEGER NOT NULL,
  n INTEGER NOT NULL,
  changes INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (label, deleted)
) WITHOUT ROWID;
INSERT INTO label_totals (label, deleted, n)
  SELECT label, deleted, count(*) FROM message_labels GROUP BY label, deleted;
)sql";

// The triggers of label_totals, made with the table or again over a table from before its changes.
inline constexpr const char* kLabelTotalsTriggers = R"sql(
DROP TRIGGER IF EXISTS label_totals_insert;
DROP TRIGGER IF EXISTS label_totals_delete;
DROP TRIGGER IF EXISTS label_totals_update;
CREATE TRIGGER label_totals_insert AFTER INSERT ON message_labels BEGIN
  INSERT INTO label_totals (label, deleted, n, changes) VALUES (new.label, new.deleted, 1, 1)
    ON CONFLICT (label, deleted) DO UPDATE SET n = n + 1, changes = changes + 1;
END;
CREATE TRIGGER label_totals_delete AFTER DELETE ON message_labels BEGIN
  UPDATE label_totals SET n = n - 1, changes = changes + 1 WHERE label = old.label AND deleted = old.deleted;
END;
CREATE TRIGGER label_totals_update AFTER UPDATE OF label, deleted ON message_labels BEGIN
  UPDATE label_totals SET n = n - 1, changes = changes + 1 WHERE label = old.label AND deleted = old.deleted;
  INSERT INTO label_totals (label, deleted, n, changes) VALUES (new.label, new.deleted, 1, 1)
    ON CONFLICT (label, deleted) DO UPDATE SET n = n + 1, changes = changes + 1;
END;
)sql";

// The account's message count and bytes, deleted and not, kept by triggers in the transaction of
// every change to a message row, so the status never counts the rows. Made and filled at once
// when missing.
inline constexpr const char* kMessageTotals = R"sql(
DROP TRIGGER IF EXISTS message_totals_insert;
DROP TRIGGER IF EXISTS message_totals_delete;
DROP TRIGGER IF EXISTS message_totals_update;
CREATE TABLE message_totals (
  deleted INTEGER PRIMARY KEY,
  n INTEGER NOT NULL,
  bytes INTEGER NOT NULL
);
INSERT INTO message_totals (deleted, n, bytes)
  SELECT deleted != 0, count(*), coalesce(sum(size), 0) FROM messages GROUP BY deleted != 0;
CREATE TRIGGER message_totals_insert AFTER INSERT ON messages BEGIN
  INSERT INTO message_totals (deleted, n, bytes) VALUES (new.deleted != 0, 1, new.size)
    ON CONFLICT (deleted) DO UPDATE SET n = n + 1, bytes = bytes + excluded.bytes;
END;
CREATE TRIGGER message_totals_delete AFTER DELETE ON messages BEGIN
  UPDATE message_totals SET n = n - 1, bytes = bytes - old.size WHERE deleted = (old.deleted != 0);
END;
CREATE TRIGGER message_totals_update AFTER UPDATE OF deleted, size ON messages BEGIN
  UPDATE message_totals SET n = n - 1, bytes = bytes - old.size WHERE deleted = (old.deleted != 0);
  INSERT INTO message_totals (deleted, n, bytes) VALUES (new.deleted != 0, 1, new.size)
    ON CONFLICT (deleted) DO UPDATE SET n = n + 1, bytes = bytes + excluded.bytes;
END;
)sql";

// How many times the rows flagged deleted changed (one written or removed, or its flag turned),
// kept by triggers, so a search may keep those rows read into bits while the figure stays: words
// alone are matched on both sides of the flag, and the deleted side is taken out by those rows.
// Made at once when missing.
inline constexpr const char* kDeletedChanges = R"sql(
DROP TRIGGER IF EXISTS deleted_changes_insert;
DROP TRIGGER IF EXISTS deleted_changes_delete;
DROP TRIGGER IF EXISTS deleted_changes_update;
CREATE TABLE deleted_changes (n INTEGER NOT NULL);
INSERT INTO deleted_changes (n) VALUES (0);
CREATE TRIGGER deleted_changes_insert AFTER INSERT ON messages WHEN new.deleted != 0 BEGIN
  UPDATE deleted_changes SET n = n + 1;
END;
CREATE TRIGGER deleted_changes_delete AFTER DELETE ON messages WHEN old.deleted != 0 BEGIN
  UPDATE deleted_changes SET n = n + 1;
END;
CREATE TRIGGER deleted_changes_update AFTER UPDATE OF deleted ON messages
  WHEN (old.deleted != 0) != (new.deleted != 0) BEGIN
  UPDATE deleted_changes SET n = n + 1;
END;
)sql";

// How many times a row's date changed or a row left (dates), and how many full-text rows were
// written (texts), the first kept by triggers, the second by the writes of the full text: a search
// keeps each row's date, and the rows of its words, across other changes while these stay. Made
// at once when missing.
inline constexpr const char* kSearchChanges = R"sql(
DROP TRIGGER IF EXISTS search_changes_date;
DROP TRIGGER IF EXISTS search_changes_delete;
CREATE TABLE search_changes (dates INTEGER NOT NULL, texts INTEGER NOT NULL);
INSERT INTO search_changes (dates, texts) VALUES (0, 0);
CREATE TRIGGER search_changes_date AFTER UPDATE OF internal_date ON messages
  WHEN old.internal_date IS NOT new.internal_date BEGIN
  UPDATE search_changes SET dates = dates + 1;
END;
CREATE TRIGGER search_changes_delete AFTER DELETE ON messages BEGIN
  UPDATE search_changes SET dates = dates + 1;
END;
)sql";

// The sidebar's figures of each label (see LabelCountsSchema in store.cpp): messages not deleted
// and, of those, unread, where mail in Trash or Spam counts only under TRASH and SPAM. Every label
// that has a row in message_labels not deleted has a row here.
inline constexpr const char* kLabelCountsTable = R"sql(
DROP TRIGGER IF EXISTS label_counts_insert;
DROP TRIGGER IF EXISTS label_counts_delete;
DROP TRIGGER IF EXISTS label_counts_update;
CREATE TABLE label_counts (
  label TEXT PRIMARY KEY COLLATE NOCASE,
  total INTEGER NOT NULL,
  unread INTEGER NOT NULL
) WITHOUT ROWID;
INSERT INTO label_counts (label, total, unread)
  SELECT DISTINCT label, 0, 0 FROM message_labels WHERE deleted = 0;
WITH f AS (SELECT message, max(label IN ('TRASH', 'SPAM')) AS hid, max(label = 'UNREAD') AS unr
           FROM message_labels WHERE deleted = 0 GROUP BY message)
UPDATE label_counts SET total = c.total, unread = c.unread
  FROM (SELECT l.label AS label, count(*) AS total, sum(f.unr) AS unread FROM message_labels AS l
        JOIN f ON f.message = l.message
        WHERE l.deleted = 0 AND (l.label IN ('TRASH', 'SPAM') OR NOT f.hid) GROUP BY l.label) AS c
  WHERE label_counts.label = c.label;
)sql";

struct AddedColumn {
  const char* name;
  const char* definition;
};

// Columns that older databases lack, in the order they are added.
inline constexpr AddedColumn kAddedColumns[] = {
    {"indexed", "INTEGER NOT NULL DEFAULT 0"},
    {"attachments", "INTEGER NOT NULL DEFAULT 0"},
    {"source", "TEXT NOT NULL DEFAULT 'gmail'"},
    {"sender_key", "TEXT"},
    {"subject_key", "TEXT"},
    {"recipients_key", "TEXT"},
};

}  // namespace ambervale::archive
