// The real ambervale-worker as a child process.
#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "base/file.h"
#include "zumbrel/envelope.h"
#include "zumbrel/host.h"
#include "zumbrel/process.h"

namespace ambervale::worker {
namespace {

// The path is a macro set by the build.
const std::string kWorker = AMBERVALE_WORKER;

// Gives each test a folder of its own, used as the worker's cache and data home, so no test
// touches the user's archive or another test's. Tests that send all their input at once use run;
// those that must react to output while the worker lives spawn it themselves.
class WorkerBinary : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/worker-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // Settings that cannot be read: the worker serves without an engine.
    std::filesystem::create_directories(dir_ / "data" / "ambervale");
    ASSERT_TRUE(WriteFileAtomic(dir_ / "data" / "ambervale" / "config.json", "{not json"));
  }
  void TearDown() override {
    // The error code form does not throw, so a failed removal does not fail the test.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // The worker as the program's host: its input relayed to a worker of its own.
  std::vector<std::string> hostEnvironment() const {
    // The inherited variable is taken out so that the environment of whoever runs the tests cannot
    // change the mode under test.
    auto env = zumbrel::Without(zumbrel::Environment(), "ZUMBREL_SERVE");
    env.push_back("ZUMBREL_HOST=1");
    env.push_back("XDG_CACHE_HOME=" + (dir_ / "cache").string());
    env.push_back("XDG_DATA_HOME=" + (dir_ / "data").string());
    return env;
  }

  // Closes the child's input: it ends with status 0.
  static void expectEndsWell(const zumbrel::Child& c) {
    ::close(c.in);
    // The input has to be closed before this wait, because its end is what tells the child to
    // finish.
    int st = 0;
    ::waitpid(c.pid, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    ::close(c.out);
    ::close(c.err);
  }

  // Runs the worker with input, extra environment and arguments; collects its streams.
  struct Run {
    std::string out, err;
    // The exit status, or 128 plus the signal number if a signal ended the worker: SIGKILL, which
    // is 9, gives 137.
    int status = -1;
  };
  // Sends the whole input, closes it and waits for the worker to end, so it suits only runs that
  // stop at the end of their input or earlier.
  Run run(const std::string& input, std::vector<std::string> env, std::vector<std::string> args = {}) {
    // Both mode variables are removed first; a test that wants a mode passes the variable in env.
    auto base = zumbrel::Without(zumbrel::Without(zumbrel::Environment(), "ZUMBREL_SERVE"), "ZUMBREL_HOST");
    base.push_back("XDG_CACHE_HOME=" + (dir_ / "cache").string());
    base.push_back("XDG_DATA_HOME=" + (dir_ / "data").string());
    base.insert(base.end(), env.begin(), env.end());
    auto c = zumbrel::Spawn(kWorker, args, "", base);
    EXPECT_TRUE(c);
    Run r;
    // Both readers start before the input is written. A pipe holds little, so a worker blocked on
    // a full output pipe would stop reading, and a large write to it would never finish.
    std::jthread errReader([&] { r.err = drain(c->err); });
    std::jthread outReader([&] { r.out = drain(c->out); });
    EXPECT_TRUE(WriteAll(c->in, input));
    ::close(c->in);
    // The readers finish when the worker's ends of the pipes close. They must be joined before the
    // descriptors are closed and before r is returned, since they use both.
    outReader.join();
    errReader.join();
    int st = 0;
    ::waitpid(c->pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    ::close(c->out);
    ::close(c->err);
    return r;
  }
  // Reads until the end of the stream; a read error ends it the same way, with what has arrived so
  // far.
  static std::string drain(int fd) {
    std::string all;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) all.append(buf, static_cast<size_t>(n));
    return all;
  }
  // Decodes one envelope per line. Text after the last line feed is ignored, and a line that does
  // not decode fails the test but does not stop the rest from being collected.
  static std::vector<zumbrel::Envelope> envelopes(const std::string& out) {
    std::vector<zumbrel::Envelope> all;
    size_t start = 0;
    // For "a\nb\n" the line feeds are at 1 and 3, giving the pieces from 0 and from 2; then find
    // returns npos and the loop ends.
    for (size_t i; (i = out.find('\n', start)) != std::string::npos; start = i + 1) {
      auto env = zumbrel::DecodeEnvelope(std::string_view(out).substr(start, i - start));
      EXPECT_TRUE(env) << out.substr(start, i - start);
      if (env) all.push_back(*env);
    }
    return all;
  }
  // Finds the first reply with this id, or nullptr. The pointer leads into the vector passed in,
  // so the vector must outlive it.
  static const zumbrel::Envelope* reply(const std::vector<zumbrel::Envelope>& all, uint64_t id) {
    for (const auto& e : all) {
      if (e.t == "reply" && e.id == id) return &e;
    }
    return nullptr;
  }
  std::filesystem::path dir_;
};

TEST_F(WorkerBinary, PrintsItsVersion) {
  auto r = run("", {}, {"-version"});
  EXPECT_EQ(r.out, "0.1.0\n");
  EXPECT_EQ(r.status, 0);
  // Asking for the version must leave nothing behind in the data folder.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "data" / "ambervale" / "machine.json"));
}

TEST_F(WorkerBinary, ServesStatusWithoutAnEngine) {
  // Two requests in one input: status has to work without an engine, while search must be answered
  // with an error instead of being dropped.
  auto r = run("{\"n\":\"status\",\"id\":1}\n{\"n\":\"search\",\"id\":2,\"p\":{}}\n", {"ZUMBREL_SERVE=1"});
  EXPECT_EQ(r.status, 0);
  auto all = envelopes(r.out);
  auto* status = reply(all, 1);
  ASSERT_TRUE(status);
  auto j = nlohmann::json::parse(status->p);
  EXPECT_EQ(j["version"], "0.1.0");
  EXPECT_EQ(j["accounts"], nlohmann::json::array());
  EXPECT_EQ(j["client"], false);
  EXPECT_EQ(j["clientFile"], "");
  ASSERT_FALSE(j["log"].empty());
  // The last log line names the cause, which is the broken config.json that SetUp wrote.
  EXPECT_NE(j["log"].back().get<std::string>().find("  reading the settings: "), std::string::npos);
  auto* search = reply(all, 2);
  ASSERT_TRUE(search);
  EXPECT_EQ(search->e, "the settings could not be read; the log says why");
  // The log also went to standard error, without the time of day.
  EXPECT_NE(r.err.find("reading the settings: "), std::string::npos) << r.err;
}

// A request line past 16 MiB costs only itself: it is answered with an error and the worker
// serves the requests after it, then ends at the end of its input as ever.
TEST_F(WorkerBinary, ARequestOverSixteenMegabytesIsRefusedAndServingGoesOn) {
  // The text alone is longer than kLineMax, so the line is over the limit whatever the JSON around
  // it adds.
  const std::string big = R"({"n":"search","id":2,"p":{"text":")" + std::string(zumbrel::kLineMax + 100, 'a') + "\"}}\n";
  auto r = run("{\"n\":\"status\",\"id\":1}\n" + big + "{\"n\":\"status\",\"id\":3}\n", {"ZUMBREL_SERVE=1"});
  EXPECT_EQ(r.status, 0);
  auto all = envelopes(r.out);
  ASSERT_TRUE(reply(all, 1));
  auto* refused = reply(all, 2);
  // Failure messages show only the first 2,000 characters, to keep a huge line out of the test's
  // output.
  ASSERT_TRUE(refused) << r.out.substr(0, 2000);
  EXPECT_EQ(refused->e, "the request is longer than 16 MB");
  auto* after = reply(all, 3);
  ASSERT_TRUE(after) << r.out.substr(0, 2000);
  // An empty error marks a successful reply.
  EXPECT_EQ(after->e, "");
  EXPECT_EQ(nlohmann::json::parse(after->p)["version"], "0.1.0");
  EXPECT_NE(r.err.find("the request is longer than 16 MB"), std::string::npos) << r.err.substr(0, 2000);
}

TEST_F(WorkerBinary, QuietKeepsTheLogOffStandardErrorOnly) {
  // The second line is not JSON, and standard error must stay empty even so.
  auto r = run("{\"n\":\"status\",\"id\":1}\nnot json\n", {"ZUMBREL_SERVE=1"}, {"-quiet"});
  EXPECT_EQ(r.err, "");
  auto all = envelopes(r.out);
  auto* status = reply(all, 1);
  ASSERT_TRUE(status);
  // The log is still kept and reported through status; the flag silences only the stream.
  EXPECT_FALSE(nlohmann::json::parse(status->p)["log"].empty());
}

TEST_F(WorkerBinary, AnEmptyHostVariableIsNoHostMode) {
  // The variable is present but empty, which must count as not set.
  auto r = run("{\"n\":\"status\",\"id\":4}\n", {"ZUMBREL_SERVE=1", "ZUMBREL_HOST="});
  auto all = envelopes(r.out);
  ASSERT_FALSE(all.empty());
  // In host mode the first line would be a state envelope, so a reply in first place shows that no
  // host was started.
  EXPECT_EQ(all.front().t, "reply");
  EXPECT_EQ(all.front().id, 4u);
}

TEST_F(WorkerBinary, HostModeRelaysStatus) {
  auto c = zumbrel::Spawn(kWorker, {"-quiet"}, "", hostEnvironment());
  ASSERT_TRUE(c);
  zumbrel::LineReader out(c->out);
  // The end of the stream and a read error both become "<end>", so a comparison that fails shows
  // it in place of a line.
  auto next = [&] {
    auto l = out.next();
    return l && *l ? **l : std::string("<end>");
  };
  // The host announces its worker's two states before any request has been sent.
  EXPECT_EQ(next(), R"({"t":"state","p":{"state":"starting","restarts":0}})");
  EXPECT_EQ(next(), R"({"t":"state","p":{"state":"running","restarts":0}})");
  ASSERT_TRUE(WriteAll(c->in, "{\"n\":\"status\",\"id\":1}\n{\"id\":2}\n"));
  std::string status, unnamed;
  // Picks the replies out by id, so neither their order nor other lines in between matter. The
  // comma after the id in the prefix keeps 1 from matching 10.
  while (status.empty() || unnamed.empty()) {
    std::string l = next();
    ASSERT_NE(l, "<end>");
    if (l.rfind(R"({"t":"reply","id":1,)", 0) == 0) status = l;
    if (l.rfind(R"({"t":"reply","id":2,)", 0) == 0) unnamed = l;
  }
  // Only the start is compared, since the rest of the status holds the log.
  EXPECT_EQ(status.rfind(R"({"t":"reply","id":1,"p":{"version":"0.1.0","archive":"")", 0), 0u) << status;
  // The request had no "n", so the type quoted in the error is empty.
  EXPECT_EQ(unnamed, R"({"t":"reply","id":2,"e":"unsupported request type: \"\"","c":"refused"})");
  expectEndsWell(*c);
}

// The host reads the program's requests as the worker does: one past 16 MiB is answered with an
// error and the host relays the next.
TEST_F(WorkerBinary, HostModeRefusesARequestOverSixteenMegabytesAndGoesOn) {
  auto c = zumbrel::Spawn(kWorker, {"-quiet"}, "", hostEnvironment());
  ASSERT_TRUE(c);
  zumbrel::LineReader out(c->out);
  // Written from a thread of its own: the request is far larger than a pipe holds, so the write
  // blocks until the host reads, and meanwhile this test has to keep reading the host's output.
  std::jthread writer([&] {
    const std::string big = R"({"n":"search","id":3,"p":{"text":")" + std::string(zumbrel::kLineMax + 100, 'a') + "\"}}\n";
    EXPECT_TRUE(WriteAll(c->in, big + "{\"n\":\"status\",\"id\":4}\n"));
  });
  std::string refused, status;
  while (refused.empty() || status.empty()) {
    auto l = out.next();
    ASSERT_TRUE(l && *l);
    if ((*l)->rfind(R"({"t":"reply","id":3,)", 0) == 0) refused = **l;
    if ((*l)->rfind(R"({"t":"reply","id":4,)", 0) == 0) status = **l;
  }
  EXPECT_EQ(refused, R"({"t":"reply","id":3,"e":"the request is longer than 16 MB","c":"refused"})");
  EXPECT_EQ(status.rfind(R"({"t":"reply","id":4,"p":{"version":"0.1.0")", 0), 0u) << status;
  // The writer uses c->in, which expectEndsWell closes, so it has to be done first.
  writer.join();
  expectEndsWell(*c);
}

TEST_F(WorkerBinary, JsonWithoutServingWritesTheEventStream) {
  // With neither mode variable set, -json alone selects the form of the output.
  auto env = zumbrel::Without(zumbrel::Without(zumbrel::Environment(), "ZUMBREL_SERVE"), "ZUMBREL_HOST");
  env.push_back("XDG_DATA_HOME=" + (dir_ / "data").string());
  auto c = zumbrel::Spawn(kWorker, {"-json", "-quiet"}, "", env);
  ASSERT_TRUE(c);
  zumbrel::LineReader out(c->out);
  auto first = out.next();
  ASSERT_TRUE(first && *first);
  // Published before the first refresh: no lists yet.
  EXPECT_EQ(**first, R"({"t":"event","p":{"version":"0.1.0","archive":"","speed":"","client":false,)"
                     R"("signIn":{"waiting":false,"url":"","error":""},"accounts":null,"clientFile":"","log":null}})");
  // The next event comes after a refresh, so accounts and log are now arrays, where the first
  // event had null.
  auto second = out.next();
  ASSERT_TRUE(second && *second);
  auto ev = zumbrel::DecodeEnvelope(**second);
  ASSERT_TRUE(ev);
  auto j = nlohmann::json::parse(ev->p);
  EXPECT_TRUE(j["accounts"].is_array());
  EXPECT_TRUE(j["log"].is_array());
  ::kill(c->pid, SIGKILL);  // without serving it runs until it is ended from outside
  int st = 0;
  ::waitpid(c->pid, &st, 0);
  // The child was spawned directly, so its three descriptors are closed here and not by run.
  for (int fd : {c->in, c->out, c->err}) ::close(fd);
}

TEST_F(WorkerBinary, AnUnknownFlagIsRefused) {
  auto r = run("", {}, {"-nope"});
  // Status 2 sets a usage error apart from other failures, and the message must open standard
  // error.
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.rfind("flag provided but not defined: -nope", 0), 0u) << r.err;
}

}  // namespace
}  // namespace ambervale::worker
