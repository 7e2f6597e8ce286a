// The archive's speed on a real maildir (or any folder of message files):
//   archive_run index DIR [ARCHIVE]   saves every message without syncing, then times the indexer
//                                     (ARCHIVE keeps the result for the search mode; BATCH=N in
//                                     the environment asks IndexPending for N at a time)
//   archive_run save DIR              saves as the sync does (20 workers, one message each), then as
//                                     the Takeout import does (batches); every message durable
//   archive_run search ARCHIVE QUERY… p50 and p99 of each query over repeated runs, cold and warm
//                                     (what the index gains in the background built first)
//   archive_run fts DIR               the bare full-text insert of the same messages' index rows
//                                     in one transaction, the indexer's floor
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "archive/save_queue.h"
#include "archive/store.h"
#include "base/file.h"
#include "bench/index_run.h"

using namespace ambervale;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// The message files below dir (maildir tmp/ folders and dot-files left out), in name order.
std::vector<fs::path> messageFiles(const fs::path& dir) {
  std::vector<fs::path> paths;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (it->is_directory()) {
      if (name.starts_with(".") || name == "tmp") it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file() && !name.starts_with(".")) paths.push_back(it->path());
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

// A date per message spread over twenty years, so files fill many month folders.
int64_t dateOf(size_t i) { return 1104537600000LL + static_cast<int64_t>(i) * 31000000LL; }

std::string idOf(size_t i) { return fmt::format("{:x}", 0x180000000000ULL + i); }

fs::path scratch(const char* what) {
  fs::path p = fs::temp_directory_path() / fmt::format("archive-run-{}-{}", what, ::getpid());
  fs::remove_all(p);
  return p;
}

double cpuMs() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

int64_t peakRSSMB() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024;
}

int index(const fs::path& maildir, const fs::path& keep) {
  auto files = messageFiles(maildir);
  if (files.empty()) {
    fmt::print(stderr, "no messages in {}\n", maildir.string());
    return 1;
  }
  fs::path dir = keep.empty() ? scratch("index") : keep;
  auto s = archive::Store::Open(dir);
  if (!s) {
    fmt::print(stderr, "{}\n", s.error().text());
    return 1;
  }
  (*s)->SetIndexOnRecord(false);
  (*s)->SetFileSync([](const std::vector<int>&) -> Result<void> { return {}; });
  size_t bytes = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    auto raw = ReadFile(files[i]);
    if (!raw) continue;
    bytes += raw->size();
    if (auto r = (*s)->SaveMessage(*raw, {.ID = idOf(i), .Labels = {"INBOX"}, .Date = dateOf(i)}); !r) {
      fmt::print(stderr, "save: {}\n", r.error().text());
      return 1;
    }
  }
  int64_t rssBefore = peakRSSMB();
  // A profiler can attach here to see the indexer alone.
  fmt::print(stderr, "saved; indexing (pid {})\n", ::getpid());
  auto t = bench::IndexAll(**s, getenv("BATCH") ? atoi(getenv("BATCH")) : archive::Store::kIndexBatch);
  if (!t) {
    fmt::print(stderr, "index: {}\n", t.error().text());
    return 1;
  }
  fmt::print("parse+index: {:.0f} messages/s\n", t->messages / t->secs);
  fmt::print("  ({} messages, {:.0f} MB, {:.2f} s, CPU {:.2f} s = {:.0f} messages per CPU second; "
             "peak RSS {} MB, {} MB before indexing)\n",
             t->messages, bytes / 1e6, t->secs, t->cpuSecs, t->messages / t->cpuSecs, peakRSSMB(),
             rssBefore);
  (void)(*s)->Close();
  if (keep.empty()) fs::remove_all(dir);
  return 0;
}

// One store filled with every message, durable, by run; messages/s.
template <class Run>
double timedSave(const std::vector<std::string>& msgs, const char* what, Run run) {
  fs::path dir = scratch(what);
  auto s = archive::Store::Open(dir);
  if (!s) {
    fmt::print(stderr, "{}\n", s.error().text());
    return -1;
  }
  auto start = Clock::now();
  bool ok = run(**s);
  double secs = since(start);
  (void)(*s)->Close();
  fs::remove_all(dir);
  return ok ? static_cast<double>(msgs.size()) / secs : -1;
}

// The bytes of every message file below dir; none (and a line saying so) when there are none.
std::vector<std::string> readMessages(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& f : messageFiles(dir)) {
    if (auto r = ReadFile(f)) out.push_back(std::move(*r));
  }
  if (out.empty()) fmt::print(stderr, "no messages in {}\n", dir.string());
  return out;
}

archive::MessageMeta metaOf(size_t i) {
  return {.ID = idOf(i), .Thread = idOf(i), .Labels = {"INBOX", "UNREAD"}, .Date = dateOf(i)};
}

int save(const fs::path& maildir) {
  // Read before the clock starts: the figure is the store's, not the source folder's.
  std::vector<std::string> msgs = readMessages(maildir);
  if (msgs.empty()) return 1;
  // As the sync does: its download workers, one message in flight each.
  constexpr int kWorkers = 20;
  double sync = timedSave(msgs, "save", [&](archive::Store& s) {
    std::atomic<size_t> next{0};
    std::atomic<int> failed{0};
    {
      std::vector<std::jthread> workers;
      for (int w = 0; w < kWorkers; ++w) {
        workers.emplace_back([&] {
          for (size_t i; (i = next++) < msgs.size();) {
            if (auto r = s.SaveMessage(msgs[i], metaOf(i)); !r && failed++ == 0) {
              fmt::print(stderr, "save: {}\n", r.error().text());
            }
          }
        });
      }
    }
    return failed == 0;
  });
  // As the Takeout import does: one reader handing messages over in order to the save queue.
  archive::SaveQueue::Options o;
  double import = timedSave(msgs, "import", [&](archive::Store& s) {
    archive::SaveQueue q(std::shared_ptr<archive::Store>(&s, [](archive::Store*) {}), o);
    for (size_t i = 0; i < msgs.size(); ++i) {
      if (auto r = q.put(msgs[i], metaOf(i)); !r) break;
    }
    auto r = q.finish();
    if (!r) fmt::print(stderr, "import: {}\n", r.error().text());
    return r && q.saved() == static_cast<int64_t>(msgs.size());
  });
  if (sync < 0 || import < 0) return 1;
  fmt::print("save: {:.0f} messages/s\n", sync);
  fmt::print("save as the import does: {:.0f} messages/s\n", import);
  fmt::print("  ({} messages; {} workers one message each, and the import's {} threads of batches of up to {}; "
             "every one synced before its row)\n",
             msgs.size(), kWorkers, o.threads, o.batch);
  return 0;
}

int fts(const fs::path& maildir) {
  std::vector<std::string> raws = readMessages(maildir);
  if (raws.empty()) return 1;
  fs::path dir = scratch("fts");
  auto t = bench::BareInsert(raws, dir);
  fs::remove_all(dir);
  if (!t) {
    fmt::print(stderr, "fts: {}\n", t.error().text());
    return 1;
  }
  fmt::print("bare FTS5 insert: {:.0f} messages/s\n", t->messages / t->secs);
  fmt::print("  ({} rows in one transaction, {:.2f} s, CPU {:.2f} s = {:.0f} rows per CPU second)\n",
             t->messages, t->secs, t->cpuSecs, t->messages / t->cpuSecs);
  return 0;
}

// Each query runs first with the kept matches dropped before every run (cold: as a first
// search, or one after a change), then as the pages after the first run it (warm).
int search(const fs::path& archiveDir, const std::vector<std::string>& queries) {
  auto s = archive::Store::Open(archiveDir);
  if (!s) {
    fmt::print(stderr, "{}\n", s.error().text());
    return 1;
  }
  // An index from before the prefix bits, the address columns' words or the sort keys gains them
  // first, as the worker does after indexing.
  for (auto build : {&archive::Store::BuildPrefixes, &archive::Store::BuildSortKeys}) {
    for (;;) {
      auto done = ((**s).*build)(2000);
      if (!done) {
        fmt::print(stderr, "{}\n", done.error().text());
        return 1;
      }
      if (*done) break;
    }
  }
  constexpr int kRuns = 100;
  for (const auto& q : queries) {
    for (bool cold : {true, false}) {
      // Wall time, and the thread's CPU time beside it: on a loaded machine the wall time also
      // holds the waits for a core.
      std::vector<double> ms, cpu;
      int64_t total = 0;
      for (int i = 0; i < kRuns + 3; ++i) {
        if (cold) (*s)->ForgetSearches();
        auto t = Clock::now();
        double c = cpuMs();
        auto r = (*s)->Search({.Text = q});
        double d = since(t) * 1000;
        c = cpuMs() - c;
        if (!r) {
          fmt::print(stderr, "{}: {}\n", q, r.error().text());
          return 1;
        }
        total = r->Total;
        if (i >= 3) {  // the first runs warm the page cache
          ms.push_back(d);
          cpu.push_back(c);
        }
      }
      std::sort(ms.begin(), ms.end());
      std::sort(cpu.begin(), cpu.end());
      fmt::print("{} ({}): p50 {:.2f} ms, p99 {:.2f} ms; CPU p50 {:.2f} ms, p99 {:.2f} ms ({} matches)\n", q,
                 cold ? "cold" : "warm", ms[ms.size() / 2], ms[ms.size() * 99 / 100], cpu[cpu.size() / 2],
                 cpu[cpu.size() * 99 / 100], total);
    }
  }
  fmt::print("peak RSS {} MB\n", peakRSSMB());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "index" && argc >= 3) return index(argv[2], argc > 3 ? fs::path(argv[3]) : fs::path());
  if (mode == "save" && argc == 3) return save(argv[2]);
  if (mode == "fts" && argc == 3) return fts(argv[2]);
  if (mode == "search" && argc >= 4) return search(argv[2], std::vector<std::string>(argv + 3, argv + argc));
  fmt::print(stderr,
             "usage: archive_run index DIR [ARCHIVE] | save DIR | fts DIR | search ARCHIVE QUERY...\n");
  return 2;
}
