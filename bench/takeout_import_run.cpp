// A Takeout import through the real engine and store against the fake Google: a generated mailbox
// of about the given size is seeded into the fake, written out as a Takeout mbox, and imported
// into an empty archive. Prints messages a second for the whole import (Gmail's listing included)
// and for the pass over the mailbox alone.
// Usage: takeout_import_run [megabytes=1024] [folder=/tmp]
#include <stdlib.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "archive/export/mbox.h"
#include "bench/bench_account.h"
#include "bench/rig.h"
#include "archive/store.h"
#include "base/file.h"
#include "base/writer.h"
#include "engine/config.h"
#include "engine/engine.h"
#include "testing/fakegoogle/fake.h"
#include "testing/fakegoogle/mail_generator.h"
#include "testing/fakegoogle/models.h"

using namespace ambervale;
namespace fs = std::filesystem;
using bench::die;
using Clk = std::chrono::steady_clock;

namespace {
constexpr const char* kEmail = "me@example.com";

double since(Clk::time_point t) { return std::chrono::duration<double>(Clk::now() - t).count(); }

// Bytes of the regular files in a folder.
int64_t folderBytes(const fs::path& dir) {
  int64_t n = 0;
  for (const auto& e : fs::directory_iterator(dir)) n += static_cast<int64_t>(e.file_size());
  return n;
}
}  // namespace

int main(int argc, char** argv) {
  const int64_t megabytes = argc > 1 ? std::atoll(argv[1]) : 1024;
  const fs::path base = argc > 2 ? fs::path(argv[2]) : fs::path("/tmp");
  std::string tmpl = (base / "takeout-import-run-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return die("no temporary folder");
  const fs::path tmp = tmpl;
  ::unsetenv("AMBERVALE_CLIENT_ID");

  // The mailbox: a sample gives the average size, then enough messages for the size asked for.
  fakegoogle::FakeGoogle google;
  auto account = fakegoogle::ServeAccount(google, kEmail);
  {
    fakegoogle::GenerateOptions g;
    g.count = 400;
    g.seed = 7;
    if (auto n = fakegoogle::GenerateMailFolder(tmp / "sample", g); !n) return die(n.error().text());
    const int64_t average = std::max<int64_t>(folderBytes(tmp / "sample") / g.count, 1);
    fs::remove_all(tmp / "sample");
    g.count = static_cast<int>(megabytes * 1048576 / average);
    g.seed = 1;
    if (auto n = fakegoogle::GenerateMailFolder(tmp / "seed", g); !n) return die(n.error().text());
    if (auto n = account.mail->seedFolder(tmp / "seed"); !n) return die(n.error().text());
    fs::remove_all(tmp / "seed");
  }

  // Its Takeout: every message with Gmail's id, thread and label names.
  const fs::path mbox = tmp / "Takeout/Mail/All mail Including Spam and Trash.mbox";
  int64_t messages = 0;
  {
    fs::create_directories(mbox.parent_path());
    FILE* f = std::fopen(mbox.c_str(), "wb");
    if (!f) return die("cannot write the Takeout");
    FdWriter fw(fileno(f));
    BufferedWriter w(fw);
    std::map<std::string, std::string> names;  // user labels keep their ids as names: enough here
    for (const std::string& id : account.mail->ids()) {
      auto m = *account.mail->message(id);
      if (auto r = archive::writeMboxMessage(w, m.raw, m.id, m.threadId, archive::takeoutLabels(m.labels, names),
                                             FromUnixMillis(m.internalDate));
          !r) {
        return die(r.error().text());
      }
      ++messages;
    }
    if (auto r = w.flush(); !r) return die(r.error().text());
    std::fclose(f);
  }
  const double takeoutMB = static_cast<double>(fs::file_size(mbox)) / 1048576;

  auto dir = bench::prepareAccount(tmp, kEmail, true);
  if (!dir) return die(dir.error().text());
  // The mail sync is held at its first call, so the archive fills from the Takeout alone.
  fakegoogle::Fault hold = fakegoogle::Fault::Google(400, "badRequest", "held by the benchmark");
  hold.times = -1;
  google.inject("GET", ".*/users/me/profile", hold);

  std::mutex mu;
  std::string summary;
  auto e = bench::signedInEngine(tmp, kEmail, google, [&](const std::string& line) {
    std::lock_guard l(mu);
    if (line.find(": Takeout: ") != std::string::npos) summary = line;
  });
  if (!e) return die(e.error().text());
  (*e)->Start(Context::Unbounded());
  for (;;) {
    auto s = (*e)->Status();
    if (!s.Accounts.empty() && s.Accounts[0].State == "retrying") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  const auto start = Clk::now();
  if (auto r = (*e)->ImportTakeout({kEmail, {mbox}}); !r) return die(r.error().text());
  double passStart = -1;
  std::string error;
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    {
      std::lock_guard l(mu);
      if (!summary.empty()) break;
    }
    auto s = (*e)->Status();
    if (s.Accounts.empty()) continue;
    const auto& a = s.Accounts[0];
    if (passStart < 0 && a.Phase == "Importing from Takeout") passStart = since(start);
    if (a.State != "importing" && a.State != "starting" && !a.Error.empty()) {
      error = a.Error;
      break;
    }
  }
  const double elapsed = since(start);
  (*e)->Stop();
  if (!error.empty()) return die(error);
  int64_t stored = 0;
  if (auto st = archive::Store::Open(*dir); st) {
    if (auto c = (*st)->Counts(); c) stored = c->Messages;
    (void)(*st)->Close();
  }
  struct rusage ru {};
  ::getrusage(RUSAGE_SELF, &ru);

  std::printf("%s\n", summary.c_str());
  std::printf("Takeout: %lld messages, %.0f MB of mbox text; stored: %lld\n", (long long)messages, takeoutMB,
              (long long)stored);
  std::printf("whole import (Gmail listed, labels read, every message saved durably): %.1f s, %.0f messages/s\n",
              elapsed, stored / elapsed);
  if (passStart >= 0) {
    std::printf("pass over the mailbox alone: %.1f s, %.0f messages/s, %.0f MB/s\n", elapsed - passStart,
                stored / (elapsed - passStart), takeoutMB / (elapsed - passStart));
  }
  std::printf("peak RSS (this process, the fake Google and its mailbox included): %.0f MiB\n", ru.ru_maxrss / 1024.0);
  std::error_code ec;
  fs::remove_all(tmp, ec);
  return 0;
}
