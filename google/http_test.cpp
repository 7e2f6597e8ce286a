/*
 * Runs Transfer against a FakeGoogle server, and once against a bare socket, on loopback. The
 * cases cover the scheme rule for first requests and redirects, the body caps, the end of the
 * context and the stall limit. Where a test needs a hanging server, it injects a delay far longer
 * than the bound under test, so a passing run was ended by that bound and not by an answer.
 */
#include "google/http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "testing/fakegoogle/fake.h"

namespace ambervale::google {
namespace {

using fakegoogle::FakeGoogle;
using fakegoogle::Fault;
using fakegoogle::Response;

const Context kBg = Context::Unbounded();

TEST(Transfer, RefusesPlainHttpBeyondThisComputer) {
  // The first is http to a host that is not loopback; the last has a loopback host but a scheme
  // other than http. The check comes before a handle is made, so nothing is sent.
  for (const char* url : {"http://example.invalid/", "file:///etc/passwd", "ftp://127.0.0.1/"}) {
    SCOPED_TRACE(url);
    HttpRequest req;
    req.url = url;
    auto r = Transfer(kBg, req);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text().find("only https"), std::string::npos) << r.error().text();
  }
}

TEST(Transfer, RedirectsFollowTheSameRule) {
  FakeGoogle fake;
  auto redirectTo = [](std::string where) {
    return [where](const fakegoogle::Request&, fakegoogle::Call&) {
      Response r;
      r.status = 302;
      r.contentType.clear();
      r.headers.emplace_back("Location", where);
      return r;
    };
  };
  fake.route("GET", "/away", 0, redirectTo("http://example.invalid/x"), false);
  // A path alone, which libcurl resolves against the first address before Transfer compares the
  // hosts.
  fake.route("GET", "/home", 0, redirectTo("/there"), false);
  fake.route("GET", "/there", 0, [](const fakegoogle::Request& r, fakegoogle::Call&) {
    return Response::Json({{"auth", r.header("Authorization")}});
  }, false);

  HttpRequest req;
  req.url = fake.base() + "/away";
  req.followRedirects = true;
  auto away = Transfer(kBg, req);
  ASSERT_FALSE(away);
  EXPECT_NE(away.error().text().find("only https"), std::string::npos);

  req.url = fake.base() + "/home";
  req.headers = {{"Authorization", "Bearer t"}};
  auto home = Transfer(kBg, req);
  ASSERT_TRUE(home) << home.error().text();
  EXPECT_EQ(home->status, 200);
  EXPECT_EQ(home->body, R"({"auth":"Bearer t"})");  // same host keeps the header
}

TEST(Transfer, CapsBodies) {
  FakeGoogle fake;
  fake.route("GET", "/big", 0, [](const fakegoogle::Request&, fakegoogle::Call&) {
    Response r;
    r.body = std::string(200000, 'a');
    r.contentType = "application/octet-stream";
    return r;
  }, false);
  // The fault takes the first request and answers 500 with more than 65536 bytes; the second
  // request reaches the route and its 200000 bytes.
  fake.inject("GET", "/big", Fault::Oversized(500));
  HttpRequest req;
  req.url = fake.base() + "/big";
  req.maxErrorBody = 65536;
  auto err = Transfer(kBg, req);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->status, 500);
  EXPECT_EQ(err->body.size(), 65536u);
  EXPECT_TRUE(err->truncated);
  auto ok = Transfer(kBg, req);  // the cap for errors leaves successes whole
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->body.size(), 200000u);
  EXPECT_FALSE(ok->truncated);
  // For a 200 maxBody alone counts, so the 200000 bytes stop at 1000.
  req.maxBody = 1000;
  auto cut = Transfer(kBg, req);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->body.size(), 1000u);
  EXPECT_TRUE(cut->truncated);
}

TEST(Transfer, ContextEndsAHangingTransfer) {
  FakeGoogle fake;
  fake.route("GET", "/slow", 0, [](const fakegoogle::Request&, fakegoogle::Call&) {
    return Response::Json({});
  }, false);
  Fault hang = Fault::Status(200);
  hang.delay = std::chrono::seconds(60);
  // Both transfers below have to hang, the cancelled one and the one that times out.
  hang.times = -1;
  fake.inject("GET", "/slow", hang);
  HttpRequest req;
  req.url = fake.base() + "/slow";

  auto [ctx, cancel] = kBg.withCancel();
  // Cancels once the server has seen the request, so the end comes in mid-transfer and not at the
  // context check before it. Declared after fake, so it is joined before fake is destroyed.
  std::jthread canceller([&fake, cancel = cancel] {
    while (fake.count("GET", "/slow") == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    cancel();
  });
  auto r = Transfer(ctx, req);
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), kCancelled));

  // The deadline also becomes libcurl's time limit; whichever is noticed first, the caller gets
  // kTimedOut.
  auto [short_, cancel2] = kBg.withTimeout(std::chrono::milliseconds(300));
  auto d = Transfer(short_, req);
  cancel2();
  ASSERT_FALSE(d);
  EXPECT_TRUE(Is(d.error(), kTimedOut)) << d.error().text();
}

// A transfer in which no byte moves for stallAfter ends in words; one whose bytes keep moving goes
// on past it, however long it takes in all.
TEST(Transfer, EndsWhenNoByteMovesButNotWhileBytesMove) {
  using namespace std::chrono_literals;
  FakeGoogle fake;
  fake.route("POST", "/upload", 0, [](const fakegoogle::Request&, fakegoogle::Call&) {
    return Response::Json({});
  }, false);
  Fault hang = Fault::Status(200);
  hang.delay = 30s;
  fake.inject("POST", "/upload", hang);
  HttpRequest req;
  req.method = "POST";
  req.url = fake.base() + "/upload";
  req.body = std::string(1 << 20, 'x');
  // The upload moves bytes at first, so the 700 ms count from the last of them.
  req.stallAfter = 700ms;
  const auto start = std::chrono::steady_clock::now();
  auto r = Transfer(kBg, req);
  ASSERT_FALSE(r);
  // 10 s leaves a slow machine room above the 700 ms and is still well under the 30 s delay.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << "answered before the fault ends";
  EXPECT_EQ(r.error().text(), "Google did not answer in time");
  ASSERT_NE(As<TransportError>(r.error()), nullptr);
  EXPECT_EQ(As<TransportError>(r.error())->kind, TransportError::Kind::Slow);

  // A server that answers one byte every 250 ms: 2 s in all, never 700 ms without a byte.
  int srv = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(srv, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(srv, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(srv, 1), 0);
  socklen_t len = sizeof addr;
  // The port was left 0 in addr, so bind chose a free one; this reads it back for the URL below.
  ASSERT_EQ(::getsockname(srv, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  std::jthread server([srv] {
    int c = ::accept(srv, nullptr, nullptr);
    if (c < 0) return;
    std::string in;
    char buf[4096];
    // Reads up to the blank line that ends the request headers; this GET has no body after them.
    while (in.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::read(c, buf, sizeof buf);
      if (n <= 0) break;
      in.append(buf, size_t(n));
    }
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 8\r\nConnection: close\r\n\r\n";
    (void)!::write(c, head.data(), head.size());
    for (int i = 0; i < 8; ++i) {
      std::this_thread::sleep_for(250ms);
      (void)!::write(c, "abcdefgh" + i, 1);
    }
    ::close(c);
  });
  HttpRequest slow;
  slow.url = fmt::format("http://127.0.0.1:{}/slow", ntohs(addr.sin_port));
  slow.stallAfter = 700ms;
  auto ok = Transfer(kBg, slow);
  // Joined before srv is closed, since the thread may still use it, and before the assertion, so
  // that a failed transfer does not leave srv open.
  server.join();
  ::close(srv);
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ(ok->body, "abcdefgh");
}

}  // namespace
}  // namespace ambervale::google
