// Search latency over 100,000 and 1,000,000 indexed messages, p50 and p99, first (no matches kept
// from earlier searches, as after any change of the index) and repeated, each kind beside the bare
// FTS5 count of its words on the same file: words (common, rare, two, a broad prefix), from:,
// subject:, label:, in:, the letters of a word typed one by one ("w", "w1", "w12": every word of
// the vocabulary starts with w), and the boxes (Inbox, All Mail, Sent), orders (date, From,
// Subject) and filters (Unread, Starred, Attachments, is:read) a person clicks. The rows and
// full-text rows are generated straight into the index (search reads nothing else), then
// searched through the store. Before the searches, the open of the archive (with its first
// search) beside a bare quick check of the same file, each with the file's pages dropped from
// the page cache first (cold) and with them kept (warm).
// Usage: search_bench [sizes=100000,1000000] [queries per kind=200] [KEEP] [kinds]
//   KEEP: a folder in which each size's archive is kept and reused by later runs ("" for none)
//   kinds: the kinds to run, comma-separated (word,common,…,w,w1,w12); all when absent
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "archive/store.h"
#include "base/file.h"

using namespace ambervale;
namespace fs = std::filesystem;

namespace {

void exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    fmt::print(stderr, "{}: {}\n", sql, err ? err : "?");
    std::exit(1);
  }
}

void fill(const fs::path& db, int n) {
  sqlite3* h = nullptr;
  sqlite3_open(db.c_str(), &h);
  exec(h, "PRAGMA journal_mode = WAL; PRAGMA synchronous = OFF; BEGIN");
  sqlite3_stmt* msg = nullptr;
  sqlite3_stmt* fts = nullptr;
  sqlite3_prepare_v2(h,
                     "INSERT INTO messages (id, thread_id, labels, internal_date, size, path, "
                     "message_id, subject, sender, recipients, snippet, deleted, fetched_at, "
                     "indexed, attachments, source) VALUES (?, ?, ?, ?, 1000, ?, '', ?, ?, ?, ?, "
                     "0, 0, 1, ?, 'gmail')",
                     -1, &msg, nullptr);
  sqlite3_prepare_v2(h, "INSERT INTO search (id, subject, sender, recipients, body, attachments) "
                        "VALUES (?, ?, ?, ?, ?, '')", -1, &fts, nullptr);
  std::mt19937 rng(11);
  // A Zipf-like vocabulary: a few common words, many rare ones.
  std::vector<std::string> vocab;
  for (int i = 0; i < 20000; ++i) vocab.push_back(fmt::format("w{}x", i));
  auto word = [&] {
    double u = std::uniform_real_distribution<>(0, 1)(rng);
    return vocab[static_cast<size_t>(std::pow(20000.0, u)) - 1];
  };
  const char* labelSets[] = {" INBOX UNREAD ", " INBOX ", " Label_7 ", " INBOX Label_7 UNREAD ",
                             " CATEGORY_PROMOTIONS ", " SENT ", " INBOX STARRED ", " Label_8 ",
                             " INBOX ", " INBOX CATEGORY_UPDATES "};
  for (int i = 0; i < n; ++i) {
    std::string id = fmt::format("{:016x}", 0x180000000000ULL + i);
    std::string subject = word() + " " + word() + " " + word();
    // Some names quoted, as many headers write them.
    const unsigned who = rng() % 5000;
    std::string sender = who % 3 ? fmt::format("Person {0} <p{0}@example.com>", who)
                                 : fmt::format("\"Sender {0}\" <p{0}@example.com>", who);
    std::string body;
    for (int k = 0; k < 60; ++k) body += word() + " ";
    sqlite3_bind_text(msg, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(msg, 2, id.c_str(), -1, SQLITE_TRANSIENT);
    // A few in Trash and Spam, a fifth with attachments.
    const unsigned set = rng() % 100;
    sqlite3_bind_text(msg, 3, set == 0 ? " TRASH " : set == 1 ? " INBOX SPAM " : labelSets[set % 10], -1,
                      SQLITE_STATIC);
    sqlite3_bind_int64(msg, 10, i % 5 == 0 ? 2 : 0);
    sqlite3_bind_int64(msg, 4, 1500000000000LL + int64_t(i) * 60000);
    sqlite3_bind_text(msg, 5, ("mail/x/" + id + ".eml").c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(msg, 6, subject.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(msg, 7, sender.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(msg, 8, "me@example.com", -1, SQLITE_STATIC);
    sqlite3_bind_text(msg, 9, body.substr(0, 200).c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(msg);
    sqlite3_reset(msg);
    sqlite3_bind_text(fts, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(fts, 2, subject.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(fts, 3, sender.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(fts, 4, "me@example.com", -1, SQLITE_STATIC);
    sqlite3_bind_text(fts, 5, body.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(fts);
    sqlite3_reset(fts);
  }
  sqlite3_finalize(msg);
  sqlite3_finalize(fts);
  exec(h, "INSERT INTO labels VALUES ('Label_7', 'work', 'user'), ('INBOX', 'INBOX', 'system');"
          "COMMIT; INSERT INTO search(search) VALUES ('optimize');"
          // The full-text rows went in beside the store too: its prefix bits are built anew.
          "DELETE FROM state WHERE key = 'search_prefixes';"
          // And so were the rows: their sort keys are made anew.
          "DELETE FROM state WHERE key = 'sort_keys';"
          // The rows went in beside the store: it fills its message-label table on the next open.
          "PRAGMA user_version = 1;");
  sqlite3_close(h);
}

double since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Drops the index file's pages (and its log's) from the page cache, so the next read comes from
// the disk as after a reboot. The -shm file is mapped and small: it stays.
void dropPages(const fs::path& db) {
  for (const char* suffix : {"", "-wal"}) {
    int fd = ::open((db.string() + suffix).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    (void)::fdatasync(fd);
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
  }
}

// A quick check of the file on a connection of SQLite's defaults, as the sqlite3 shell runs it.
double bareCheck(const fs::path& db) {
  auto t = std::chrono::steady_clock::now();
  sqlite3* h = nullptr;
  if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    fmt::print(stderr, "open {}: {}\n", db.string(), sqlite3_errmsg(h));
    std::exit(1);
  }
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(h, "PRAGMA quick_check", -1, &st, nullptr);
  bool ok = sqlite3_step(st) == SQLITE_ROW &&
            std::string_view(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))) == "ok";
  sqlite3_finalize(st);
  sqlite3_close(h);
  if (!ok) {
    fmt::print(stderr, "quick_check of {} is not ok\n", db.string());
    std::exit(1);
  }
  return since(t);
}

// The store's open, and the open with one search after it, as an account's start runs them.
std::pair<double, double> openAndSearch(const fs::path& dir) {
  auto t = std::chrono::steady_clock::now();
  auto s = archive::Store::Open(dir);
  if (!s) {
    fmt::print(stderr, "open: {}\n", s.error().text());
    std::exit(1);
  }
  double opened = since(t);
  if (auto r = (*s)->Search({.Text = "w0x"}); !r) {
    fmt::print(stderr, "search: {}\n", r.error().text());
    std::exit(1);
  }
  double searched = since(t);
  (void)(*s)->Close();
  return {opened, searched};
}

// Median of three runs of each, the runs of the four kinds taken in turn.
void measureOpen(const fs::path& dir, int n) {
  const fs::path db = dir / "index.nosync/ambervale.db";
  std::vector<double> check[2], open[2], first[2];
  (void)bareCheck(db);  // the warm runs find every page in the cache
  for (int run = 0; run < 3; ++run) {
    for (bool cold : {true, false}) {
      if (cold) dropPages(db);
      check[cold].push_back(bareCheck(db));
      if (cold) dropPages(db);
      auto [o, f] = openAndSearch(dir);
      open[cold].push_back(o);
      first[cold].push_back(f);
    }
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  for (bool cold : {true, false}) {
    const char* how = cold ? "cold" : "warm";
    fmt::print("  bare quick_check of {:>8} ({}): {:6.2f} s\n", n, how, median(check[cold]));
    fmt::print("  open of {:>8} ({}): {:6.2f} s\n", n, how, median(open[cold]));
    fmt::print("  open and first search of {:>8} ({}): {:6.2f} s\n", n, how, median(first[cold]));
  }
}

struct Figures {
  double p50, p99;
  int64_t total;
};

Figures figures(std::vector<double> ms, int64_t total, size_t n) {
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 99 / 100)], total / int64_t(n)};
}

// cold: the matches kept from earlier searches are dropped before each search, as for a first
// search (or the first after a change); else the repeats are answered from them.
Figures measure(archive::Store& s, const std::vector<archive::Query>& qs, bool cold) {
  std::vector<double> ms;
  int64_t total = 0;
  for (const auto& q : qs) {
    if (cold) s.ForgetSearches();
    auto start = std::chrono::steady_clock::now();
    auto r = s.Search(q);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    if (!r) {
      fmt::print(stderr, "search {}: {}\n", q.Text, r.error().text());
      std::exit(1);
    }
    total += r->Total;
  }
  return figures(std::move(ms), total, qs.size());
}

// The bare FTS5 expression of a query's words (operators of labels and filters left out).
std::string bareExpression(std::string_view text) {
  std::string out;
  std::stringstream ss{std::string(text)};
  for (std::string t; ss >> t;) {
    std::string column;
    if (auto colon = t.find(':'); colon != std::string::npos) {
      std::string key = t.substr(0, colon);
      t = t.substr(colon + 1);
      if (key == "from") column = "sender:";
      else if (key == "subject") column = "subject:";
      else if (key == "to") column = "recipients:";
      else continue;
    }
    if (!out.empty()) out += " AND ";
    out += column + "\"" + t + "\"*";
  }
  return out;
}

// The bare FTS5 count of each query's words on a connection of SQLite's defaults; none for a
// query without words.
std::optional<Figures> bare(const fs::path& db, const std::vector<archive::Query>& qs) {
  sqlite3* h = nullptr;
  sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(h, "SELECT count(*) FROM search WHERE search MATCH ?", -1, &st, nullptr);
  std::vector<double> ms;
  int64_t total = 0;
  for (const auto& q : qs) {
    std::string e = bareExpression(q.Text);
    if (e.empty()) break;
    auto start = std::chrono::steady_clock::now();
    sqlite3_bind_text(st, 1, e.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(st) == SQLITE_ROW) total += sqlite3_column_int64(st, 0);
    sqlite3_reset(st);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  sqlite3_finalize(st);
  sqlite3_close(h);
  if (ms.empty()) return std::nullopt;
  return figures(std::move(ms), total, qs.size());
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes{100000, 1000000};
  if (argc > 1) {
    sizes.clear();
    std::stringstream ss(argv[1]);
    for (std::string x; std::getline(ss, x, ',');) sizes.push_back(std::stoi(x));
  }
  int q = argc > 2 ? std::atoi(argv[2]) : 200;
  fs::path keep = argc > 3 ? fs::path(argv[3]) : fs::path();
  std::vector<std::string> kinds;
  if (argc > 4) {
    std::stringstream ss(argv[4]);
    for (std::string x; std::getline(ss, x, ',');) kinds.push_back(x);
  }
  for (int n : sizes) {
    fs::path dir = keep.empty() ? fs::temp_directory_path() / fmt::format("search-bench-{}-{}", ::getpid(), n)
                                : keep / fmt::format("search-bench-{}", n);
    if (keep.empty() || !fs::exists(dir / "filled")) {
      fs::remove_all(dir);
      {
        auto s = archive::Store::Open(dir);
        if (!s) return 1;
        (void)(*s)->Close();
      }
      auto t0 = std::chrono::steady_clock::now();
      fill(dir / "index.nosync/ambervale.db", n);
      fmt::print("{} messages generated in {:.1f} s\n", n,
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
      if (!keep.empty()) (void)WriteFileAtomic(dir / "filled", "");
    }
    auto s = archive::Store::Open(dir);
    if (!s) return 1;
#if __has_include("archive/search/prefixes.h")
    {
      // An archive from before the prefix bits gains them, as the indexer does in the background.
      auto t = std::chrono::steady_clock::now();
      int calls = 0;
      for (;; ++calls) {
        auto done = (*s)->BuildPrefixes(archive::Store::kPrefixBatch);
        if (!done) {
          fmt::print(stderr, "prefixes: {}\n", done.error().text());
          return 1;
        }
        if (*done) break;
      }
      if (calls > 0) fmt::print("  prefix bits of {:>8} built in {:.1f} s\n", n, since(t));
    }
#endif
#if __has_include("archive/search/query.h")
    {
      // And the sort keys with their orders.
      auto t = std::chrono::steady_clock::now();
      int calls = 0;
      for (;; ++calls) {
        auto done = (*s)->BuildSortKeys(archive::Store::kSortKeyBatch);
        if (!done) {
          fmt::print(stderr, "sort keys: {}\n", done.error().text());
          return 1;
        }
        if (*done) break;
      }
      if (calls > 0) fmt::print("  sort keys of {:>8} built in {:.1f} s\n", n, since(t));
    }
#endif
    (void)(*s)->Close();
    if (kinds.empty()) measureOpen(dir, n);
    s = archive::Store::Open(dir);
    if (!s) return 1;
    std::mt19937 rng(5);
    using Q = archive::Query;
    std::vector<std::pair<std::string, std::vector<Q>>> all;
    auto kind = [&](std::string name, auto make, int count) {
      std::vector<Q> qs;
      for (int i = 0; i < count; ++i) qs.push_back(make(i));
      all.emplace_back(std::move(name), std::move(qs));
    };
    auto wordText = [&] { return fmt::format("w{}x", 200 + rng() % 2000); };
    auto common = [&] { return fmt::format("w{}x", rng() % 5); };
    auto rare = [&] { return fmt::format("w{}x", 15000 + rng() % 5000); };
    // Typed letter by letter: each a first search of its own, few of them.
    const int typed = std::max(3, q / 20);
    const std::vector<std::string> inbox{"INBOX"};
    const std::vector<std::string> allMail{"TRASH", "SPAM"};
    kind("word", [&](int) { return Q{.Text = wordText()}; }, q);
    kind("common", [&](int) { return Q{.Text = common()}; }, q);
    kind("rare", [&](int) { return Q{.Text = rare()}; }, q);
    kind("two", [&](int) { return Q{.Text = fmt::format("w{}x w{}x", rng() % 5, rng() % 50)}; }, q);
    kind("two common", [&](int) {
      // Two of the five commonest words, each in 60 to 99 % of the messages.
      int a = static_cast<int>(rng() % 5), b = static_cast<int>((a + 1 + rng() % 4) % 5);
      return Q{.Text = fmt::format("w{}x w{}x", a, b)};
    }, q);
    // w10 … w19: each the prefix of about a hundred words, together in 80 % of the messages.
    kind("prefix", [&](int) { return Q{.Text = fmt::format("w1{}", rng() % 10)}; }, q);
    kind("from:", [&](int) { return Q{.Text = fmt::format("from:p{}", rng() % 5000)}; }, q);
    kind("subject:", [&](int) { return Q{.Text = "subject:" + wordText()}; }, q);
    kind("label:", [&](int i) { return Q{.Text = i % 2 ? "label:inbox" : "label:Label_7"}; }, q);
    kind("in:", [&](int i) { return Q{.Text = i % 2 ? "in:work" : "in:inbox"}; }, q);
    kind("w", [&](int) { return Q{.Text = "w"}; }, typed);
    kind("w1", [&](int) { return Q{.Text = "w1"}; }, typed);
    kind("w12", [&](int) { return Q{.Text = "w12"}; }, typed);
    // The boxes, orders and filters a person clicks.
    kind("inbox", [&](int i) { return Q{.Label = "INBOX", .Ascending = i % 2 == 1}; }, q / 4);
    kind("inbox rare", [&](int) { return Q{.Text = rare(), .Label = "INBOX"}; }, q);
    kind("inbox word", [&](int) { return Q{.Text = wordText(), .Label = "INBOX"}; }, q);
    kind("inbox common", [&](int) { return Q{.Text = common(), .Label = "INBOX"}; }, q);
    kind("inbox w1", [&](int) { return Q{.Text = "w1", .Label = "INBOX"}; }, typed);
    kind("sent word", [&](int) { return Q{.Text = wordText(), .Label = "SENT"}; }, q);
    kind("all mail", [&](int) { return Q{.Without = allMail}; }, q / 4);
    kind("all w", [&](int) { return Q{.Text = "w", .Without = allMail}; }, typed);
    kind("all w1", [&](int) { return Q{.Text = "w1", .Without = allMail}; }, typed);
    kind("all w12", [&](int) { return Q{.Text = "w12", .Without = allMail}; }, typed);
    kind("all common", [&](int) { return Q{.Text = common(), .Without = allMail}; }, q);
    kind("all rare", [&](int) { return Q{.Text = rare(), .Without = allMail}; }, q);
    kind("inbox by from", [&](int i) { return Q{.Label = "INBOX", .Sort = "from", .Ascending = i % 2 == 1}; }, q / 4);
    kind("all by subject", [&](int) { return Q{.Without = allMail, .Sort = "subject"}; }, q / 4);
    kind("w by from", [&](int) { return Q{.Text = "w", .Sort = "from"}; }, typed);
    kind("w1 by from", [&](int) { return Q{.Text = "w1", .Sort = "from", .Ascending = true}; }, typed);
    kind("w12 by subject", [&](int) { return Q{.Text = "w12", .Sort = "subject"}; }, typed);
    kind("common by from", [&](int) { return Q{.Text = common(), .Sort = "from"}; }, q);
    kind("word by subject", [&](int) { return Q{.Text = wordText(), .Sort = "subject"}; }, q);
    kind("rare by from", [&](int) { return Q{.Text = rare(), .Sort = "from"}; }, q);
    kind("has:attachment", [&](int) { return Q{.Text = "has:attachment"}; }, q / 4);
    kind("inbox attachments", [&](int) { return Q{.Label = "INBOX", .Attachments = true}; }, q / 4);
    kind("is:read", [&](int) { return Q{.Text = "is:read"}; }, q / 4);
    kind("inbox unread", [&](int) { return Q{.Label = "INBOX", .Unread = true}; }, q / 4);
    kind("inbox starred", [&](int) { return Q{.Label = "INBOX", .Starred = true}; }, q / 4);
    kind("word attachments", [&](int) { return Q{.Text = wordText() + " has:attachment"}; }, q);
    kind("w1 is:read", [&](int) { return Q{.Text = "w1 is:read"}; }, typed);
    const fs::path db = dir / "index.nosync/ambervale.db";
    fmt::print("  {:18} {:>8}  {:>17}  {:>17}  {:>17}  {}\n", "kind", "size", "first p50/p99 ms", "repeated p50/p99",
               "bare FTS5 p50/p99", "mean total");
    for (const auto& [name, qs] : all) {
      if (!kinds.empty() && std::ranges::find(kinds, name) == kinds.end()) continue;
      (void)measure(**s, {qs[0]}, true);  // warm the page cache
      Figures cold = measure(**s, qs, true), warm = measure(**s, qs, false);
      auto b = bare(db, qs);
      fmt::print("  {:18} {:>8}  {:7.2f} / {:7.2f}  {:7.2f} / {:7.2f}  {:>17}  {}\n", name, n, cold.p50, cold.p99,
                 warm.p50, warm.p99, b ? fmt::format("{:7.2f} / {:7.2f}", b->p50, b->p99) : std::string("–"),
                 cold.total);
    }
    (void)(*s)->Close();
    if (keep.empty()) fs::remove_all(dir);
  }
  return 0;
}
