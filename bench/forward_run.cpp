// A forward of a message with many files beside the view of the same message: the real engine
// and store, the message synced from the fake Google. Each figure is the median of its runs: the
// view ("message"), the forward's draft with every file written out ("answer"), and the send of
// that draft (read back, composed and handed to the fake Gmail).
// Usage: forward_run [files=5000] [bytes per file=1024] [runs=5]
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "base/crypto.h"
#include "bench/bench_account.h"
#include "bench/rig.h"
#include "engine/engine.h"
#include "engine/mail/compose.h"
#include "testing/fakegoogle/models.h"

using namespace ambervale;
namespace fs = std::filesystem;
using namespace ambervale::bench;

namespace {
constexpr const char* kEmail = "me@example.com";

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// A text, then files files of bytes bytes each (Base64), every one its own name.
std::string message(int files, int bytes) {
  std::string raw =
      "From: Ann <ann@example.org>\r\nTo: me@example.com\r\nSubject: many files\r\n"
      "Date: Thu, 07 Mar 2024 23:30:00 +0000\r\nMessage-ID: <many@example.org>\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"B\"\r\n\r\n--B\r\nContent-Type: text/plain\r\n\r\n"
      "the files\r\n";
  std::string line;
  for (int i = 0; i < 57; ++i) line += static_cast<char>('a' + i % 26);
  const std::string body = Base64Std(line);  // one line of 76 characters
  for (int f = 0; f < files; ++f) {
    raw += fmt::format(
        "--B\r\nContent-Type: application/octet-stream; name=\"file-{0}.bin\"\r\n"
        "Content-Disposition: attachment; filename=\"file-{0}.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n",
        f);
    for (int n = 0; n < bytes; n += 57) raw += body + "\r\n";
  }
  return raw + "--B--\r\n";
}

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 5000;
  const int bytes = argc > 2 ? std::atoi(argv[2]) : 1024;
  const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;

  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/forward-run-XXXXXX";
  if (!::mkdtemp(tmpl.data())) return die("no temporary folder");
  const fs::path tmp = tmpl;
  // The forward's files go to <TMPDIR>/ambervale-attachments: inside this run's folder.
  ::setenv("TMPDIR", tmp.c_str(), 1);
  ::unsetenv("AMBERVALE_CLIENT_ID");

  fakegoogle::FakeGoogle google;
  auto account0 = fakegoogle::ServeAccount(google, kEmail);
  const std::string raw = message(files, bytes);
  const std::string id = account0.mail->add(raw, {"INBOX"});

  auto e = bench::engineShowing(tmp, kEmail, google, id);
  if (!e) return die(e.error().text());
  engine::Engine& engine = **e;

  std::vector<double> view, answer;
  size_t listed = 0;
  engine::Answer fwd;
  for (int r = 0; r < runs; ++r) {
    auto t = Clockwork::now();
    auto v = engine.Message({kEmail, id});
    view.push_back(msSince(t));
    if (!v) return die(v.error().text());
    listed = v->AttachmentList.size();
    t = Clockwork::now();
    auto a = engine.Answer({kEmail, id, "forward"});
    answer.push_back(msSince(t));
    if (!a) return die(a.error().text());
    fwd = std::move(*a);
  }
  if (fwd.draft.Files.size() != listed) {
    return die(fmt::format("the forward holds {} files of the {} listed", fwd.draft.Files.size(), listed));
  }
  engine::Draft d = fwd.draft;
  d.To = "friend@example.org";
  auto t = Clockwork::now();
  auto sent = engine.Send({kEmail, d});
  const double send = msSince(t);
  if (!sent) return die(sent.error().text());
  engine.Stop();

  std::printf("files: %d of %d bytes, message: %.1f MB, runs: %d\n", files, bytes,
              static_cast<double>(raw.size()) / 1e6, runs);
  std::printf("view (message) ms p50: %.0f\n", median(view));
  std::printf("forward (answer, every file written) ms p50: %.0f\n", median(answer));
  std::printf("send of the forward ms: %.0f\n", send);
  std::error_code ec;
  fs::remove_all(tmp, ec);
  return 0;
}
