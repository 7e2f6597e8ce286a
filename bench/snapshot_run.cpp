// Snapshot and backup speed: one history snapshot of a large archive (seconds and bytes, then the
// unchanged check and a small delta), and a backup of many messages (MB/s of message bytes).
// Usage: snapshot_run [messages in the snapshot archive] [messages in the backup archive]
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <atomic>
#include <random>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "archive/store.h"
#include "base/file.h"
#include "engine/account.h"
#include "engine/engine.h"
#include "engine/history/snapshots.h"

namespace fs = std::filesystem;
using namespace ambervale;
using Clock_ = std::chrono::steady_clock;

namespace {

double since(Clock_::time_point t) { return std::chrono::duration<double>(Clock_::now() - t).count(); }

// Prints the message and ends the process on the first failure. std::exit does not unwind the
// stack, so the cleanup at the end of main is skipped and the temporary folder stays on disk.
void check(bool ok, const std::string& what) {
  if (!ok) {
    fmt::print(stderr, "snapshot_run: {}\n", what);
    std::exit(1);
  }
}

// Index rows straight into the store's database: what a snapshot reads, without the cost of
// saving every message through the store.
void fillRows(const fs::path& dir, int n, bool withFiles, int64_t& bytes) {
  {
    // The raw connection below only inserts rows, so the store has to be opened first to create
    // the folder, the database and its tables. It is closed again before that second connection
    // starts writing.
    auto st = archive::Store::Open(dir);
    check(st.has_value(), "opening the store");
    std::vector<archive::LabelName> labels;
    for (int i = 0; i < 30; ++i) labels.push_back({fmt::format("Label_{}", i), fmt::format("Folder {}", i), "user"});
    labels.push_back({"INBOX", "INBOX", "system"});
    check((*st)->SetLabelNames(labels).has_value(), "labels");
    (void)(*st)->Close();
  }
  sqlite3* db = nullptr;
  check(sqlite3_open((dir / "index.nosync/ambervale.db").c_str(), &db) == SQLITE_OK, "opening the index");
  // All rows go in under one transaction with synchronous off, so no row pays for its own sync.
  // The COMMIT after the loop makes them visible to the store that is opened next.
  sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF; BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO messages(id, thread_id, labels, internal_date, size, path, message_id, subject, "
                     "sender, recipients, snippet, deleted, fetched_at) VALUES(?,?,?,?,?,?,'','','','','',?,0)",
                     -1, &ins, nullptr);
  // The fixed seed makes repeated runs of the same binary generate the same archive, so their
  // figures can be compared.
  std::mt19937_64 rng(42);
  const int64_t start = 1262304000000;  // 2010
  std::string body;
  for (int i = 0; i < n; ++i) {
    // Ids are 16 hex digits, distinct and rising with i: i = 0 gives 0000010000000000 and i = 1
    // gives 0000010000001eef. The fixed width makes their text order match their numeric order.
    const std::string id = fmt::format("{:016x}", 0x10000000000ULL + static_cast<uint64_t>(i) * 7919);
    // Dates are in milliseconds, so 600000 is ten minutes and a million rows span about 19 years.
    // The UTC year and month of the date choose the folder in the path.
    const int64_t date = start + int64_t{i} * 600000;  // every ten minutes
    const std::time_t secs = date / 1000;
    std::tm tm{};
    gmtime_r(&secs, &tm);
    const std::string rel = fmt::format("mail/{:04}/{:02}/{}.eml", tm.tm_year + 1900, tm.tm_mon + 1, id);
    // The list starts and ends with a space, so each label has one on both sides: " INBOX Label_7
    // " for about three rows in four, " INBOX Label_7 UNREAD " for the rest.
    const std::string labels = fmt::format(" INBOX Label_{} {}", rng() % 30, rng() % 4 ? "" : "UNREAD ");
    int64_t size = 0;
    if (withFiles) {
      // Mail-like text: headers and words, some of it random so that it compresses as mail does.
      const size_t len = 2000 + rng() % 18000;
      body = fmt::format("From: Sender {0} <s{0}@example.org>\r\nTo: me@example.com\r\nSubject: note {0}\r\n"
                         "Message-ID: <{1}@example.org>\r\n\r\n",
                         rng() % 5000, id);
      static const char* words[] = {"the", "archive", "mail", "of", "twenty", "years", "and", "message", "kept",
                                    "safe", "backup", "disk", "reply", "thanks", "regards", "meeting"};
      // The headers count towards len, and the loop stops at the first piece that reaches it, so a
      // file has 2,000 to about 20,000 bytes. About one piece in eight is a random hex number.
      while (body.size() < len) {
        if (rng() % 8 == 0) {
          body += fmt::format("{:x} ", rng());
        } else {
          body += words[rng() % 16];
          body += rng() % 12 ? " " : "\r\n";
        }
      }
      fs::create_directories((dir / rel).parent_path());
      FILE* f = std::fopen((dir / rel).c_str(), "wb");
      check(f != nullptr, "writing a message");
      std::fwrite(body.data(), 1, body.size(), f);
      std::fclose(f);
      size = static_cast<int64_t>(body.size());
      // Adds to the caller's total, which therefore has to start at zero; main later divides it by
      // the backup time.
      bytes += size;
    }
    sqlite3_bind_text(ins, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    // Integer division puts three messages in a thread: i = 0, 1 and 2 share one, and i = 3 starts
    // the next. SQLITE_TRANSIENT makes SQLite copy the text, which is needed because the temporary
    // string is gone before the step.
    sqlite3_bind_text(ins, 2, fmt::format("{:016x}", 0x20000000000ULL + static_cast<uint64_t>(i / 3)).c_str(), -1,
                      SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 3, labels.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(ins, 4, date);
    sqlite3_bind_int64(ins, 5, size);
    sqlite3_bind_text(ins, 6, rel.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(ins, 7, rng() % 50 == 0 ? 1 : 0);
    check(sqlite3_step(ins) == SQLITE_DONE, "inserting a row");
    // The statement must be reset before it can be bound again. Each pass binds all seven
    // parameters, so no value carries over from the previous row.
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

// With the error_code overload a missing file does not throw: file_size returns its all-ones
// value, which becomes -1 here.
int64_t fileBytes(const fs::path& p) {
  std::error_code ec;
  return static_cast<int64_t>(fs::file_size(p, ec));
}

// This process's anonymous memory (heap, SQLite's caches; not mapped files), sampled every 10 ms:
// the peak since the last take, in MB.
class Peak {
 public:
  Peak() : thread_([this](std::stop_token st) {
    while (!st.stop_requested()) {
      sample();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }) {}
  // Samples once itself, so an interval shorter than 10 ms still gets a reading. The peak restarts
  // from the current use, not from zero, and kilobytes become megabytes: 204800 gives 200.
  int64_t take() {
    sample();
    return peak_.exchange(now_.load()) / 1024;
  }

 private:
  void sample() {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return;
    char line[256];
    long long v = 0;
    while (std::fgets(line, sizeof line, f)) {
      if (std::sscanf(line, "RssAnon: %lld", &v) == 1) break;
    }
    std::fclose(f);
    now_ = v;
    int64_t p = peak_.load();
    // Both the sampling thread and take() come through here. A failed exchange reloads p, so the
    // loop ends once the stored peak is at least v, and a lower reading never replaces a higher
    // one.
    while (v > p && !peak_.compare_exchange_weak(p, v)) {
    }
  }
  std::atomic<int64_t> peak_{0}, now_{0};
  // Declared last so that the counters exist before the thread starts. On destruction the jthread
  // is asked to stop and joined first, while the counters are still alive.
  std::jthread thread_;
};

// Holds what one backup needs: an engine, an account made on it and the open store they work on.
// The account is built from a reference to the engine, so the engine must outlive it.
struct Rig {
  std::unique_ptr<engine::Engine> e;
  std::shared_ptr<engine::Account> a;
  std::shared_ptr<archive::Store> st;
  Rig(const fs::path& root, const fs::path& dir) {
    engine::Options o;
    o.Support = root / "support";
    auto made = engine::Engine::New(std::move(o));
    check(made.has_value(), "making the engine");
    e = std::move(*made);
    auto opened = archive::Store::Open(dir);
    check(opened.has_value(), "opening the store");
    st = *opened;
    a = std::make_shared<engine::Account>(*e, "bench@example.com");
    a->setStore(st);
  }
  ~Rig() {
    // Lets go of the account before the store it was given is closed; the engine is destroyed
    // after this body, with the other members.
    a.reset();
    (void)st->Close();
  }
  // Returns the seconds taken by backUp alone and passes its result out through wrote. A failed
  // backup ends the program, so a returned time belongs to a completed run.
  double run(const fs::path& tree, bool history, bool& wrote) {
    const auto t = Clock_::now();
    auto r = a->backUp(Context::Unbounded(), tree, history, [](const std::string&) {});
    check(r.has_value(), r ? "" : r.error().text());
    wrote = *r;
    return since(t);
  }
};

}  // namespace

int main(int argc, char** argv) {
  const int nSnap = argc > 1 ? std::atoi(argv[1]) : 1000000;
  const int nBackup = argc > 2 ? std::atoi(argv[2]) : 100000;
  // mkdtemp replaces the six X characters in place, so it needs a writable string, and root may be
  // read from it only afterwards.
  std::string tmpl = (fs::temp_directory_path() / "snapshot-run-XXXXXX").string();
  check(::mkdtemp(tmpl.data()) != nullptr, "making a folder");
  const fs::path root = tmpl;

  {
    const fs::path dir = root / "big";
    int64_t ignored = 0;
    auto t = Clock_::now();
    fillRows(dir, nSnap, false, ignored);
    fmt::print("archive of {} messages made in {:.1f} s\n", nSnap, since(t));
    Rig rig(root, dir);
    const fs::path tree = dir / "history";
    bool wrote = false;
    Peak peak;
    // This take also restarts the peak, so the next one covers the snapshot and not the building
    // of the archive.
    const int64_t before = peak.take();
    const double first = rig.run(tree, true, wrote);
    fmt::print("peak anonymous memory: before the snapshot {} MB, during it {} MB\n", before, peak.take());
    auto times = *engine::snapshotTimes(tree);
    const int64_t size = fileBytes(tree / "snapshots" / (engine::stampOf(times.front()) + ".json.gz"));
    fmt::print("history snapshot of {} messages: {:.2f} s, {} bytes ({:.1f} bytes a message)\n", nSnap, first, size,
               static_cast<double>(size) / nSnap);
    const double same = rig.run(tree, true, wrote);
    fmt::print("check with nothing changed: {:.2f} s, written: {}, peak anonymous memory {} MB\n", same, wrote,
               peak.take());
    auto ids = *rig.st->Entries();
    // Steps of 997 spread the changes over the list: entries 0, 997, 1994 and so on. The last step
    // is 98,703, so longer lists give 100 different messages and shorter ones wrap round.
    for (int i = 0; i < 100; ++i) (void)rig.st->SetLabels(ids[static_cast<size_t>(i) * 997 % ids.size()].ID, {"TRASH"});
    ids = {};
    (void)peak.take();
    const double delta = rig.run(tree, true, wrote);
    // The list is read again because the run added to it. From here the front entry is used as the
    // delta and the back entry as the full snapshot.
    times = *engine::snapshotTimes(tree);
    fmt::print("delta after 100 changes: {:.2f} s, {} bytes, peak anonymous memory {} MB\n", delta,
               fileBytes(tree / "snapshots" / (engine::stampOf(times.front()) + ".json.gz")), peak.take());
    {
      // The peer: the rows and the newest snapshot each read whole, as one list in memory.
      auto rows = rig.st->Entries();
      auto whole = engine::readSnapshot(tree, times.back());
      fmt::print("the rows and the full snapshot read whole instead ({} and {} entries): peak anonymous memory {} MB\n",
                 rows ? rows->size() : 0, whole ? whole->messages.size() : 0, peak.take());
    }
    t = Clock_::now();
    auto resolved = engine::full(tree, times.front());
    check(resolved.has_value(), "resolving the delta");
    fmt::print("resolving that delta: {:.2f} s, {} entries\n", since(t), resolved->messages.size());
  }
  {
    const fs::path dir = root / "mail";
    int64_t bytes = 0;
    auto t = Clock_::now();
    fillRows(dir, nBackup, true, bytes);
    fmt::print("archive of {} messages ({:.0f} MB) made in {:.1f} s\n", nBackup, bytes / 1048576.0, since(t));
    Rig rig(root, dir);
    const fs::path tree = root / "usb/bench@example.com";
    bool wrote = false;
    const double secs = rig.run(tree, false, wrote);
    std::error_code ec;
    int64_t stored = 0;
    // If the folder cannot be opened, the error_code constructor yields the end iterator and
    // stored remains 0.
    for (auto it = fs::recursive_directory_iterator(tree / "messages", ec); it != fs::recursive_directory_iterator();
         ++it) {
      if (it->is_regular_file()) stored += static_cast<int64_t>(it->file_size());
    }
    // Speed is taken from the original message bytes, not the stored ones: 1,000 MB backed up in
    // 10 s is 100 MB/s, even if the copies take 400 MB, shown as 40 %.
    fmt::print("backup of {} messages: {:.1f} s, {:.1f} MB/s of message bytes, copies {:.0f} MB ({:.0f} %)\n", nBackup,
               secs, bytes / 1048576.0 / secs, stored / 1048576.0, 100.0 * static_cast<double>(stored) / bytes);
    const double again = rig.run(tree, false, wrote);
    fmt::print("second backup with nothing changed: {:.2f} s, written: {}\n", again, wrote);
  }
  // Both blocks have ended by now, so their stores are closed before the folder goes.
  fs::remove_all(root);
  return 0;
}
