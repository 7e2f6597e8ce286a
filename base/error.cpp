/*
 * Builds error chains and turns them into words for people. Copies share their cause, payload and
 * identity, so wrapping an error keeps what is() and as() look for. The wording functions try an
 * SQLite code first, then an errno, and fall back to the error's own text when neither has words.
 */
#include "base/error.h"
#include "base/system_words.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>

namespace ambervale {

Error Error::Sentinel(std::string text) {
  Error e(std::move(text));
  // The address of this allocation is the identity, shared by copies; the 0 is never read.
  e.id_ = std::make_shared<const int>(0);
  return e;
}

Error Error::withCause(const Error& c) const {
  Error e = *this;
  e.cause_ = std::make_shared<const Error>(c);
  return e;
}

Error Error::withText(std::string text) const {
  Error e = *this;
  e.text_ = std::move(text);
  return e;
}

bool Error::is(const Error& sentinel) const {
  // Plain errors have a null id_, so without this check any two of them would match.
  if (!sentinel.id_) return false;
  for (const Error* e = this; e; e = e->cause()) {
    if (e->id_ == sentinel.id_) return true;
  }
  return false;
}

Error SystemError(std::string_view what, int code) {
  char buf[256];
  const char* msg = strerror_r(code, buf, sizeof buf);
  return Error::WithPayload(fmt::format("{}: {}", what, msg), Errno{code});
}

namespace {

// A database's failure in a person's words, by SQLite's primary result code; empty for one that
// has none here.
std::string_view sqliteWords(int code) {
  // Extended codes keep the primary one in the low byte: SQLITE_IOERR_READ, 266, becomes 10,
  // SQLITE_IOERR.
  switch (code & 0xff) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: return "the index is damaged";
    case SQLITE_READONLY: return "the index cannot be written";
    case SQLITE_CANTOPEN: return "the index cannot be opened";
    case SQLITE_FULL: return "the disk is full";
    case SQLITE_IOERR: return "the disk failed while reading or writing the index";
    case SQLITE_PERM:
    case SQLITE_AUTH: return "ambervale is not allowed to use the index";
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return "the index is in use by another program";
    case SQLITE_NOMEM: return "the computer ran out of memory";
    default: return {};
  }
}

// The innermost error of the chain that carries an SQLite code with words.
const Error* sqliteFailure(const Error& err) {
  const Error* found = nullptr;
  for (const Error* e = &err; e; e = e->cause()) {
    if (const SqliteCode* c = e->payloadAs<SqliteCode>(); c && !sqliteWords(c->code).empty()) found = e;
  }
  return found;
}

}  // namespace

std::string Spoken(const Error& err) {
  const Error* db = sqliteFailure(err);
  if (!db) return err.text();
  const std::string_view words = sqliteWords(db->payloadAs<SqliteCode>()->code);
  std::string text = err.text();
  const std::string& raw = db->text();
  if (text.find(words) != std::string::npos) return text;
  // Swaps only the database's raw message and keeps the text around it: "open: <raw>" becomes
  // "open: the disk is full". An empty raw text would be found at 0 and put the words in front, so
  // it counts as not found.
  if (size_t at = raw.empty() ? std::string::npos : text.find(raw); at != std::string::npos) {
    return text.replace(at, raw.size(), words);
  }
  return std::string(words);
}

std::string SystemWords(const Error& err) {
  if (const Error* db = sqliteFailure(err)) return std::string(sqliteWords(db->payloadAs<SqliteCode>()->code));
  // Takes the outermost errno of the chain, whereas sqliteFailure takes the innermost code.
  const Errno* n = err.as<Errno>();
  if (!n) return {};
  switch (n->code) {
    case ENOSPC:
    case EDQUOT: return "the disk is full";
    case ENOENT: return "the file or folder is not there any more";
    case EACCES:
    case EPERM: return "ambervale is not allowed to use that file or folder";
    case EROFS: return "the disk can only be read, not written to";
    case EIO: return "the disk failed while reading or writing";
    case ENOTDIR: return "a part of the path is not a folder";
    case EISDIR: return "it is a folder, not a file";
    case ENAMETOOLONG: return "the name is too long for the disk";
    default: return {};
  }
}

// Keeps the technical text in brackets behind the words; PlainWords drops it whenever there are
// words.
std::string Worded(const Error& err) {
  const std::string words = SystemWords(err);
  if (words.empty()) return err.text();
  return fmt::format("{} ({})", words, err.text());
}

std::string PlainWords(const Error& err) {
  std::string words = SystemWords(err);
  return words.empty() ? err.text() : words;
}

}  // namespace ambervale
