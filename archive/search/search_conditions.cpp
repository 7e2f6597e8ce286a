// The conditions of a search: a query's labels, filters and full-text terms made into SQL, and what
// the index holds that they are planned by.
#include <sqlite3.h>

#include <algorithm>
#include <bit>
#include <memory>
#include <optional>
#include <variant>

#include "archive/db.h"
#include "archive/row.h"
#include "archive/search/prefixes.h"
#include "archive/search/search_plan.h"
#include "archive/search/search_steps.h"
#include "archive/search/tokenizer.h"
#include "archive/store_impl.h"
#include "base/text.h"

namespace ambervale::archive::search_steps {

namespace {

// A prefix term of a query (column:"text"*) whose text is one short word: that word as the index
// folds it, and the full-text columns it may be in.
std::optional<std::pair<std::string, unsigned>> shortPrefix(sqlite3* db, std::string_view term) {
  static constexpr std::pair<std::string_view, unsigned> kColumns[] = {
      {"", 0b111110}, {"subject:", 1u << 1}, {"sender:", 1u << 2}, {"recipients:", 1u << 3}, {"attachments:", 1u << 5}};
  size_t quote = term.find('"');
  if (quote == std::string_view::npos || term.size() < quote + 3 || !term.ends_with("\"*")) return std::nullopt;
  std::optional<unsigned> columns;
  for (const auto& [name, mask] : kColumns) {
    if (term.substr(0, quote) == name) columns = mask;
  }
  if (!columns) return std::nullopt;
  auto word = prefixes::Short(db, term.substr(quote + 1, term.size() - quote - 3));
  if (!word) return std::nullopt;
  return std::pair{*word, *columns};
}

// A term of the sender's or recipients' column as that column's phrases: column:"text"* (a word
// as typed: an address, a domain, a name) or column:"words" and column:("words" OR …) (the
// addresses of me); none for other terms and for a phrase of more words than the keys hold.
struct Phrases {
  int column = 0;
  std::vector<std::string> phrases;  // each its folded words, blank-separated
  bool prefix = false;
};

std::optional<Phrases> phrasesOf(sqlite3* db, std::string_view term) {
  Phrases out;
  std::string_view rest;
  for (const auto& [name, column] : {std::pair<std::string_view, int>{"sender:", prefixes::kSenderColumn},
                                     std::pair<std::string_view, int>{"recipients:", prefixes::kRecipientsColumn}}) {
    if (term.starts_with(name)) {
      out.column = column;
      rest = term.substr(name.size());
    }
  }
  if (!out.column) return std::nullopt;
  if (rest.ends_with("\"*")) {
    out.prefix = true;
    rest.remove_suffix(1);
  }
  const bool group = rest.size() >= 2 && rest.front() == '(' && rest.back() == ')';
  if (group) {
    if (out.prefix) return std::nullopt;
    rest = rest.substr(1, rest.size() - 2);
  }
  Tokenizer tok(db);
  for (size_t i = 0; i < rest.size();) {
    if (rest[i] != '"') return std::nullopt;
    const size_t close = rest.find('"', i + 1);
    if (close == std::string_view::npos) return std::nullopt;
    auto words = tok.words(rest.substr(i + 1, close - i - 1));
    if (!words || words->empty() || words->size() > prefixes::kPhraseWords) return std::nullopt;
    std::string phrase;
    for (const auto& w : *words) phrase += (phrase.empty() ? "" : " ") + w;
    out.phrases.push_back(std::move(phrase));
    i = close + 1;
    if (i == rest.size()) break;
    if (!group || rest.substr(i, 4) != " OR ") return std::nullopt;
    i += 4;
  }
  if (out.phrases.empty() || (!group && out.phrases.size() != 1)) return std::nullopt;
  return out;
}

constexpr int64_t kPairRows = 5000;

// The condition of one full-text term, whose rows a kept-bits step reads instead.
Sql::Cond termMatch(const std::string& t) {
  return {.set = "m.rowid IN (SELECT rowid FROM search WHERE search MATCH ?)",
          .walk = "m.rowid IN (SELECT rowid FROM search WHERE search MATCH ?)",
          .list = "SELECT rowid FROM search WHERE search MATCH ?1",
          .hasArg = true,
          .arg = t};
}

// The first two words of a sender's or recipients' term of three words or more (an address: a
// person's names, then the domain's), as a phrase under its column. FTS5 walks a phrase by its
// first word's rows, seeking the others' at each; ANDed ahead of the term, the two words' few rows
// lead instead of the thousands of one first name. The rows are the term's.
std::optional<std::string> leadingPair(sqlite3* db, std::string_view term) {
  std::string_view column;
  for (std::string_view c : {"sender:", "recipients:"}) {
    if (term.starts_with(c)) column = c;
  }
  if (column.empty() || term.size() < column.size() + 2 || term[column.size()] != '"') return std::nullopt;
  std::string_view text = term.substr(column.size() + 1);
  text = text.substr(0, text.find('"'));
  Tokenizer tok(db);
  auto words = tok.words(text);
  if (!words || words->size() < 3) return std::nullopt;
  // A pair of a great many rows ("me example" of the account's own address) leads no better than
  // the phrase's first word: the phrase alone then reads less. Its rows are counted up to that.
  std::string pair = fmt::format("{}\"{} {}\"", column, (*words)[0], (*words)[1]);
  auto st = db::Stmt::Prepare(db, "SELECT count(*) FROM (SELECT rowid FROM search WHERE search MATCH ? LIMIT ?)");
  if (!st) return std::nullopt;
  st->bindAll(pair, kPairRows);
  if (!st->step().value_or(false) || st->int64(0) >= kPairRows) return std::nullopt;
  return pair;
}

// Whether a term's phrases lie in a fiftieth or more of the last rows (the latest mail, one
// chunk's worth), read from the kept phrases: a term of so many rows needs no count by the full
// text, whose merge of the positions of words most mail holds (an address's domain) is slow.
bool manyOfTheLatest(sqlite3* db, db::Cache& stmts, const Phrases& ph, const std::string& t, int64_t maxRowid) {
  if (maxRowid < 1) return false;
  const int64_t from = std::max<int64_t>(maxRowid - prefixes::kChunkRows + 1, 0);
  std::vector<uint64_t> words(static_cast<size_t>(maxRowid / 64 + 1));
  if (!prefixes::ReadPhrases(db, stmts, ph.column, ph.phrases, ph.prefix, t, words, Context::Unbounded(),
                             from / prefixes::kChunkRows)) {
    return false;
  }
  int64_t n = 0;
  for (int64_t r = from; r <= maxRowid; ++r) n += words[static_cast<size_t>(r / 64)] >> (r % 64) & 1;
  return n * 50 >= maxRowid - from + 1;
}

// Whether the full text reads a term's rows quickly: led by a pair of few rows (leadingPair), or
// its prefix spelt out into a few exact words (kept with the matches) holding few rows. The kept
// phrases are read chunk by chunk of the whole index, a cost that only rows in a fiftieth of the
// index repay (measured at a million messages); rows are counted only up to that many, and at
// most kPairRows, unless the latest rows of the kept phrases already hold that share.
bool fewRows(sqlite3* db, db::Cache& stmts, const std::string& t, const Phrases& ph, int64_t maxRowid, Kept& cache) {
  if (cache.few.size() >= Kept::kMaxWords) cache.few.clear();
  if (auto it = cache.few.find(t); it != cache.few.end()) return it->second;
  if (manyOfTheLatest(db, stmts, ph, t, maxRowid)) {
    cache.few[t] = false;
    return false;
  }
  if (cache.pairs.size() >= Kept::kMaxWords) cache.pairs.clear();
  auto pair = cache.pairs.find(t);
  if (pair == cache.pairs.end()) pair = cache.pairs.emplace(t, leadingPair(db, t)).first;
  bool few = pair->second.has_value();
  if (cache.words.size() >= Kept::kMaxWords) cache.words.clear();
  auto& spelt = cache.words[t];
  if (spelt.first.empty()) {
    bool all = true;
    spelt = {exactTerms(db, t, &all, kSpeltWords), all};
  }
  if (!few && spelt.second) {
    const int64_t many = std::clamp<int64_t>(maxRowid / 50, 1, kPairRows);
    auto st = db::Stmt::Prepare(db, "SELECT count(*) FROM (SELECT rowid FROM search WHERE search MATCH ? LIMIT ?)");
    if (st) {
      st->bindAll(spelt.first, many);
      few = st->step().value_or(false) && st->int64(0) < many;
    }
  }
  cache.few[t] = few;
  return few;
}

// What the message-label table holds for a label id with "_" (a LIKE wildcard): whether some
// label matches the id up to one of its "_" (that "_" could then stand for the blank between two
// labels of a set), and the one label (up to case) the whole id matches. The labels that begin
// with the id's part before its first "_" are found by seeking, one per label.
struct LabelLook {
  bool known = true;  // false: too many labels to look at
  bool blank = false;
  int matches = 0;
  std::string only;
};

LabelLook lookLabels(sqlite3* db, db::Cache& stmts, const std::string& id) {
  LabelLook r;
  std::string start = id.substr(0, id.find('_'));
  auto first = stmts.get(db, "SELECT label FROM message_labels WHERE label >= ? ORDER BY label LIMIT 1");
  auto after = stmts.get(db, "SELECT label FROM message_labels WHERE label > ? ORDER BY label LIMIT 1");
  auto like = stmts.get(db, "SELECT ? LIKE ?");
  if (!first || !after || !like) return {.known = false};
  auto likes = [&](const std::string& text, std::string_view pattern) {
    (*like)->reset();
    (*like)->bindAll(text, pattern);
    return (*like)->step().value_or(false) && (*like)->int64(0) == 1;
  };
  std::string at = start;
  for (int seen = 0;; ++seen) {
    if (seen == 64) return {.known = false};
    db::Cache::Use& st = seen == 0 ? *first : *after;
    st->reset();
    st->bind(1, at);
    if (!st->step().value_or(false)) return r;
    at = st->text(0);
    if (ToLowerASCII(std::string_view(at).substr(0, start.size())) != ToLowerASCII(start)) return r;
    for (size_t k = id.find('_'); k != std::string::npos; k = id.find('_', k + 1)) {
      if (likes(at, std::string_view(id).substr(0, k))) {
        r.blank = true;
        return r;
      }
    }
    if (likes(at, id) && r.matches++ == 0) r.only = at;
  }
}

// A label condition with the rows of the label-set test `labels LIKE '% id %'`. The message-label
// table gives the same rows, and fast, unless the id holds "%" or a blank, or a "_" of it could
// stand for the blank between two labels: those keep the test on the text.
void labelCondition(sqlite3* db, db::Cache& stmts, Sql& sql, const std::string& id, bool drop = false) {
  bool plain = id.find_first_of("%_") == std::string::npos;
  bool text = id.find_first_of("% ") != std::string::npos;
  std::string which = id;
  if (!plain && !text) {
    LabelLook look = lookLabels(db, stmts, id);
    if (look.known) {
      text = look.blank;
      if (look.matches == 1) {
        plain = true;
        which = look.only;
      }
    } else {
      for (size_t k = id.find('_'); !text && k != std::string::npos; k = id.find('_', k + 1)) {
        auto st = stmts.get(db, "SELECT 1 FROM message_labels WHERE label LIKE ? LIMIT 1");
        if (!st) {
          text = true;
          break;
        }
        (*st)->bind(1, std::string_view(id).substr(0, k));
        text = (*st)->step().value_or(true);
      }
    }
  }
  // Every form has the rows of the label-set test, so a row's set tests it too.
  const std::string no = drop ? "NOT " : "";
  if (text) {
    sql.add({.set = "m.labels " + no + "LIKE ?", .walk = "m.labels " + no + "LIKE ?", .drop = drop, .label = id},
            LabelPattern(id));
    return;
  }
  if (plain) {
    const std::string exists = "EXISTS (SELECT 1 FROM message_labels AS l WHERE l.label = ? AND l.deleted = m.deleted "
                               "AND l.message = m.rowid)";
    sql.add({.set = drop ? no + exists : "m.rowid IN (SELECT message FROM message_labels WHERE label = ?)",
             .walk = no + exists,
             .list = "SELECT message FROM message_labels WHERE label = ?1 AND deleted = ?2",
             .flagged = true,
             .hasArg = true,
             .arg = which,
             .counted = true,
             .drop = drop,
             .label = id},
            which);
    return;
  }
  const std::string exists = "EXISTS (SELECT 1 FROM message_labels AS l WHERE l.label LIKE ? AND l.message = m.rowid)";
  sql.add({.set = drop ? no + exists : "m.rowid IN (SELECT message FROM message_labels WHERE label LIKE ?)",
           .walk = no + exists,
           .list = "SELECT message FROM message_labels WHERE label LIKE ?1 AND deleted = ?2",
           .flagged = true,
           .hasArg = true,
           .arg = which,
           .drop = drop,
           .label = id},
          which);
}

}  // namespace

Held heldIn(sqlite3* db, db::Cache& stmts, bool plain) {
  Held held{.plain = plain};
  if (auto st = db::Stmt::Prepare(db, "SELECT id, name FROM labels")) {
    (void)st->rows([&] { held.names[st->text(0)] = st->text(1); });
  }
  // The sort keys, their orders and the index of the rows with attachments are there once every
  // row has its keys (BuildSortKeys).
  if (auto st = stmts.get(db, "SELECT value FROM state WHERE key = 'sort_keys'")) {
    held.keys = (*st)->step().value_or(false) && (*st)->text(0) == "all";
  }
  if (auto st = stmts.get(db, "SELECT value FROM state WHERE key = 'recipients_keys'")) {
    held.recipients = (*st)->step().value_or(false) && (*st)->text(0) == "all";
  }
  return held;
}

Conditions conditionsOf(sqlite3* db, db::Cache& stmts, const Query& q, const Asks& asks,
                        const std::vector<std::string>& terms, const Held& held, Kept& cache) {
  Conditions out;
  Sql& sql = out.sql;
  sql.add({.set = "m.deleted = ?", .walk = "m.deleted = ?"}, int64_t{q.Deleted ? 1 : 0});
  for (const auto& l : asks.labels) labelCondition(db, stmts, sql, l.id, l.drop);
  if (asks.attachments) {
    Sql::Cond c{.set = "m.attachments > 0", .walk = "m.attachments > 0", .attached = true};
    if (held.keys) {
      c.list = "SELECT rowid FROM messages INDEXED BY messages_attached WHERE deleted = ?2 AND attachments > 0";
      c.flagged = true;
    }
    sql.add(std::move(c));
  }
  out.terms = terms;
  out.limit = q.Limit >= 1 ? std::min(q.Limit, kMaxLimit) : kDefaultLimit;
  out.by = q.Sort == "from"      ? By::From
           : q.Sort == "to"      ? By::To
           : q.Sort == "subject" ? By::Subject
                                 : By::Date;
  out.walkable = !held.plain && (out.by == By::Date || keyed(held, out.by));

  // A short prefix is read from its kept bits when the lists are read into bits (and an order is
  // walked): every one of its words' entries would be read otherwise; so is a phrase of an
  // address column, from its kept keys.
  if (!out.terms.empty() && out.walkable && sql.planable() && held.maxRowid < kMaxBits &&
      prefixes::Ready(db, stmts)) {
    const bool phrases = prefixes::Ready(db, stmts, prefixes::kPhrasesStateKey);
    std::vector<std::string> rest;
    for (const auto& t : out.terms) {
      auto p = shortPrefix(db, t);
      if (!p) {
        auto ph = phrases ? phrasesOf(db, t) : std::nullopt;
        if (ph && !fewRows(db, stmts, t, *ph, held.maxRowid, cache)) {
          Sql::Cond c = termMatch(t);
          c.phraseColumn = ph->column;
          c.phrases = std::move(ph->phrases);
          c.phrasePrefix = ph->prefix;
          sql.add(std::move(c), t);
          continue;
        }
        rest.push_back(t);
        continue;
      }
      Sql::Cond c = termMatch(t);
      c.prefix = p->first;
      c.columns = p->second;
      sql.add(std::move(c), t);
    }
    out.terms = std::move(rest);
  }
  if (!out.terms.empty()) {
    std::string match;
    for (const auto& t : out.terms) {
      if (!match.empty()) match += " AND ";
      if (held.plain) {
        // The plain plan asks FTS5 for the prefix terms as written.
        match += t;
        sql.words.push_back(t);
        out.exact = false;
        continue;
      }
      // A word's spelt-out prefix is kept with the matches: finding the next word of the index
      // past a common one reads through all of that word's entries.
      if (cache.words.size() >= Kept::kMaxWords) cache.words.clear();
      auto& spelt = cache.words[t];
      if (spelt.first.empty()) {
        bool all = true;
        spelt = {exactTerms(db, t, &all, kSpeltWords), all};
      }
      if (cache.pairs.size() >= Kept::kMaxWords) cache.pairs.clear();
      auto at = cache.pairs.find(t);
      if (at == cache.pairs.end()) at = cache.pairs.emplace(t, leadingPair(db, t)).first;
      if (at->second) {
        match += *at->second + " AND ";
        sql.words.push_back(*at->second);
      }
      match += spelt.first;
      sql.words.push_back(spelt.first);
      out.exact = out.exact && spelt.second;
    }
    // Probed row by row only when every term is exact: a probe of a prefix term merges all its
    // words' entries again each time.
    sql.add({.set = "m.rowid IN (SELECT rowid FROM search WHERE search MATCH ?)",
             .walk = out.exact ? "EXISTS (SELECT 1 FROM search WHERE search MATCH ? AND rowid = m.rowid)"
                               : "m.rowid IN (SELECT rowid FROM search WHERE search MATCH ?)",
             .list = "SELECT rowid FROM search WHERE search MATCH ?1",
             .hasArg = true,
             .arg = match,
             .text = true},
            match);
    sql.textConds++;
  }
  if (asks.hidden) sql.addHidden();
  // With a list of matching rowids the rows are found by rowid: the deleted flag must not lead
  // the plan into reading the flag's index from end to end.
  if (sql.lists()) sql.conds[0].set = "+m.deleted = ?";
  return out;
}

}  // namespace ambervale::archive::search_steps
