// The worker's side of opening each huge mail of the viewer's, then a page of the attachment list
// of the mail of 200,000 parts: the real engine and store, the mails synced from the fake Google.
// Each figure is the median of its runs, the reply written as the worker writes it: the first
// open (the message with its first page) and a later page as the viewer's Next asks it.
// Usage: message_page_run [runs=5]
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bench/bench_account.h"
#include "bench/rig.h"
#include "engine/engine.h"
#include "testing/app/huge_mail.h"
#include "testing/fakegoogle/models.h"

using namespace ambervale;
namespace fs = std::filesystem;
using namespace ambervale::bench;

namespace {
constexpr const char* kEmail = "me@example.com";
constexpr int64_t kPage = 50;  // the viewer's page

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;

  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/message-page-run-XXXXXX";
  if (!::mkdtemp(tmpl.data())) return die("no temporary folder");
  const fs::path tmp = tmpl;
  ::unsetenv("AMBERVALE_CLIENT_ID");

  fakegoogle::FakeGoogle google;
  auto account0 = fakegoogle::ServeAccount(google, kEmail);
  const auto mails = testing::hugeMails(kEmail, "Tue, 01 Dec 2026");
  const std::string& raw = mails[3].raw;  // 200,000 parts
  std::vector<std::string> ids;
  for (const auto& m : mails) ids.push_back(account0.mail->add(m.raw, {"INBOX"}));
  const std::string id = ids[3];

  auto e = bench::engineShowing(tmp, kEmail, google, id);
  if (!e) return die(e.error().text());
  engine::Engine& engine = **e;

  for (size_t m = 0; m < mails.size(); ++m) {
    std::vector<double> took, dumped;
    size_t bytes = 0;
    for (int r = 0; r < runs; ++r) {
      auto t = Clockwork::now();
      auto v = engine.Message({kEmail, ids[m], 0, kPage});
      if (!v) return die(v.error().text());
      took.push_back(msSince(t));
      t = Clockwork::now();
      bytes = nlohmann::json(*v).dump().size();
      dumped.push_back(msSince(t));
    }
    std::printf("%-20s first open ms p50: %.0f, its reply written %.0f, %zu bytes\n", mails[m].what.c_str(),
                median(took), median(dumped), bytes);
  }

  std::vector<double> open, page;
  size_t openBytes = 0, pageBytes = 0;
  for (int r = 0; r < runs; ++r) {
    auto t = Clockwork::now();
    auto v = engine.Message({kEmail, id, 0, kPage});
    if (!v) return die(v.error().text());
    openBytes = nlohmann::json(*v).dump().size();
    open.push_back(msSince(t));
    // A page far into the list, as Next reaches it.
    t = Clockwork::now();
    engine::MessageRequest req{kEmail, id, 1000 * kPage, kPage};
    req.attachmentsOnly = true;
    auto p = engine.Message(req);
    if (!p) return die(p.error().text());
    pageBytes = nlohmann::json(*p).dump().size();
    page.push_back(msSince(t));
    if (p->AttachmentList.size() != kPage || p->AttachmentList[0].Index != 1000 * kPage) {
      return die(fmt::format("the page holds {} entries", p->AttachmentList.size()));
    }
  }
  engine.Stop();

  std::printf("parts: 200000, message: %.1f MB, runs: %d\n", static_cast<double>(raw.size()) / 1e6, runs);
  std::printf("first open (message, first page) ms p50: %.0f, reply %zu bytes\n", median(open), openBytes);
  std::printf("later page (message, attachments only) ms p50: %.0f, reply %zu bytes\n", median(page), pageBytes);
  std::error_code ec;
  fs::remove_all(tmp, ec);
  return 0;
}
