// Bits of the rows of short prefixes, kept beside the full-text index: a one-, two- or
// three-letter prefix matches most words of the index, which FTS5 answers by merging the entries
// of every one of them; the bits answer it with a read of a few hundred small blobs.
#include "archive/search/prefixes.h"

#include <algorithm>
#include <array>
#include <bit>
#include <map>
#include <unordered_set>

#include "archive/search/tokenizer.h"
#include "archive/store_impl.h"

namespace ambervale::archive {

namespace {

using Chunk = std::array<uint64_t, prefixes::kChunkRows / 64>;
constexpr size_t kChunkBytes = prefixes::kChunkRows / 8;

// A chunk's blob: its set rows' offsets as 16-bit numbers (little end first) while that is
// shorter than the bits, else the bits, 128 bytes, lowest row first.
void decode(std::string_view blob, Chunk& c) {
  auto byte = [&](size_t i) { return static_cast<uint64_t>(static_cast<unsigned char>(blob[i])); };
  if (blob.size() == kChunkBytes) {
    for (size_t i = 0; i < kChunkBytes; ++i) c[i / 8] |= byte(i) << (8 * (i % 8));
    return;
  }
  for (size_t i = 0; i + 1 < blob.size(); i += 2) {
    uint64_t off = byte(i) | byte(i + 1) << 8;
    if (off < prefixes::kChunkRows) c[off / 64] |= uint64_t{1} << (off % 64);
  }
}

std::string encode(const Chunk& c) {
  int n = 0;
  for (uint64_t w : c) n += std::popcount(w);
  std::string out;
  if (static_cast<size_t>(n) * 2 < kChunkBytes) {
    for (size_t i = 0; i < c.size(); ++i) {
      for (uint64_t w = c[i]; w; w &= w - 1) {
        auto off = static_cast<unsigned>(i * 64 + static_cast<size_t>(std::countr_zero(w)));
        out += static_cast<char>(off & 0xff);
        out += static_cast<char>(off >> 8);
      }
    }
    return out;
  }
  out.resize(kChunkBytes);
  for (size_t i = 0; i < kChunkBytes; ++i) out[i] = static_cast<char>((c[i / 8] >> (8 * (i % 8))) & 0xff);
  return out;
}

size_t points(std::string_view s) {
  size_t n = 0;
  for (char ch : s) n += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
  return n;
}

// The first n code points of s.
std::string_view firstPoints(std::string_view s, size_t n) {
  size_t i = 0;
  for (size_t seen = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && seen++ == n) break;
  }
  return s.substr(0, i);
}

bool asciiWordChar(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The changes to the bits of one (chunk, key): rows taken out, then rows put in.
struct Change {
  std::vector<uint16_t> drop, add;
};
// By chunk, then key; the keys are put in order when written.
using Changes = std::map<int64_t, std::unordered_map<std::string, Change>>;

// Adds the rows of keys ("\n"-separated, "\n" at both ends) of one rowid.
void noteKeys(Changes& changes, int64_t rowid, std::string_view keys) {
  auto& chunk = changes[rowid / prefixes::kChunkRows];
  const auto off = static_cast<uint16_t>(rowid % prefixes::kChunkRows);
  std::string key;
  for (size_t i = 1; i < keys.size();) {
    size_t j = keys.find('\n', i);
    if (j == std::string_view::npos) break;
    if (j > i) {
      key.assign(keys.substr(i, j - i));
      chunk[key].add.push_back(off);
    }
    i = j + 1;
  }
}

// ambervale_bits_or(a, b): the chunk blob of the rows of both.
void orBits(sqlite3_context* out, int, sqlite3_value** v) {
  Chunk c{};
  for (int i = 0; i < 2; ++i) {
    const auto* p = static_cast<const char*>(sqlite3_value_blob(v[i]));
    if (p) decode(std::string_view(p, static_cast<size_t>(sqlite3_value_bytes(v[i]))), c);
  }
  std::string e = encode(c);
  sqlite3_result_blob(out, e.data(), static_cast<int>(e.size()), SQLITE_TRANSIENT);
}

Result<void> apply(sqlite3* db, db::Cache& stmts, const Changes& changes) {
  // Rows only added (as nearly always) are ORed in by one statement, with no read first.
  auto add = stmts.get(db, "INSERT INTO search_prefixes (chunk, key, bits) VALUES (?, ?, ?) "
                           "ON CONFLICT (chunk, key) DO UPDATE SET bits = ambervale_bits_or(bits, excluded.bits)");
  if (!add) return std::unexpected(add.error());
  auto read = stmts.get(db, "SELECT bits FROM search_prefixes WHERE chunk = ? AND key = ?");
  auto put = stmts.get(db, "INSERT INTO search_prefixes (chunk, key, bits) VALUES (?, ?, ?) "
                           "ON CONFLICT (chunk, key) DO UPDATE SET bits = excluded.bits");
  auto del = stmts.get(db, "DELETE FROM search_prefixes WHERE chunk = ? AND key = ?");
  if (!read) return std::unexpected(read.error());
  if (!put) return std::unexpected(put.error());
  if (!del) return std::unexpected(del.error());
  for (const auto& [chunk, keys] : changes) {
    // In the table's order: neighbouring keys share their pages.
    std::vector<const std::pair<const std::string, Change>*> order;
    order.reserve(keys.size());
    for (const auto& k : keys) order.push_back(&k);
    std::ranges::sort(order, [](auto* x, auto* y) { return x->first < y->first; });
    for (const auto* at : order) {
      const Change& change = at->second;
      Chunk c{};
      if (change.drop.empty()) {
        for (uint16_t off : change.add) c[off / 64] |= uint64_t{1} << (off % 64);
        (*add)->reset();
        (*add)->bindAll(chunk, at->first);
        (*add)->bindBlob(3, encode(c));
        if (auto r = (*add)->run(); !r) return r;
        continue;
      }
      (*read)->reset();
      (*read)->bindAll(chunk, at->first);
      auto row = (*read)->step();
      if (!row) return std::unexpected(row.error());
      if (*row) decode((*read)->text(0), c);
      for (uint16_t off : change.drop) c[off / 64] &= ~(uint64_t{1} << (off % 64));
      for (uint16_t off : change.add) c[off / 64] |= uint64_t{1} << (off % 64);
      bool empty = true;
      for (uint64_t w : c) empty = empty && w == 0;
      db::Cache::Use& st = empty ? *del : *put;
      st->reset();
      st->bindAll(chunk, at->first);
      if (!empty) st->bindBlob(3, encode(c));
      if (auto r = st->run(); !r) return r;
    }
  }
  return {};
}

}  // namespace

// A row's keys: ASCII words (the most) are read here, a word with other bytes by the tokenizer.
// A byte below 0x80 that is no letter or digit ends a word for the tokenizer too, so each run of
// other bytes is tokenized on its own with the same result as in its text.
class StoreImpl::KeyMaker {
 public:
  explicit KeyMaker(sqlite3* db) : tok_(db), seen_(5 * kCodes, 0) {
    // The function the writes of the bits use, on the connection this maker belongs to.
    fn_ = sqlite3_create_function_v2(db, "ambervale_bits_or", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY,
                                     nullptr, orBits, nullptr, nullptr, nullptr) == SQLITE_OK;
  }

  bool ok() const { return tok_.ok() && fn_; }

  std::string keys(const std::array<std::string_view, 5>& columns) {
    out_ = "\n";
    if (++gen_ == 0) {
      std::fill(seen_.begin(), seen_.end(), 0);
      gen_ = 1;
    }
    for (size_t col = 0; col < columns.size(); ++col) {
      others_.clear();
      add(columns[col], static_cast<char>(col + 1));
    }
    phrases(columns[prefixes::kSenderColumn - 1], prefixes::kSenderColumn);
    phrases(columns[prefixes::kRecipientsColumn - 1], prefixes::kRecipientsColumn);
    return out_;
  }

  // The phrase keys alone, for a row whose other keys are in the bits already.
  std::string phraseKeys(std::string_view sender, std::string_view recipients) {
    out_ = "\n";
    phrases(sender, prefixes::kSenderColumn);
    phrases(recipients, prefixes::kRecipientsColumn);
    return out_;
  }

  // The words of an address column (sender, recipients) as the index holds them, each once, and
  // each pair of neighbouring words as "first second".
  std::vector<std::string> words(std::string_view text) {
    std::vector<std::string> out;
    std::string last;
    tok_.each(text, FTS5_TOKENIZE_DOCUMENT, [&](std::string_view t) {
      if (std::ranges::find(out, t) == out.end()) out.emplace_back(t);
      if (!last.empty()) {
        std::string pair = last + " " + std::string(t);
        if (std::ranges::find(out, pair) == out.end()) out.push_back(std::move(pair));
      }
      last.assign(t);
    });
    return out;
  }

 private:
  static constexpr uint32_t kBase = 37;
  static constexpr uint32_t kCodes = kBase * kBase * kBase;

  static uint32_t code(unsigned char c) {
    if (c >= 'a' && c <= 'z') return c - 'a' + 1;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 1;
    return c - '0' + 27;
  }
  static char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

  void add(std::string_view text, char column) {
    const size_t base = static_cast<size_t>(column - 1) * kCodes;
    size_t i = 0;
    while (i < text.size()) {
      auto c = static_cast<unsigned char>(text[i]);
      if (c < 0x80 && !asciiWordChar(c)) {
        ++i;
        continue;
      }
      size_t j = i;
      bool ascii = true;
      while (j < text.size()) {
        auto d = static_cast<unsigned char>(text[j]);
        if (d < 0x80 && !asciiWordChar(d)) break;
        ascii = ascii && d < 0x80;
        ++j;
      }
      std::string_view run = text.substr(i, j - i);
      i = j;
      if (ascii) {
        uint32_t k = 0;
        for (size_t n = 0; n < prefixes::kMaxPoints && n < run.size(); ++n) {
          k = k * kBase + code(static_cast<unsigned char>(run[n]));
          uint32_t& s = seen_[base + k];
          if (s == gen_) continue;
          s = gen_;
          for (size_t m = 0; m <= n; ++m) out_ += lower(run[m]);
          out_ += column;
          out_ += '\n';
        }
        continue;
      }
      tok_.each(run, FTS5_TOKENIZE_DOCUMENT, [&](std::string_view t) {
        for (size_t n = 1; n <= prefixes::kMaxPoints && n <= points(t); ++n) {
          std::string key(firstPoints(t, n));
          key += column;
          if (!others_.insert(key).second) continue;
          out_ += key;
          out_ += '\n';
        }
      });
    }
  }

  // Each word's key of the column's phrases, the words from it on (prefixes.h).
  void phrases(std::string_view text, int column) {
    words_.clear();
    bool over = false;
    const bool read = tok_.each(text, FTS5_TOKENIZE_DOCUMENT, [&](std::string_view t) {
      if (words_.size() < prefixes::kPhraseColumnWords) words_.emplace_back(t);
      else over = true;
    });
    const std::string lead = prefixes::PhraseLead(column);
    if (over || !read) {
      out_ += lead + "\x01\n";
      return;
    }
    phrasesSeen_.clear();
    for (size_t i = 0; i < words_.size(); ++i) {
      std::string key = lead;
      for (size_t k = i; k < words_.size() && k < i + prefixes::kPhraseWords; ++k) {
        if (k > i) key += ' ';
        key += words_[k];
      }
      if (!phrasesSeen_.insert(key).second) continue;
      out_ += key;
      out_ += '\n';
    }
  }

  Tokenizer tok_;
  bool fn_ = false;
  std::vector<std::string> words_;               // the column's words at hand
  std::unordered_set<std::string> phrasesSeen_;  // its phrase keys so far
  std::vector<uint32_t> seen_;  // an ASCII key's generation: seen in this row when gen_
  uint32_t gen_ = 0;
  std::unordered_set<std::string> others_;  // the other keys of the column at hand
  std::string out_;
};

StoreImpl::KeyMaker* StoreImpl::keyMaker() {
  if (!keyMaker_) keyMaker_ = std::make_shared<KeyMaker>(db_);
  return keyMaker_->ok() ? keyMaker_.get() : nullptr;
}

struct StoreImpl::PrefixChanges {
  Changes changes;
};

void StoreImpl::gatherPrefixes(bool on) {
  if (on) gathered_ = std::make_shared<PrefixChanges>();
  else gathered_.reset();
}

Result<void> StoreImpl::applyPrefixes() {
  if (!gathered_) return {};
  auto r = apply(db_, *stmts_, gathered_->changes);
  gathered_->changes.clear();
  return r;
}

Result<void> StoreImpl::noteColumnWords(KeyMaker& km, std::string_view sender, std::string_view recipients) {
  auto st = stmts_->get(db_, "INSERT OR IGNORE INTO search_column_words (col, word) VALUES (?, ?)");
  if (!st) return std::unexpected(st.error());
  for (const auto& [col, text] : {std::pair{prefixes::kSenderColumn, sender}, std::pair{prefixes::kRecipientsColumn, recipients}}) {
    for (const auto& w : km.words(text)) {
      (*st)->reset();
      (*st)->bindAll(int64_t{col}, w);
      if (auto r = (*st)->run(); !r) return r;
    }
  }
  return {};
}

Result<void> StoreImpl::notePrefixes(int64_t rowid, const IndexRow& r, bool replaced) {
  KeyMaker* km = keyMaker();
  if (!km) return Fail("the full-text tokenizer is not at hand");
  if (auto w = noteColumnWords(*km, r.h.Sender, r.h.Recipients); !w) return w;
  std::string keys = km->keys({r.h.Subject, r.h.Sender, r.h.Recipients, r.body, r.attachText});
  if (gathered_ && !replaced) {
    // A row new to the full-text index: its keys only add bits.
    noteKeys(gathered_->changes, rowid, keys);
    return {};
  }
  auto st = stmts_->get(db_,
                        "INSERT INTO search_prefixes_pending (message, keys, replaced) VALUES (?, ?, ?) "
                        "ON CONFLICT (message) DO UPDATE SET keys = excluded.keys, "
                        "replaced = replaced OR excluded.replaced");
  if (!st) return std::unexpected(st.error());
  (*st)->bindAll(rowid);
  (*st)->bindBlob(2, keys);
  (*st)->bind(3, replaced);
  return (*st)->run();
}

Result<void> StoreImpl::mergePrefixes(int64_t min) {
  if (!keyMaker()) return Fail("the full-text tokenizer is not at hand");
  if (min > 1) {
    // The pending rows are few and in rowid order: the count is a short read.
    auto n = stmts_->get(db_, "SELECT count(*) FROM search_prefixes_pending");
    if (!n) return std::unexpected(n.error());
    auto row = (*n)->step();
    if (!row) return std::unexpected(row.error());
    if (!*row || (*n)->int64(0) < min) return {};
  }
  Changes changes;
  std::map<int64_t, std::vector<uint16_t>> replaced;  // chunk → rows whose old keys go
  {
    auto st = stmts_->get(db_, "SELECT message, keys, replaced FROM search_prefixes_pending");
    if (!st) return std::unexpected(st.error());
    if (auto walked = (*st)->rows([&] {
      int64_t rowid = (*st)->int64(0);
      noteKeys(changes, rowid, (*st)->text(1));
      if ((*st)->int64(2) != 0) {
        replaced[rowid / prefixes::kChunkRows].push_back(static_cast<uint16_t>(rowid % prefixes::kChunkRows));
      }
    }); !walked) {
      return std::unexpected(walked.error());
    }
  }
  for (const auto& entry : replaced) {
    // Named, not bound: a lambda below takes them, which clang 14 does not allow of a binding.
    const auto& chunk = entry.first;
    const auto& offs = entry.second;
    auto st = stmts_->get(db_, "SELECT key FROM search_prefixes WHERE chunk = ?");
    if (!st) return std::unexpected(st.error());
    (*st)->bind(1, chunk);
    if (auto walked = (*st)->rows([&] {
      auto& drop = changes[chunk][(*st)->text(0)].drop;
      drop.insert(drop.end(), offs.begin(), offs.end());
    }); !walked) {
      return std::unexpected(walked.error());
    }
  }
  if (auto r = apply(db_, *stmts_, changes); !r) return r;
  auto del = stmts_->get(db_, "DELETE FROM search_prefixes_pending");
  if (!del) return std::unexpected(del.error());
  return (*del)->run();
}

// One batch of a build of keys from the full-text rows: up to n rows from the cursor kept under
// state on, each row's keys made by keysOf from the row select reads (its rowid first), in one
// transaction, begun by begin when the build begins; true when done.
Result<bool> StoreImpl::buildKeys(const char* state, const char* select, int n,
                                  const std::function<Result<std::string>(KeyMaker&, db::Stmt&)>& keysOf,
                                  const std::function<Result<void>()>& begin) {
  auto cursor = buildCursor(state);
  if (!cursor) return std::unexpected(cursor.error());
  if (!*cursor) return true;
  KeyMaker* km = keyMaker();
  if (!km) return Fail("the full-text tokenizer is not at hand");
  auto tx = db::Tx::Begin(db_);
  if (!tx) return std::unexpected(tx.error());
  if (**cursor == 0 && begin) {
    if (auto r = begin(); !r) return std::unexpected(r.error());
  }
  Changes changes;
  int64_t next = **cursor;
  int rows = 0;
  {
    auto st = stmts_->get(db_, select);
    if (!st) return std::unexpected(st.error());
    (*st)->bindAll(next, static_cast<int64_t>(n));
    if (auto walked = (*st)->rows([&]() -> Result<void> {
      const int64_t rowid = (*st)->int64(0);
      auto keys = keysOf(*km, **st);
      if (!keys) return std::unexpected(keys.error());
      noteKeys(changes, rowid, *keys);
      next = rowid + 1;
      ++rows;
      return {};
    }); !walked) {
      return std::unexpected(walked.error());
    }
  }
  if (auto r = apply(db_, *stmts_, changes); !r) return std::unexpected(r.error());
  const bool done = rows < n;
  if (auto r = setBuildCursor(state, done, next); !r) return std::unexpected(r.error());
  if (auto r = tx->commit(); !r) return std::unexpected(r.error());
  return done;
}

Result<bool> StoreImpl::BuildPrefixes(int n) {
  auto l = lock();
  if (!l) return std::unexpected(l.error());
  auto cursor = buildCursor(prefixes::kStateKey);
  if (!cursor) return std::unexpected(cursor.error());
  if (*cursor) {
    return buildKeys(
        prefixes::kStateKey,
        "SELECT rowid, subject, sender, recipients, body, attachments FROM search WHERE rowid >= ? ORDER BY rowid LIMIT ?",
        n, [](KeyMaker& km, db::Stmt& st) -> Result<std::string> {
          std::string s = st.text(1), f = st.text(2), t = st.text(3), b = st.text(4), a = st.text(5);
          return km.keys({s, f, t, b, a});
        });
  }
  // The address columns' words after the bits, then their phrases (for an index whose bits were
  // built before them): their rows are short, read more at a time.
  const char* addresses = "SELECT rowid, sender, recipients FROM search WHERE rowid >= ? ORDER BY rowid LIMIT ?";
  auto words = buildKeys(prefixes::kWordsStateKey, addresses, 4 * n,
                         [this](KeyMaker& km, db::Stmt& st) -> Result<std::string> {
                           if (auto r = noteColumnWords(km, st.text(1), st.text(2)); !r) return std::unexpected(r.error());
                           return std::string();  // words only, no keys
                         });
  if (!words || !*words) return words;
  return buildKeys(
      prefixes::kPhrasesStateKey, addresses, 4 * n,
      [](KeyMaker& km, db::Stmt& st) -> Result<std::string> { return km.phraseKeys(st.text(1), st.text(2)); },
      // Rows waiting since before phrases were kept have none among their keys: merged first, so
      // that no later merge takes out the phrases added here.
      [this] { return mergePrefixes(0); });
}

namespace prefixes {

std::optional<std::string> Short(sqlite3* db, std::string_view text) {
  Tokenizer tok(db);
  auto words = tok.words(text);
  if (!words || words->size() != 1 || (*words)[0].empty() || points((*words)[0]) > kMaxPoints) return std::nullopt;
  return (*words)[0];
}

bool Ready(sqlite3* db, db::Cache& stmts, const char* key) {
  auto st = stmts.get(db, "SELECT value FROM state WHERE key = ?");
  if (!st) return false;
  (*st)->bind(1, key);
  return (*st)->step().value_or(false) && (*st)->text(0) == "all";
}

Result<void> Read(sqlite3* db, db::Cache& stmts, std::string_view prefix, unsigned mask,
                  std::vector<uint64_t>& words, const Context& ctx) {
  std::string lo(prefix), hi(prefix);
  lo += '\x01';
  hi += '\x05';
  auto st = stmts.get(db, "SELECT key, bits FROM search_prefixes WHERE chunk = ? AND key BETWEEN ? AND ?");
  if (!st) return std::unexpected(st.error());
  const size_t perChunk = kChunkRows / 64;
  const auto chunks = static_cast<int64_t>((words.size() + perChunk - 1) / perChunk);
  for (int64_t c = 0; c < chunks; ++c) {
    if (c % 64 == 0) {
      if (auto e = ctx.err()) return std::unexpected(*e);
    }
    (*st)->reset();
    (*st)->bindAll(c, lo, hi);
    if (auto walked = (*st)->rows([&] {
      std::string key = (*st)->text(0);
      if (key.size() != prefix.size() + 1 || !(mask >> static_cast<unsigned char>(key.back()) & 1)) return;
      Chunk bits{};
      decode((*st)->text(1), bits);
      for (size_t i = 0; i < perChunk; ++i) {
        size_t w = static_cast<size_t>(c) * perChunk + i;
        if (w < words.size()) words[w] |= bits[i];
      }
    }); !walked) {
      return std::unexpected(walked.error());
    }
  }
  // A pending row stands for its message: the bits may hold its old keys.
  auto pending = stmts.get(db, "SELECT message, keys FROM search_prefixes_pending");
  if (!pending) return std::unexpected(pending.error());
  if (auto walked = (*pending)->rows([&] {
    int64_t r = (*pending)->int64(0);
    std::string keys = (*pending)->text(1);
    bool has = false;
    for (unsigned col = 1; col <= 5 && !has; ++col) {
      if (!(mask >> col & 1)) continue;
      std::string k = "\n" + std::string(prefix);
      k += static_cast<char>(col);
      k += '\n';
      has = keys.find(k) != std::string::npos;
    }
    auto w = static_cast<size_t>(r / 64);
    if (r < 0 || w >= words.size()) return;
    if (has) words[w] |= uint64_t{1} << (r % 64);
    else words[w] &= ~(uint64_t{1} << (r % 64));
  }); !walked) {
    return std::unexpected(walked.error());
  }
  return {};
}

Result<void> ReadPhrases(sqlite3* db, db::Cache& stmts, int column, const std::vector<std::string>& phrases,
                         bool prefix, const std::string& match, std::vector<uint64_t>& words, const Context& ctx,
                         int64_t fromChunk) {
  const std::string lead = PhraseLead(column);
  const std::string kept = lead + "\x01";
  // A key holds a phrase when it begins with it, its last word whole unless a prefix.
  auto holds = [&](std::string_view key, const std::string& phrase) {
    if (!key.starts_with(lead) || !key.substr(lead.size()).starts_with(phrase)) return false;
    return prefix || key.size() == lead.size() + phrase.size() || key[lead.size() + phrase.size()] == ' ';
  };
  auto range = stmts.get(db, "SELECT key, bits FROM search_prefixes WHERE chunk = ? AND key >= ? AND key < ?");
  if (!range) return std::unexpected(range.error());
  auto one = stmts.get(db, "SELECT bits FROM search_prefixes WHERE chunk = ? AND key = ?");
  if (!one) return std::unexpected(one.error());
  auto probe = stmts.get(db, "SELECT 1 FROM search WHERE search MATCH ? AND rowid = ?");
  if (!probe) return std::unexpected(probe.error());
  auto asked = [&](int64_t r) -> Result<bool> {
    (*probe)->reset();
    (*probe)->bindAll(match, r);
    return (*probe)->step();
  };
  auto put = [&](int64_t r, bool has) {
    auto w = static_cast<size_t>(r / 64);
    if (r < 0 || w >= words.size()) return;
    if (has) words[w] |= uint64_t{1} << (r % 64);
    else words[w] &= ~(uint64_t{1} << (r % 64));
  };
  const size_t perChunk = kChunkRows / 64;
  const auto chunks = static_cast<int64_t>((words.size() + perChunk - 1) / perChunk);
  std::vector<int64_t> ask;  // rows whose column keeps no phrases
  for (int64_t c = std::max<int64_t>(fromChunk, 0); c < chunks; ++c) {
    if (c % 64 == 0) {
      if (auto e = ctx.err()) return std::unexpected(*e);
    }
    Chunk bits{};
    for (const auto& phrase : phrases) {
      (*range)->reset();
      (*range)->bindAll(c, lead + phrase, lead + phrase + "\xff");
      if (auto walked = (*range)->rows([&] {
        if (holds((*range)->text(0), phrase)) decode((*range)->text(1), bits);
      }); !walked) {
        return std::unexpected(walked.error());
      }
    }
    for (size_t i = 0; i < perChunk; ++i) {
      size_t w = static_cast<size_t>(c) * perChunk + i;
      if (w < words.size()) words[w] |= bits[i];
    }
    (*one)->reset();
    (*one)->bindAll(c, kept);
    auto row = (*one)->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) continue;
    Chunk marked{};
    decode((*one)->text(0), marked);
    for (size_t i = 0; i < perChunk; ++i) {
      for (uint64_t x = marked[i]; x; x &= x - 1) {
        ask.push_back(c * prefixes::kChunkRows + static_cast<int64_t>(i * 64) + std::countr_zero(x));
      }
    }
  }
  for (int64_t r : ask) {
    auto has = asked(r);
    if (!has) return std::unexpected(has.error());
    put(r, *has);
  }
  ask.clear();
  // A pending row stands for its message: the bits may hold its old keys.
  auto pending = stmts.get(db, "SELECT message, keys FROM search_prefixes_pending");
  if (!pending) return std::unexpected(pending.error());
  std::vector<std::pair<int64_t, bool>> found;
  if (auto walked = (*pending)->rows([&] {
    const int64_t r = (*pending)->int64(0);
    const std::string keys = (*pending)->text(1);
    bool has = false;
    for (size_t at = keys.find("\n" + lead); at != std::string::npos && !has; at = keys.find("\n" + lead, at + 1)) {
      const size_t end = keys.find('\n', at + 1);
      const std::string_view key = std::string_view(keys).substr(at + 1, end == std::string::npos ? end : end - at - 1);
      if (key == kept) {
        ask.push_back(r);
        break;
      }
      for (const auto& phrase : phrases) has = has || holds(key, phrase);
    }
    found.emplace_back(r, has);
  }); !walked) {
    return std::unexpected(walked.error());
  }
  for (auto [r, has] : found) put(r, has);
  for (int64_t r : ask) {
    auto has = asked(r);
    if (!has) return std::unexpected(has.error());
    put(r, *has);
  }
  return {};
}

}  // namespace prefixes

}  // namespace ambervale::archive
