// The program run as a real child process: it serves its seed folder, signs a client in through
// its OAuth routes, and ends on SIGTERM.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/crypto.h"
#include "base/file.h"
#include "base/text.h"
#include "google/client.h"
#include "google/http.h"
#include "testing/fakegoogle/mail_generator.h"

// Handed to posix_spawn so that the program inherits the test's environment.
extern char** environ;

namespace ambervale {
namespace {

namespace fs = std::filesystem;

// Owns the process and the read end of its output, so a test that leaves early through an ASSERT
// leaves no server running. Once a test has reaped the process itself it must set pid to -1, or
// the destructor would signal a number the system may have given to another process.
struct Child {
  pid_t pid = -1;
  int out = -1;
  ~Child() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (out >= 0) close(out);
  }
};

// Starts the program with args; its standard output comes back through out.
bool start(Child& c, std::vector<std::string> args) {
  int fds[2];
  // Close-on-exec keeps both pipe ends out of the program. The copy that dup2 makes as descriptor
  // 1 does not carry the flag, so that one alone survives.
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  std::vector<char*> argv;
  // Inserted before the pointers are collected, because the insertion moves the strings.
  args.insert(args.begin(), FAKE_GOOGLE_PROGRAM);
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The path is used as given, without a PATH search, and failure comes back as the return value,
  // not through errno.
  int rc = posix_spawn(&c.pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // If the parent kept its write end, a read after the program's end would block instead of
  // reporting the end of the output.
  close(fds[1]);
  // Stored even when the spawn failed, so that the destructor closes it.
  c.out = fds[0];
  return rc == 0;
}

// Blocks until a line feed or the end of the output. Reading one byte at a time leaves whatever
// follows the line in the pipe.
std::string firstLine(int fd) {
  std::string line;
  char ch;
  while (read(fd, &ch, 1) == 1 && ch != '\n') line.push_back(ch);
  return line;
}

// The sign-in a browser and the loopback listener would make, done by hand.
Result<google::OAuthToken> signIn(const Context& ctx, const std::string& base) {
  // This is PKCE: the first request carries only the hash of the verifier, and the token request
  // reveals the verifier itself, tying both to the same client.
  std::string verifier = Base64URL(RandomBytes(32));
  auto digest = Sha256(verifier);
  std::string challenge =
      Base64URL(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
  google::HttpRequest auth;
  // Nothing has to listen at the redirect address, since the code is taken from the Location
  // header of the answer. The token request repeats the same address.
  auth.url = base + "/o/oauth2/v2/auth?client_id=id&redirect_uri=" + QueryEscape("http://127.0.0.1:9/") +
             "&code_challenge=" + challenge + "&state=s";
  auto r = google::Transfer(ctx, auth);
  if (!r) return std::unexpected(r.error());
  std::string location = r->header("Location");
  size_t at = location.find("code=");
  if (at == std::string::npos) return Fail("no code in {}", location);
  std::string code = location.substr(at + 5, location.find('&', at) - at - 5);
  google::HttpRequest token;
  token.method = "POST";
  token.url = base + "/token";
  token.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  token.body = "client_id=id&client_secret=s&code=" + code + "&code_verifier=" + verifier +
               "&grant_type=authorization_code&redirect_uri=" + QueryEscape("http://127.0.0.1:9/");
  auto t = google::Transfer(ctx, token);
  if (!t) return std::unexpected(t.error());
  // Parsing without exceptions turns bad JSON into a discarded value, which the is_object test
  // then refuses.
  auto j = nlohmann::json::parse(t->body, nullptr, false);
  if (!j.is_object() || !j.contains("access_token")) return Fail("token answer {}", t->body);
  google::OAuthToken tok;
  tok.accessToken = j["access_token"];
  // A missing refresh token is tolerated and becomes an empty string, unlike a missing access
  // token.
  tok.refreshToken = j.value("refresh_token", "");
  return tok;
}

TEST(FakeGoogleProgram, ServesItsSeedFolderUntilStopped) {
  char tmpl[] = "/tmp/fake-google-program-XXXXXX";
  fs::path dir = mkdtemp(tmpl);
  fakegoogle::GenerateOptions o;
  o.count = 30;
  // Leaves out the messages of one to two megabytes, which keeps the test quick.
  o.large = false;
  ASSERT_TRUE(fakegoogle::GenerateMailFolder(dir / "seed", o));

  Child child;
  ASSERT_TRUE(start(child, {"--seed", (dir / "seed").string(), "--email", "demo@example.com",
                            "--address-file", (dir / "address").string()}));
  // The program prints its address only after seeding and after writing the address file, so this
  // line is the signal that both are ready and no polling is needed.
  std::string base = firstLine(child.out);
  ASSERT_TRUE(base.starts_with("http://127.0.0.1:")) << base;
  EXPECT_EQ(*ReadFile(dir / "address"), base + "\n");

  auto ctx = Context::Unbounded();
  auto tok = signIn(ctx, base);
  ASSERT_TRUE(tok) << tok.error().text();
  auto hosts = google::Hosts::FromBase(base);
  ASSERT_TRUE(hosts);
  auto client = google::NewClient("id", "s", *tok, nullptr, google::ClientOptions{*hosts});
  auto profile = client->Profile(ctx);
  ASSERT_TRUE(profile) << profile.error().text();
  EXPECT_EQ(profile->emailAddress, "demo@example.com");
  // Matches the generated count, so the whole folder was loaded.
  EXPECT_EQ(profile->messagesTotal, 30);
  auto page = client->ListMessages(ctx, "", true, "");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->messages.size(), 30u);

  // The program blocks SIGTERM and takes it with sigwait, so the test expects an ordinary exit
  // with status 0 below, not death by signal.
  ASSERT_EQ(kill(child.pid, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child.pid, &status, 0), child.pid);
  child.pid = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  fs::remove_all(dir);
}

TEST(FakeGoogleProgram, RefusesFlagsItCannotHonour) {
  // One case for each way to be refused: a valid number the fake cannot honour, a flag without its
  // value, and an unknown flag.
  for (std::vector<std::string> args : {std::vector<std::string>{"--port", "8123"},
                                        std::vector<std::string>{"--quota"},
                                        std::vector<std::string>{"--bogus"}}) {
    SCOPED_TRACE(args[0]);
    Child child;
    ASSERT_TRUE(start(child, args));
    int status = 0;
    // This wait has no time limit; it returns because all three refusals come before the program
    // starts to serve.
    ASSERT_EQ(waitpid(child.pid, &status, 0), child.pid);
    child.pid = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2);
  }
}

}  // namespace
}  // namespace ambervale
