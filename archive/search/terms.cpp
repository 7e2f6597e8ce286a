// Prefix terms of a full-text match turned into the exact words the index holds with that prefix.
// FTS5 answers a prefix term by merging every matching word's entries into one list, for each
// query and for each row probed; the same words ORed are read lazily and can be probed by rowid.
#include <sqlite3.h>

#include <optional>

#include "archive/db.h"
#include "archive/search/prefixes.h"
#include "archive/search/tokenizer.h"
#include "archive/store_impl.h"

namespace ambervale::archive {

namespace {

std::string phrase(std::string_view words) {
  std::string out = "\"";
  for (char c : words) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

}  // namespace

fts5_api* Fts5API(sqlite3* db) {
  fts5_api* api = nullptr;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &st, nullptr) == SQLITE_OK) {
    sqlite3_bind_pointer(st, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
    sqlite3_step(st);
  }
  sqlite3_finalize(st);
  return api;
}

std::string exactTerms(sqlite3* db, std::string_view match, bool* allExact, size_t maxWords) {
  *allExact = true;
  // The index's words in order, one seek each. A word's first entry stands for it, so the next
  // word is found by a seek just past it (no word holds a control character).
  auto made = db::Exec(db, "CREATE VIRTUAL TABLE IF NOT EXISTS temp.search_words USING "
                          "fts5vocab(main, search, 'instance')");
  auto next = made ? db::Stmt::Prepare(db, "SELECT term FROM temp.search_words WHERE term >= ? LIMIT 1")
                   : Result<db::Stmt>(std::unexpected(made.error()));
  if (!next) {
    *allExact = false;
    return std::string(match);
  }
  // An address column's words are looked up among the words it has held: few, where all the
  // index's words of a prefix such as an address's "com" are a great many.
  std::optional<db::Stmt> column;
  if (auto st = db::Stmt::Prepare(db, "SELECT value FROM state WHERE key = ?")) {
    st->bind(1, prefixes::kWordsStateKey);
    if (st->step().value_or(false) && st->text(0) == "all") {
      if (auto c = db::Stmt::Prepare(db, "SELECT word FROM search_column_words WHERE col = ? AND word >= ? LIMIT 1")) {
        column.emplace(std::move(*c));
      }
    }
  }
  Tokenizer tokenizer(db);
  std::string out;
  size_t i = 0;
  while (i < match.size()) {
    if (match[i] != '"') {
      out += match[i++];
      continue;
    }
    size_t close = match.find('"', i + 1);
    if (close == std::string_view::npos) {
      out.append(match.substr(i));
      break;
    }
    std::string_view text = match.substr(i + 1, close - i - 1);
    bool prefix = close + 1 < match.size() && match[close + 1] == '*';
    size_t end = close + (prefix ? 2 : 1);
    std::string_view term = match.substr(i, end - i);
    i = end;
    if (!prefix) {
      out.append(term);
      continue;
    }
    auto words = tokenizer.words(text);
    if (!words || words->empty()) {
      out.append(term);
      *allExact = false;
      continue;
    }
    std::string last = words->back();
    std::string lead;
    for (size_t k = 0; k + 1 < words->size(); ++k) lead += (*words)[k] + " ";
    std::vector<std::string> found;
    std::string from = last;
    bool tooMany = false;
    const int col = !column                      ? 0
                    : out.ends_with("sender:")     ? prefixes::kSenderColumn
                    : out.ends_with("recipients:") ? prefixes::kRecipientsColumn
                                                   : 0;
    db::Stmt& seek = col ? *column : *next;
    // After another word, the column's words that followed that word there.
    const std::string after = col && words->size() > 1 ? (*words)[words->size() - 2] + " " : std::string();
    from = after + last;
    for (;;) {
      seek.reset();
      if (col) seek.bindAll(int64_t{col}, from);
      else seek.bind(1, from);
      auto row = seek.step();
      if (!row || !*row) break;
      const std::string entry = seek.text(0);
      from = entry + '\x01';
      if (!entry.starts_with(after)) break;
      std::string w = entry.substr(after.size());
      if (!w.starts_with(last)) break;
      if (col && w.find(' ') != std::string::npos) {
        // The pairs a lone word begins ("ann lee", "ann smith"…) are passed by one seek: no word
        // holds a character below "!".
        from = after + w.substr(0, w.find(' ')) + "!";
        continue;
      }
      if (found.size() == maxWords) {
        tooMany = true;
        break;
      }
      found.push_back(w);
    }
    if (tooMany || found.empty()) {
      // Too many words to list; none at all matches nothing either way.
      out.append(term);
      if (tooMany) *allExact = false;
      continue;
    }
    if (found.size() == 1) {
      out += phrase(lead + found[0]);
      continue;
    }
    out += "(";
    for (size_t k = 0; k < found.size(); ++k) {
      if (k) out += " OR ";
      out += phrase(lead + found[k]);
    }
    out += ")";
  }
  return out;
}

}  // namespace ambervale::archive
