// The check of every message file (CheckFiles, as the account's weekly task runs it): how long it
// takes over a kept account, and how much longer a person's search and action wait while it runs,
// paired in one run with the same requests while it is held.
//
// Usage: files_check_run ACCOUNT_FOLDER [fresh] [normal] [paired]
//   fresh: the digests are dropped first, so the first pass is an older archive's (each file read
//   and its digest recorded); the second pass only reads and checks.
//   normal: the check at the normal priority (on a busy machine the lowest one barely runs).
//   paired: only the requests beside the check, without the passes alone.
// Prints the duration and rate of each pass alone, then the p50/p99/max of a first search (the
// kept matches forgotten before each), and of an action (a label added and taken off again),
// alternately with the check held and running (the check at the lowest CPU and disk priority, as
// the worker runs it).
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>

#include "archive/store.h"

using namespace ambervale;
using Clk = std::chrono::steady_clock;

namespace {

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "files_check_run: %s\n", what.c_str());
  std::exit(1);
}

double msSince(Clk::time_point t) { return std::chrono::duration<double, std::milli>(Clk::now() - t).count(); }

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5))];
}

// As the worker's check runs: nice 19 and the idle disk class.
void lowestPriority() {
  const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
  (void)::setpriority(PRIO_PROCESS, tid, 19);
  constexpr int kWhoProcess = 1, kClassIdle = 3, kClassShift = 13;
  (void)::syscall(SYS_ioprio_set, kWhoProcess, static_cast<int>(tid), kClassIdle << kClassShift);
}

struct Pass {
  double seconds = 0, cpu = 0;  // wall time and the checking thread's own CPU time
  int64_t read = 0, recorded = 0, changed = 0;
};

double threadCpu() {
  struct rusage u {};
  ::getrusage(RUSAGE_THREAD, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

bool gLowest = true;

// One whole pass in slices of 256, as the worker's task takes them; hold pauses it between slices.
Pass runPass(archive::Store& st, const std::atomic<bool>* hold = nullptr, const std::atomic<bool>* stop = nullptr) {
  Pass p;
  const auto t0 = Clk::now();
  const double c0 = threadCpu();
  double held = 0;
  int64_t from = 0;
  for (;;) {
    if (stop && stop->load()) break;
    if (hold && hold->load()) {
      const auto h = Clk::now();
      while (hold->load() && !(stop && stop->load())) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      held += msSince(h) / 1000;
      continue;
    }
    auto r = st.CheckFiles(from, 256);
    if (!r) die(r.error().text());
    p.read += r->Read;
    p.recorded += r->Recorded;
    p.changed += static_cast<int64_t>(r->Changes.size());
    from = r->Next;
    if (r->Done) break;
  }
  p.seconds = msSince(t0) / 1000 - held;
  p.cpu = threadCpu() - c0;
  return p;
}

void printPass(const char* name, const Pass& p) {
  std::printf("%s: %.1f s for %lld files (%.0f files/s; CPU %.1f s, %.1f us a file), %lld digests recorded, %lld changed\n",
              name, p.seconds, static_cast<long long>(p.read), p.seconds > 0 ? static_cast<double>(p.read) / p.seconds : 0,
              p.cpu, p.read > 0 ? p.cpu * 1e6 / static_cast<double>(p.read) : 0, static_cast<long long>(p.recorded),
              static_cast<long long>(p.changed));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) die("usage: files_check_run ACCOUNT_FOLDER [fresh]");
  const std::filesystem::path dir = argv[1];
  bool fresh = false, paired = false;
  for (int i = 2; i < argc; ++i) {
    if (std::string(argv[i]) == "fresh") fresh = true;
    if (std::string(argv[i]) == "normal") gLowest = false;
    if (std::string(argv[i]) == "paired") paired = true;
  }
  if (fresh) {
    sqlite3* h = nullptr;
    if (sqlite3_open((dir / "index.nosync/ambervale.db").c_str(), &h) != SQLITE_OK) die("cannot open the index");
    (void)sqlite3_exec(h, "DELETE FROM message_digests", nullptr, nullptr, nullptr);
    sqlite3_close(h);
  }
  auto opened = archive::Store::Open(dir);
  if (!opened) die(opened.error().text());
  std::shared_ptr<archive::Store> st = *opened;

  // The passes alone, each in a thread of the lowest priority.
  Pass first, second;
  if (!paired) std::thread([&] {
    lowestPriority();
    first = runPass(*st);
  }).join();
  if (!paired) printPass(fresh ? "first pass (recording digests)" : "first pass", first);
  if (!paired) std::thread([&] {
    lowestPriority();
    second = runPass(*st);
  }).join();
  if (!paired) printPass("second pass (checking)", second);

  // The person's requests, alternately with the check held and running, 2 s each phase.
  auto rows = st->Search({.Text = "", .Label = "INBOX", .Limit = 50});
  if (!rows || rows->Rows.empty()) die("no INBOX rows to act on");
  std::vector<std::string> ids;
  for (const auto& r : rows->Rows) ids.push_back(r.ID);
  const std::vector<std::string> words = {"the", "time", "people", "work", "year", "tha", "mo", "report"};
  std::atomic<bool> hold{true}, stop{false};
  Pass during;
  std::thread checker([&] {
    lowestPriority();
    for (;;) {
      Pass p = runPass(*st, &hold, &stop);
      during.read += p.read;
      during.seconds += p.seconds;
      if (stop.load()) return;
    }
  });
  std::vector<double> search[2], act[2];
  size_t n = 0;
  for (int round = 0; round < 20; ++round) {
    for (int running = 0; running < 2; ++running) {
      hold.store(running == 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const auto end = Clk::now() + std::chrono::seconds(2);
      while (Clk::now() < end) {
        st->ForgetSearches();
        auto t = Clk::now();
        auto r = st->Search({.Text = words[n % words.size()], .Label = "INBOX"});
        if (!r) die(r.error().text());
        search[running].push_back(msSince(t));
        const std::string& id = ids[n % ids.size()];
        t = Clk::now();
        if (!st->AdjustLabels({id}, {"STARRED"}, {}) || !st->AdjustLabels({id}, {}, {"STARRED"})) die("action failed");
        act[running].push_back(msSince(t) / 2);
        ++n;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
  }
  stop.store(true);
  hold.store(false);
  checker.join();
  for (const char* what : {"search", "action"}) {
    auto& v = std::string(what) == "search" ? search : act;
    std::printf("%s (ms)  held: p50 %.2f p99 %.2f max %.2f  running: p50 %.2f p99 %.2f max %.2f  (n %zu / %zu)\n", what,
                percentile(v[0], 0.5), percentile(v[0], 0.99), percentile(v[0], 1), percentile(v[1], 0.5),
                percentile(v[1], 0.99), percentile(v[1], 1), v[0].size(), v[1].size());
  }
  std::printf("check while the requests ran (%s priority): %lld files in %.1f s (%.0f files/s)\n",
              gLowest ? "lowest" : "normal", static_cast<long long>(during.read),
              during.seconds, during.seconds > 0 ? static_cast<double>(during.read) / during.seconds : 0);
  (void)st->Close();
  return 0;
}
