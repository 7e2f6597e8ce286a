// WriteAllMbox of an archive of 100,000 messages, into /dev/null and into a file. The archive is
// laid out directly (files and rows in one transaction) so that building it takes seconds.
// Usage: mbox_bench [messages=100000] [folder]   (the archive is kept for the next run)
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <fmt/format.h>

#include "archive/store.h"
#include "base/writer.h"

using namespace ambervale;
namespace fs = std::filesystem;

namespace {

// Times the mbox export of one archive twice, first with the output discarded and then into a real
// file, so the gap between the two shows what writing the file costs. The archive is built only
// when its folder has no index yet: the store creates the schema and is closed, then rows and mail
// files are written directly. Both passes go through a small counting writer, which supplies the
// byte totals for the rates.
double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

bool build(const fs::path& dir, int n) {
  {
    auto s = archive::Store::Open(dir);  // makes the folders and the schema
    if (!s) return false;
    (void)(*s)->SetLabelNames({{"INBOX", "INBOX", "system"}, {"Label_1", "Work", "user"}});
    (void)(*s)->Close();
  }
  sqlite3* db = nullptr;
  if (sqlite3_open((dir / "index.nosync" / "ambervale.db").c_str(), &db) != SQLITE_OK) return false;
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  // The row points at the mail file by its relative path, is marked as indexed, and leaves
  // subject, sender and the other text columns empty.
  sqlite3_prepare_v2(db,
                     "INSERT INTO messages (id, thread_id, labels, internal_date, size, path, message_id, subject, "
                     "sender, recipients, snippet, deleted, fetched_at, indexed) "
                     "VALUES (?, ?, ?, ?, ?, ?, '', '', '', '', '', ?, 0, 1)",
                     -1, &st, nullptr);
  std::mt19937_64 rng(7);
  for (int i = 0; i < n; ++i) {
    std::string id = fmt::format("{:x}", 0x18c2f0a1b2c3d4e5ULL + i);
    // Messages lie one minute apart, in milliseconds. The product needs 64 bits: at i = 99,999 it
    // is 5,999,940,000, too large for an int.
    int64_t date = 1600000000000 + int64_t{i} * 60000;
    std::string rel = fmt::format("mail/2020/{:02}/{}.eml", 1 + i % 12, id);
    std::string raw = fmt::format("From: a@example.com\r\nTo: b@example.com\r\nSubject: number {}\r\n\r\n", i);
    // Between 20 and 219 body lines.
    size_t lines = 20 + rng() % 200;
    for (size_t l = 0; l < lines; ++l)
      raw += l % 40 == 7 ? "From the quoted line\r\n" : "A line of text of some sixty bytes, as mail tends to have.\r\n";
    // An ofstream does not create folders, so the month's folder has to exist first.
    fs::create_directories((dir / rel).parent_path());
    std::ofstream(dir / rel, std::ios::binary) << raw;
    // SQLITE_TRANSIENT makes SQLite take its own copy of the string; the label literals below
    // outlive the statement and can be bound as static.
    sqlite3_bind_text(st, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 3, i % 3 ? " INBOX Label_1 " : " UNREAD ", -1, SQLITE_STATIC);
    sqlite3_bind_int64(st, 4, date);
    sqlite3_bind_int64(st, 5, static_cast<int64_t>(raw.size()));
    sqlite3_bind_text(st, 6, rel.c_str(), -1, SQLITE_TRANSIENT);
    // One message in fifty is marked deleted: 2,000 of 100,000.
    sqlite3_bind_int(st, 7, i % 50 == 0);
    if (sqlite3_step(st) != SQLITE_DONE) return false;
    sqlite3_reset(st);
  }
  // The statement has to go before the close, since sqlite3_close refuses a connection that still
  // has one.
  sqlite3_finalize(st);
  bool ok = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  int n = argc > 1 ? std::atoi(argv[1]) : 100000;
  fs::path dir = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / fmt::format("mbox-bench-{}", n);
  // An archive already in the folder is used as it is, whatever count was asked for; the default
  // folder name carries the count, so each size gets its own.
  if (!fs::exists(dir / "index.nosync")) {
    auto t0 = std::chrono::steady_clock::now();
    if (!build(dir, n)) {
      fmt::print(stderr, "could not build the archive in {}\n", dir.string());
      return 1;
    }
    fmt::print("built {} messages in {:.1f} s\n", n, seconds(std::chrono::steady_clock::now() - t0));
  }
  auto s = archive::Store::Open(dir);
  if (!s) {
    fmt::print(stderr, "open: {}\n", s.error().text());
    return 1;
  }
  // The output lies beside the archive folder, not inside it, and is removed at the end while the
  // archive stays.
  fs::path outFile = dir.parent_path() / (dir.filename().string() + ".mbox");
  for (const auto& [what, path] : {std::pair{"/dev/null", fs::path("/dev/null")}, std::pair{"a file", outFile}}) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return 1;
    FdWriter w(fd);
    // Count what reaches the descriptor.
    struct Counting : Writer {
      Writer& out;
      int64_t bytes = 0;
      explicit Counting(Writer& o) : out(o) {}
      Result<void> write(std::string_view d) override {
        bytes += static_cast<int64_t>(d.size());
        return out.write(d);
      }
    } counting(w);
    auto t0 = std::chrono::steady_clock::now();
    auto got = (*s)->WriteAllMbox(counting);
    double t = seconds(std::chrono::steady_clock::now() - t0);
    ::close(fd);
    if (!got) {
      fmt::print(stderr, "{}\n", got.error().text());
      return 1;
    }
    // MB here means 2^20 bytes. The total is cut to whole units but the rate is not: 3,670,016
    // bytes in 0.5 s print as 3 MB and 7.0 MB/s.
    fmt::print("WriteAllMbox into {:<9} {:>7} messages  {:>5} MB  {:5.2f} s  {:7.1f} MB/s  {:8.0f} messages/s\n", what,
               *got, counting.bytes >> 20, t, static_cast<double>(counting.bytes) / (1 << 20) / t,
               static_cast<double>(*got) / t);
  }
  fs::remove(outFile);
  return 0;
}
