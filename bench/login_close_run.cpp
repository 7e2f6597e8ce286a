// How long Close of a sign-in takes while its callback is in the middle of the code exchange
// (the fake's token endpoint holds its answer for 20 s). The goal is under a second.
// Usage: login_close_run [rounds=5]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "google/http.h"
#include "google/oauth.h"
#include "testing/fakegoogle/fake.h"

using namespace ambervale;

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  double worst = 0;
  for (int i = 0; i < rounds; ++i) {
    fakegoogle::FakeGoogle fake;
    fake.setOAuth({.tokenDelay = std::chrono::seconds(20)});
    auto login = google::StartLogin({"bench", "bench"}, "", *google::Hosts::FromBase(fake.base()));
    if (!login) {
      std::fprintf(stderr, "%s\n", login.error().text().c_str());
      return 1;
    }
    std::jthread browser([&] {
      google::HttpRequest req;
      req.url = (*login)->URL();
      req.followRedirects = true;
      (void)google::Transfer(Context::Unbounded(), req);
    });
    while (fake.count("POST", "/token") == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    auto start = std::chrono::steady_clock::now();
    (*login)->Close();
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    worst = std::max(worst, ms);
    std::printf("round %d: Close took %.1f ms\n", i + 1, ms);
  }
  std::printf("worst Close during an exchange: %.1f ms (goal < 1000 ms)\n", worst);
  return 0;
}
