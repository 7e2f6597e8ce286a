// A client signed in at a fresh fake Google that serves one account, for the resource tests.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/context.h"
#include "google/client.h"
#include "google/limiter.h"
#include "testing/fakegoogle/fake.h"
#include "testing/fakegoogle/models.h"

namespace ambervale::google {

struct SignedIn {
  // Pacing sleeps pass at once; the fake's quota window runs on the real clock.
  FakeClock clock{Time{std::chrono::seconds(1767225600)}, /*autoAdvance=*/true};
  fakegoogle::FakeGoogle fake;
  fakegoogle::Account account = fakegoogle::ServeAccount(fake, "me@example.com");
  std::shared_ptr<Client> client;
  Context ctx = Context::Unbounded();

  SignedIn() {
    auto issued = fake.issueToken();
    OAuthToken tok;
    tok.accessToken = issued.accessToken;
    tok.tokenType = "Bearer";
    tok.refreshToken = issued.refreshToken;
    auto hosts = Hosts::FromBase(fake.base());
    EXPECT_TRUE(hosts.has_value());
    client = NewClient("client-id", "client-secret", tok, nullptr, ClientOptions{*hosts, &clock});
  }

  // The requests that reached the fake, without the token endpoint's.
  std::vector<fakegoogle::LoggedRequest> calls() const {
    std::vector<fakegoogle::LoggedRequest> out;
    for (auto& r : fake.log()) {
      if (r.path != "/token") out.push_back(r);
    }
    return out;
  }
  fakegoogle::LoggedRequest last() const {
    auto all = calls();
    return all.empty() ? fakegoogle::LoggedRequest{} : all.back();
  }
};

}  // namespace ambervale::google
