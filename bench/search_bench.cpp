// Search latency over 100,000 and 1,000,000 indexed messages: word queries (common, rare, two
// words, a broad prefix), from:, label: and in:, p50 and p99, cold (no matches kept from earlier
// searches) and warm. The rows and full-text rows are generated straight into the index (search
// reads nothing else), then searched through the store. Before the searches, the open of the
// archive (with its first search) beside a bare quick check of the same file, each with the
// file's pages dropped from the page cache first (cold) and with them kept (warm).
// Then the searches the list sends as a word is typed letter by letter ("w", "w1", "w12": every
// word of the vocabulary starts with w), each alone.
// Usage: search_bench [sizes=100000,1000000] [queries per kind=200] [KEEP] [kinds]
//   KEEP: a folder in which each size's archive is kept and reused by later runs ("" for none)
//   kinds: the kinds to run, comma-separated (word,common,…,w,w1,w12); all when absent
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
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
                     "0, 0, 1, 0, 'gmail')",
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
    std::string sender = fmt::format("Person {0} <p{0}@example.com>", rng() % 5000);
    std::string body;
    for (int k = 0; k < 60; ++k) body += word() + " ";
    sqlite3_bind_text(msg, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(msg, 2, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(msg, 3, labelSets[rng() % 10], -1, SQLITE_STATIC);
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

// cold: the matches kept from earlier searches are dropped before each search, as for a first
// search (or the first after a change); else the repeats are answered from them.
Figures measure(archive::Store& s, const std::vector<std::string>& texts, bool cold) {
  std::vector<double> ms;
  int64_t total = 0;
  for (const auto& t : texts) {
    if (cold) s.ForgetSearches();
    auto start = std::chrono::steady_clock::now();
    auto r = s.Search({.Text = t});
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    if (!r) {
      fmt::print(stderr, "search {}: {}\n", t, r.error().text());
      std::exit(1);
    }
    total += r->Total;
  }
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 99 / 100)],
          total / int64_t(texts.size())};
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
#if __has_include("archive/prefixes.h")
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
    (void)(*s)->Close();
    if (kinds.empty()) measureOpen(dir, n);
    s = archive::Store::Open(dir);
    if (!s) return 1;
    std::mt19937 rng(5);
    std::vector<std::string> word, common, rare, two, twoCommon, prefix, from, label, in;
    // Typed letter by letter: each a first search of its own, few of them (the old plan took
    // tens of seconds for one letter).
    const int typed = std::max(3, q / 20);
    std::vector<std::string> w1(typed, "w"), w2(typed, "w1"), w3(typed, "w12");
    for (int i = 0; i < q; ++i) {
      word.push_back(fmt::format("w{}x", 200 + rng() % 2000));
      common.push_back(fmt::format("w{}x", rng() % 5));
      rare.push_back(fmt::format("w{}x", 15000 + rng() % 5000));
      two.push_back(fmt::format("w{}x w{}x", rng() % 5, rng() % 50));
      from.push_back(fmt::format("from:p{}", rng() % 5000));
      label.push_back(i % 2 ? "label:inbox" : "label:Label_7");
      in.push_back(i % 2 ? "in:work" : "in:inbox");
      // Two of the five commonest words, each in 60 to 99 % of the messages.
      int a = static_cast<int>(rng() % 5), b = static_cast<int>((a + 1 + rng() % 4) % 5);
      twoCommon.push_back(fmt::format("w{}x w{}x", a, b));
      // w10 … w19: each the prefix of about a hundred words, together in 80 % of the messages.
      prefix.push_back(fmt::format("w1{}", rng() % 10));
    }
    for (auto& [name, texts] : {std::pair{"word", word}, std::pair{"common", common},
                                std::pair{"rare", rare}, std::pair{"two", two},
                                std::pair{"two common", twoCommon}, std::pair{"prefix", prefix},
                                std::pair{"from:", from}, std::pair{"label:", label},
                                std::pair{"in:", in}, std::pair{"w", w1}, std::pair{"w1", w2},
                                std::pair{"w12", w3}}) {
      if (!kinds.empty() && std::ranges::find(kinds, std::string(name)) == kinds.end()) continue;
      (void)measure(**s, {texts[0]}, true);  // warm the page cache
      for (bool cold : {true, false}) {
        Figures f = measure(**s, texts, cold);
        fmt::print("  {:10} query over {:>8} ({}): p50 {:7.2f} ms  p99 {:7.2f} ms  (mean total {})\n", name, n,
                   cold ? "cold" : "warm", f.p50, f.p99, f.total);
      }
    }
    (void)(*s)->Close();
    if (keep.empty()) fs::remove_all(dir);
  }
  return 0;
}
