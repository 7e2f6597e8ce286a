/*
 * Runs whole engines against a fake Google and checks what signing in, removing, pausing and
 * waking accounts leave in the status, the log, the config and the token files. A rig holds the
 * folders, the log, the fake server and one started engine; its signIn plays the person, asking
 * for a consent URL, fetching it as a browser would and polling until the sign-in is over. Work
 * that the engine does on its own threads is polled with WaitUntil, while effects made under the
 * engine's lock before a call returns are checked at once. Comparing Account pointers tells a
 * restart from a mere wake-up.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "base/file.h"
#include "engine/account.h"
#include "engine/engine.h"
#include "engine/disk/room.h"
#include "engine/disk/space.h"
#include "engine/internal.h"
#include "testing/engine_support.h"
#include "google/hosts.h"
#include "google/http.h"
#include "testing/fakegoogle/fake.h"
#include "testing/fakegoogle/models.h"
#include "testing/wait.h"

namespace ambervale::engine {
namespace {
using namespace std::chrono_literals;
using testing::LogLines;
using testing::TempDir;
using ambervale::testing::WaitUntil;

// Mixed case on purpose: the config and the log keep this spelling, while token files, folders and
// lookups use the lower-cased address.
constexpr const char* kMe = "Me@Example.com";

// An engine with an OAuth client, pointed at a fake Google that serves one account.
struct SignInRig {
  // Members are destroyed in reverse order, so the folder, the log and the fake server, declared
  // before the engine, outlive it.
  TempDir tmp;
  LogLines log;
  fakegoogle::FakeGoogle google;
  fakegoogle::Account account = fakegoogle::ServeAccount(google, kMe);
  std::unique_ptr<Engine> e;

  // tune may alter the options of the rig's engine. It also knows the support folder through them,
  // so a test can write a config there before the engine starts.
  explicit SignInRig(std::function<void(Options&)> tune = {}) {
    ::unsetenv("AMBERVALE_CLIENT_ID");
    // With the environment variable unset, the OAuth client comes from this file and not from the
    // machine the test runs on.
    EXPECT_TRUE(writePrivate(tmp / "support/client_secret.json",
                             R"({"installed":{"client_id":"test.apps.googleusercontent.com","client_secret":"s"}})"));
    EXPECT_TRUE(MakeDirs(tmp / "archive", 0700));
    // These three messages are the 3 in the counts that tests expect, such as "3 messages in the
    // mailbox".
    for (int i = 0; i < 3; ++i) {
      account.mail->add(fmt::format("From: a@example.org\r\nSubject: {}\r\n\r\nbody {}\r\n", i, i), {"INBOX"});
    }
    Options o;
    o.Support = tmp / "support";
    o.Exports = tmp / "exports";
    o.Log = log.sink();
    o.Hosts = *google::Hosts::FromBase(google.base());
    e = testing::TunedEngine(std::move(o), tune);
    if (e) e->Start(Context::Unbounded());
  }
  // Stops the engine while the fake server and the log it uses still exist.
  ~SignInRig() {
    if (e) e->Stop();
  }

  // Another engine over the rig's support folder (no exports folder), started once made: what a
  // start finds in the config written before it.
  Result<std::unique_ptr<Engine>> startedOverSupport() {
    // The rig's destructor knows only its own engine, so the caller stops the one returned here.
    // The rig's engine keeps running beside it.
    Options o;
    o.Support = tmp / "support";
    o.Log = log.sink();
    o.Hosts = *google::Hosts::FromBase(google.base());
    auto made = Engine::New(std::move(o));
    if (made) (*made)->Start(Context::Unbounded());
    return made;
  }

  // Opens the consent page as a browser would; the fake sends it straight back to the loopback.
  // Answers the page the loopback shows at the end.
  std::string browse(const std::string& url) {
    // Following redirects carries one request from the consent page to the loopback. The engine
    // holds the last page until it knows the outcome, so for a token that arrived the body already
    // says whether the account was added.
    google::HttpRequest req;
    req.url = url;
    req.followRedirects = true;
    auto r = google::Transfer(Context::Unbounded(), req);
    EXPECT_TRUE(r) << r.error().text();
    return r ? r->body : std::string();
  }
  // An ASSERT that fails in here leaves only this helper; the calling test goes on. An empty
  // folder means that none was chosen.
  void signIn(std::string_view folder) {
    auto url = e->StartSignIn({"", std::string(folder)});
    ASSERT_TRUE(url) << url.error().text();
    // Certain at this point, because nobody has opened the URL yet.
    EXPECT_TRUE(e->Status().SignIn.Waiting);
    EXPECT_EQ(e->Status().SignIn.URL, *url);
    browse(*url);
    // The browser's page is released before signInDone clears the waiting state, so the end must
    // be polled even though browse has returned.
    EXPECT_TRUE(WaitUntil([&] { return !e->Status().SignIn.Waiting; }));
  }
  // With no account listed it answers a blank status, so the test fails on its expectations
  // instead of reading past the end.
  AccountStatus only() {
    Status s = e->Status();
    EXPECT_EQ(s.Accounts.size(), 1u);
    return s.Accounts.empty() ? AccountStatus{} : s.Accounts[0];
  }
};

TEST(SignIn, AddsTheAccountKeepsItsTokenAndStartsIt) {
  SignInRig rig;
  rig.signIn((rig.tmp / "archive").string());
  EXPECT_EQ(rig.e->Status().SignIn.Error, "");
  auto cfg = ParseConfig(*ReadFile(rig.tmp / "support/config.json"));
  ASSERT_TRUE(cfg);
  ASSERT_EQ(cfg->Accounts.size(), 1u);
  EXPECT_EQ(cfg->Accounts[0].Email, kMe);
  EXPECT_EQ(cfg->Accounts[0].Dir, (rig.tmp / "archive/me@example.com").string());
  // Two checks in one: the token could be read, and there was one to read.
  auto tok = internals(*rig.e).loadToken(kMe);
  ASSERT_TRUE(tok && *tok);
  EXPECT_FALSE((*tok)->refreshToken.empty());
  EXPECT_TRUE(std::filesystem::exists(rig.tmp / "support/tokens/me@example.com.json"));
  EXPECT_TRUE(rig.log.has("signed in as Me@Example.com: 3 messages in the mailbox, spam and trash included"));
  AccountStatus s = rig.only();
  // The account is already working in the background and may be in one of several states, so only
  // the ones that mean failure are ruled out.
  EXPECT_NE(s.State, "signed-out");
  EXPECT_NE(s.State, "retrying");
  // Not polled: addAccount starts the account before signInDone ends the waiting that signIn
  // watched.
  EXPECT_TRUE(std::filesystem::exists(rig.tmp / "archive/me@example.com/ambervale-owner.json"));

  // The same account again, in other capitals: no second entry, the folder is kept.
  rig.account.mail->add("Subject: x\r\n\r\ny\r\n", {"INBOX"});
  // No folder this time. addAccount uses the sign-in's folder only for an account the config does
  // not have yet, so the known entry keeps its Dir.
  rig.signIn("");
  cfg = ParseConfig(*ReadFile(rig.tmp / "support/config.json"));
  ASSERT_EQ(cfg->Accounts.size(), 1u);
  EXPECT_EQ(cfg->Accounts[0].Dir, (rig.tmp / "archive/me@example.com").string());
}

// A sign-in that lands in the middle of a move must keep its token but leave the running Account
// alone, since a restart would work in the old folder.
TEST(SignIn, DuringAMoveTheAccountIsNotRestarted) {
  SignInRig rig;
  rig.signIn((rig.tmp / "archive").string());
  // Stands in for a move's placeholder: nothing of its own runs, its state is "moving".
  std::shared_ptr<Account> moving = internals(*rig.e).running(kMe);
  ASSERT_TRUE(moving);
  // Stopped first, so that no task of the account can overwrite the state set next.
  moving->stop();
  moving->updateStatus([](AccountStatus& s) { s.State = "moving"; });
  rig.signIn("");
  EXPECT_EQ(rig.e->Status().SignIn.Error, "");
  // The same object as before: addAccount returned on seeing "moving", ahead of startAccount.
  EXPECT_EQ(internals(*rig.e).running(kMe), moving);
  EXPECT_EQ(rig.only().State, "moving");
  EXPECT_TRUE(rig.log.has(fmt::format("{}: starts with the new sign-in once it has moved", kMe)));
}

// An account without a folder has nowhere to download to, but its mailbox is still sized up, so
// the person can choose a folder knowing what is needed.
TEST(SignIn, WithoutAFolderTheMailboxIsMeasured) {
  SignInRig rig;
  rig.signIn("");
  // The measuring happens after the sign-in has ended, so it is waited for on its own.
  EXPECT_TRUE(WaitUntil([&] { return rig.only().Measured; }));
  AccountStatus s = rig.only();
  EXPECT_EQ(s.State, "choosing");
  EXPECT_EQ(s.InGmail, 3);
  EXPECT_GT(s.Needed, 0);
  EXPECT_EQ(s.Words.Line, "Choose where to keep it");
  EXPECT_EQ(s.Dir, "");
  EXPECT_TRUE(rig.log.has(fmt::format("{}: 3 messages in Gmail, about {}", kMe, humanBytes(s.Needed))));
}

// Two ways to reach the first forecast. If the mailbox was measured before a folder was chosen,
// the forecast takes the measured size; if the folder came with the sign-in, there is no
// measurement and it takes a default size per message.
TEST(SignIn, TheFirstForecastUsesTheSurveysSize) {
  struct Case {
    const char* name;
    bool measuredFirst;  // signed in without a folder, which is chosen once the survey is done
  };
  for (auto c : {Case{"measured, then placed", true}, Case{"placed at sign-in", false}}) {
    SCOPED_TRACE(c.name);
    // Below the reserve: every forecast leaves its note, and the download stops before it starts.
    SignInRig rig([](Options& o) {
      // Fixed figures in place of the real disk's, so the result does not depend on the machine.
      // The first, 1 GiB, is the one the expected note is built from below.
      o.DiskSpace = [](const std::filesystem::path&) { return Result<Space>(Space{int64_t{1} << 30, int64_t{1} << 40}); };
    });
    // Four messages of 30000 to 33000 bytes join the rig's three small ones, which makes the 7
    // wanted. Their sizes differ from a flat default, so the two cases give different figures.
    for (int i = 0; i < 4; ++i) {
      rig.account.mail->add(fmt::format("Subject: big {}\r\n\r\n{}\r\n", i, std::string(30000 + i * 1000, 'x')),
                            {"INBOX"});
    }
    // Left out of the count and of the download alike.
    rig.account.mail->add("Subject: spam\r\n\r\n" + std::string(1000000, 's') + "\r\n", {"SPAM"});
    const int64_t wanted = 7;
    int64_t surveyed = 0;
    if (c.measuredFirst) {
      rig.signIn("");
      EXPECT_TRUE(WaitUntil([&] { return rig.only().Measured; }));
      AccountStatus s = rig.only();
      ASSERT_EQ(s.InGmail, wanted);
      surveyed = s.Needed;
      // A low floor, 7 * 1000 = 7000 bytes, that a survey of real sizes clears easily: the four
      // big bodies alone come to 126000.
      ASSERT_GT(surveyed, wanted * 1000);
      EXPECT_TRUE(rig.log.has(fmt::format("{}: {} messages in Gmail, about {}", kMe, wanted, humanBytes(surveyed))));
      // Choosing the folder now is what lets the measured account go on to its forecast.
      ASSERT_TRUE(rig.e->SetLocation({kMe, (rig.tmp / "archive").string()}));
    } else {
      rig.signIn((rig.tmp / "archive").string());
    }
    EXPECT_TRUE(WaitUntil([&] { return !rig.only().SpaceNote.empty(); }));
    // The survey's own figure, or 7 times the default message size where nothing was surveyed.
    const int64_t need = c.measuredFirst ? surveyed : wanted * kDefaultMessageSize;
    EXPECT_EQ(rig.only().Needed, need);
    EXPECT_TRUE(
        rig.log.has(fmt::format("{}: {} messages in Gmail, {} to download; 1 in spam left out", kMe, wanted, wanted)));
    EXPECT_TRUE(rig.log.has(fmt::format("{}: {}", kMe, forecastNote(need, int64_t{1} << 30))));
    // The restart below is about a kept survey, which the other case never made.
    if (!c.measuredFirst) continue;
    // The worker starts again: the forecast still takes the survey's size, kept in the archive.
    rig.e->Stop();
    auto [again, stop] = Context::Unbounded().withCancel();
    rig.e->Start(again);
    // A note alone is not enough: the state must have left "starting" as well, so that the figure
    // read next belongs to the new run.
    EXPECT_TRUE(WaitUntil([&] {
      const AccountStatus s = rig.only();
      return s.State != "starting" && !s.SpaceNote.empty();
    }));
    EXPECT_EQ(rig.only().Needed, need);
    // Ends the second run before its context is cancelled and goes out of scope. The rig's
    // destructor calls Stop once more afterwards.
    rig.e->Stop();
    stop();
  }
}

// A grant without a refresh token ends as a failed sign-in, and nothing of it may stay on disk.
TEST(SignIn, ATokenWithoutRefreshTokenAddsNothing) {
  SignInRig rig;
  fakegoogle::OAuthOptions o;
  o.omitRefreshToken = true;
  rig.google.setOAuth(o);
  rig.signIn("");
  EXPECT_NE(rig.e->Status().SignIn.Error, "");
  EXPECT_TRUE(rig.e->Status().Accounts.empty());
  EXPECT_FALSE(std::filesystem::exists(rig.tmp / "support/tokens/me@example.com.json"));
  // addAccount saves the token before it adds the config entry, so a refusal at that step or
  // earlier leaves no config behind.
  EXPECT_FALSE(std::filesystem::exists(rig.tmp / "support/config.json"));
  // signInDone writes this line under the same lock with which it ends the waiting, so it is there
  // once signIn returns.
  EXPECT_TRUE(rig.log.lines().back().starts_with("signing in: ")) << rig.log.lines().back();
}

TEST(SignIn, NotFinishedInTimeAddsNothing) {
  SignInRig rig;
  // The sign-in's time runs out with the engine's context, here soon instead of in ten minutes.
  rig.e->Stop();
  // The sign-in's context is derived from the engine's, so the earlier deadline wins: 300 ms here
  // against the usual 600 s.
  auto [soon, cancel] = Context::Unbounded().withTimeout(300ms);
  rig.e->Start(soon);
  // The URL is never opened, so only the deadline can end this sign-in.
  ASSERT_TRUE(rig.e->StartSignIn({"", (rig.tmp / "archive").string()}));
  EXPECT_TRUE(WaitUntil([&] { return !rig.e->Status().SignIn.Waiting; }));
  // signInDone puts this sentence in place of the plain timeout error.
  EXPECT_EQ(rig.e->Status().SignIn.Error, "the sign-in was not finished in time");
  EXPECT_TRUE(rig.log.has("signing in: the sign-in was not finished in time"));
  EXPECT_TRUE(rig.e->Status().Accounts.empty());
  EXPECT_FALSE(std::filesystem::exists(rig.tmp / "support/tokens/me@example.com.json"));
  rig.e->Stop();
  cancel();
}

// The limit is shown at one twentieth, rounded down: 3000 gives 150 and 15000 gives 750, while
// 3015 gives 150.75 and so still 150.
TEST(SignIn, ALearnedBudgetIsLoggedAndShownAsMessagesAMinute) {
  SignInRig rig;
  rig.signIn((rig.tmp / "archive").string());
  auto a = internals(*rig.e).running(kMe);
  ASSERT_TRUE(a && a->client());
  // Set on the client and reported to the account by hand, so the test need not provoke the fake
  // server into refusing calls.
  a->client()->SetLimit(3000);
  a->limitLearned(3000);
  EXPECT_TRUE(rig.log.has("Me@Example.com: Gmail allows this account about 150 messages a minute; downloading at that"));
  EXPECT_EQ(a->Status().Limit, 150);
  // The log says the figure the page shows, once: the same figure learned again says nothing.
  auto said = [&] {
    // Counts the lines, because finding the text would not reveal that it was logged twice.
    return std::ranges::count_if(rig.log.lines(), [](const std::string& l) { return l.find("Gmail allows") != l.npos; });
  };
  a->client()->SetLimit(3015);
  a->limitLearned(3015);
  EXPECT_EQ(a->Status().Limit, 150);
  EXPECT_EQ(said(), 1);
  a->client()->SetLimit(15000);
  a->limitLearned(15000);
  EXPECT_EQ(a->Status().Limit, 750);
  EXPECT_TRUE(rig.log.has("Me@Example.com: Gmail allows this account about 750 messages a minute; downloading at that"));
  EXPECT_EQ(said(), 2);
}

// Closing a login makes its task end with an error, but signInDone drops the result of any login
// that is no longer the current one. Neither a cancelled nor a replaced sign-in may therefore show
// an error or disturb the one in progress.
TEST(SignIn, CancelledOrReplacedSignInsChangeNothing) {
  SignInRig rig;
  auto first = rig.e->StartSignIn({"", ""});
  ASSERT_TRUE(first);
  rig.e->CancelSignIn();
  EXPECT_FALSE(rig.e->Status().SignIn.Waiting);
  EXPECT_EQ(rig.e->Status().SignIn.URL, "");
  auto second = rig.e->StartSignIn({"", ""});
  // Starting again closes the second login, and from then on the status shows the third one's URL.
  auto third = rig.e->StartSignIn({"", ""});
  ASSERT_TRUE(second && third);
  EXPECT_EQ(rig.e->Status().SignIn.URL, *third);
  // The replaced sign-in's listener is closed: its page gets nowhere.
  google::HttpRequest req;
  req.url = *second;
  req.followRedirects = true;
  // The fake consent page still redirects, but nothing listens at the second login's loopback any
  // more, so the transfer as a whole fails.
  EXPECT_FALSE(google::Transfer(Context::Unbounded(), req));
  EXPECT_TRUE(rig.e->Status().SignIn.Waiting);
  EXPECT_EQ(rig.e->Status().SignIn.Error, "");
  rig.browse(*third);
  EXPECT_TRUE(WaitUntil([&] { return !rig.e->Status().SignIn.Waiting; }));
  EXPECT_EQ(rig.e->Status().SignIn.Error, "");
  EXPECT_EQ(rig.e->Status().Accounts.size(), 1u);
  // The first two sign-ins ended unfinished, yet neither left a line.
  for (const auto& l : rig.log.lines()) EXPECT_FALSE(l.starts_with("signing in:")) << l;
}

// Sign In Again… of a signed-out account, where the person chooses another Google account in the
// browser: that one is signed in, and the sign-in says the proposed one is still signed out.
TEST(SignIn, AnotherAccountChosenForSignInAgainIsSaid) {
  constexpr const char* kAda = "Ada@Example.com";
  // The rig is still being built when this runs, so the paths come from the options and not from
  // rig.tmp.
  SignInRig rig([&](Options& o) {
    const fs::path archive = o.Support.parent_path() / "archive";
    // Doubled braces are literal ones for fmt. Ada gets a config entry and a folder but no token,
    // which makes the account start signed out.
    EXPECT_TRUE(writePrivate(o.Support / "config.json",
                             fmt::format(R"({{"archive":"{0}","accounts":[{{"email":"{1}","dir":"{0}/ada@example.com"}}]}})",
                                         archive.string(), kAda)));
  });
  // "absent" sets an account that is not listed apart from one that is listed in some state.
  auto state = [&](std::string_view email) {
    for (const auto& a : rig.e->Status().Accounts) {
      if (lowerEmail(a.Email) == lowerEmail(email)) return a.State;
    }
    return std::string("absent");
  };
  EXPECT_TRUE(WaitUntil([&] { return state(kAda) == "signed-out"; }));
  auto url = rig.e->StartSignIn({"ada@example.com", ""});
  ASSERT_TRUE(url) << url.error().text();
  const std::string page = rig.browse(*url);  // the fake Google signs in Me@Example.com
  const auto asked = rig.google.lastAuthorization();
  // The proposed address must reach Google as login_hint, so that the browser can offer that
  // account first.
  ASSERT_EQ(asked.count("login_hint"), 1u);
  EXPECT_EQ(asked.find("login_hint")->second, "ada@example.com");
  EXPECT_TRUE(WaitUntil([&] { return !rig.e->Status().SignIn.Waiting; }));
  const std::string said =
      "another Google account (Me@Example.com) was chosen in the browser, so Ada@Example.com is still signed out. To "
      "sign it in, use Sign In Again… and choose Ada@Example.com there";
  // An error although an account was added: the sign-in itself worked, but not for the address
  // that was proposed.
  EXPECT_EQ(rig.e->Status().SignIn.Error, said);
  EXPECT_TRUE(rig.log.has("signing in: " + said));
  // The browser's page and the log's first line say that the proposed account was not signed in.
  EXPECT_NE(page.find("<p>Not signed in: " + said + "</p>"), std::string::npos) << page;
  EXPECT_EQ(page.find("Signed in."), std::string::npos) << page;
  EXPECT_TRUE(rig.log.has("Ada@Example.com is still signed out: another Google account was chosen in the browser; "
                          "signed in as Me@Example.com: 3 messages in the mailbox, spam and trash included"));
  // The plain success line would hide that Ada is still signed out, so it must not appear; the
  // line logged here begins with Ada's address.
  for (const auto& l : rig.log.lines()) EXPECT_FALSE(l.starts_with("signed in as")) << l;
  // Ada's entry is untouched, while the account chosen in the browser is listed and has its token.
  EXPECT_EQ(state(kAda), "signed-out");
  EXPECT_NE(state(kMe), "absent");
  auto tok = internals(*rig.e).loadToken(kMe);
  EXPECT_TRUE(tok && *tok);

  // Sign In Again… where the proposed account is the one chosen: nothing to say.
  auto again = rig.e->StartSignIn({"me@example.com", ""});
  ASSERT_TRUE(again);
  // StartSignIn replaces the whole sign-in status, which clears the error left by the attempt
  // before.
  EXPECT_EQ(rig.e->Status().SignIn.Error, "");
  const std::string right = rig.browse(*again);
  EXPECT_TRUE(WaitUntil([&] { return !rig.e->Status().SignIn.Waiting; }));
  EXPECT_EQ(rig.e->Status().SignIn.Error, "");
  EXPECT_NE(right.find("<p>Signed in. You can close this tab and go back to ambervale.</p>"), std::string::npos)
      << right;
  // Signing in to a known account adds no entry: still Ada and Me.
  EXPECT_EQ(rig.e->Status().Accounts.size(), 2u);
}

// Each refusal comes from a different step of StartSignIn: the check that the engine runs, the
// check of the folder, and the start of the login, which needs an OAuth client.
TEST(SignIn, RefusedBeforeStartAndForABadFolder) {
  TempDir tmp;
  Options o;
  o.Support = tmp / "support";
  auto e = Engine::New(o);
  ASSERT_TRUE(e);
  auto early = (*e)->StartSignIn({"", ""});
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().text(), "not started");
  (*e)->Start(Context::Unbounded());
  // The folder is judged before the client is looked at, so this error appears although no client
  // is set up either.
  auto rel = (*e)->StartSignIn({"", "relative"});
  ASSERT_FALSE(rel);
  EXPECT_EQ(rel.error().text(), "relative is not a full path");
  ::unsetenv("AMBERVALE_CLIENT_ID");
  auto noClient = (*e)->StartSignIn({"", ""});
  ASSERT_FALSE(noClient);
  EXPECT_EQ(noClient.error().text(), "no OAuth client: add a client_secret.json first");
  (*e)->Stop();
}

TEST(Accounts, RemoveGivesTheSignInBackAndForgetsIt) {
  SignInRig rig;
  rig.signIn((rig.tmp / "archive").string());
  auto tok = internals(*rig.e).loadToken(kMe);
  ASSERT_TRUE(tok && *tok);
  // Read before the removal, which deletes the token file, to compare it with what the server is
  // asked to revoke.
  const std::string refresh = (*tok)->refreshToken;
  EXPECT_EQ(rig.e->RemoveAccount({"nobody@example.com"}).error().text(), "no account nobody@example.com");
  // Other capitals than at sign-in: the account is found by its lower-cased address, while the log
  // line repeats the request's spelling.
  ASSERT_TRUE(rig.e->RemoveAccount({"me@example.COM"}));
  EXPECT_TRUE(rig.e->Status().Accounts.empty());
  EXPECT_FALSE(std::filesystem::exists(rig.tmp / "support/tokens/me@example.com.json"));
  EXPECT_TRUE(rig.log.has(fmt::format("me@example.COM removed; its archive is still in {}",
                                      (rig.tmp / "archive/me@example.com").string())));
  // The token is revoked in a task of its own that may outlast RemoveAccount, so it is polled,
  // unlike the files.
  EXPECT_TRUE(WaitUntil([&] { return !rig.google.revoked().empty(); }));
  EXPECT_EQ(rig.google.revoked(), (std::vector<std::string>{refresh}));
  // Removing an account never deletes the mail already downloaded.
  EXPECT_TRUE(std::filesystem::exists(rig.tmp / "archive/me@example.com"));
  auto cfg = ParseConfig(*ReadFile(rig.tmp / "support/config.json"));
  EXPECT_TRUE(cfg->Accounts.empty());
  // The emptied list is written out as such, not left out of the file.
  EXPECT_NE(ReadFile(rig.tmp / "support/config.json")->find("\"accounts\": []"), std::string::npos);
}

// Giving the token back is a courtesy to the server: when it fails, the failure is logged, and the
// token and the entry are gone all the same.
TEST(Accounts, RemoveLogsARefusedRevocationAndIsDoneAnyway) {
  SignInRig rig;
  rig.signIn((rig.tmp / "archive").string());
  rig.google.inject("POST", "/revoke", fakegoogle::Fault::Status(503));
  ASSERT_TRUE(rig.e->RemoveAccount({kMe}));
  EXPECT_TRUE(rig.e->Status().Accounts.empty());
  EXPECT_TRUE(ParseConfig(*ReadFile(rig.tmp / "support/config.json"))->Accounts.empty());
  const std::string want = "Me@Example.com: giving the sign-in back to Google: revoking: 503 Service Unavailable";
  // Logged by the revoking task, possibly after RemoveAccount has returned.
  EXPECT_TRUE(WaitUntil([&] { return rig.log.has(want); }));
  EXPECT_TRUE(rig.google.revoked().empty());
}

// Without a saved token there is nothing to send, so no revoking task is started.
TEST(Accounts, RemoveWithoutATokenRevokesNothing) {
  SignInRig rig;
  // The rig's engine started before this file existed; the second engine is the one that reads it.
  // The entry has no dir.
  ASSERT_TRUE(writePrivate(rig.tmp / "support/config.json", R"({"archive":"/x","accounts":[{"email":"a@example.com"}]})"));
  auto e = rig.startedOverSupport();
  ASSERT_TRUE(e);
  EXPECT_EQ((*e)->Status().Accounts[0].State, "signed-out");
  EXPECT_EQ((*e)->Status().Accounts[0].Error, "not signed in");
  ASSERT_TRUE((*e)->RemoveAccount({"a@example.com"}));
  // With no folder of its own in the entry, the shorter line without "its archive is still in" is
  // logged.
  EXPECT_TRUE(rig.log.has("a@example.com removed"));
  (*e)->Stop();
  EXPECT_EQ(rig.google.count("POST", "/revoke"), 0);
}

// Pausing and resuming both restart the account: paused it keeps its store but has no client, and
// resumed it has one again.
TEST(Accounts, PauseAndResume) {
  SignInRig rig;
  rig.signIn((rig.tmp / "archive").string());
  ASSERT_TRUE(rig.e->SetPaused({kMe, true}));
  AccountStatus s = rig.only();
  EXPECT_EQ(s.State, "paused");
  EXPECT_EQ(s.Words.Line, "Paused");
  auto a = internals(*rig.e).running(kMe);
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->store());  // the store stays open while paused
  EXPECT_FALSE(a->client());
  EXPECT_NE(ReadFile(rig.tmp / "support/config.json")->find("\"paused\": true"), std::string::npos);
  // A wake-up of a paused account only fills its queue.
  rig.e->SyncNow({""});
  // SyncNow restarts an account that has no client, unless it is paused; then the same object is
  // only woken.
  EXPECT_EQ(internals(*rig.e).running(kMe), a);
  ASSERT_TRUE(rig.e->SetPaused({kMe, false}));
  // a still holds the paused Account, so a different pointer cannot be a reused address.
  EXPECT_NE(internals(*rig.e).running(kMe), a);
  EXPECT_NE(rig.only().State, "paused");
  EXPECT_TRUE(internals(*rig.e).running(kMe)->client());
  EXPECT_EQ(rig.e->SetPaused({"x@y.z", true}).error().text(), "no account x@y.z");
}

TEST(Accounts, SyncNowRestartsAStuckAccount) {
  SignInRig rig;
  // Configured, but its token arrives only later: it starts signed out and stays so until woken.
  ASSERT_TRUE(writePrivate(rig.tmp / "support/config.json",
                           fmt::format(R"({{"archive":"{0}","accounts":[{{"email":"{1}","dir":"{0}/me"}}]}})",
                                       (rig.tmp / "archive").string(), kMe)));
  auto e = rig.startedOverSupport();
  ASSERT_TRUE(e);
  EXPECT_EQ((*e)->Status().Accounts[0].State, "signed-out");
  // Issued by the fake server and saved directly, bypassing the sign-in, which would have started
  // the account by itself.
  auto issued = rig.google.issueToken();
  google::OAuthToken tok;
  tok.accessToken = issued.accessToken;
  tok.refreshToken = issued.refreshToken;
  ASSERT_TRUE((*e)->saveToken(kMe, tok));
  auto before = internals(**e).running(kMe);
  (*e)->SyncNow({""});
  auto after = internals(**e).running(kMe);
  // The old object had no client and was not paused, so SyncNow replaced it, and the new one found
  // the saved token.
  EXPECT_NE(before, after);
  EXPECT_TRUE(after->client());
  EXPECT_NE((*e)->Status().Accounts[0].State, "signed-out");
  // A running account with a client is only woken.
  EXPECT_TRUE((*e)->SyncNow({"ME@example.com"}));
  // With a client and a state other than "signed-out" the account is kept, whatever capitals the
  // request used.
  EXPECT_EQ(internals(**e).running(kMe), after);
  // An unknown address is refused before any account is touched.
  auto unknown = (*e)->SyncNow({"nobody@example.com"});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().text(), "no account nobody@example.com");
  EXPECT_EQ(internals(**e).running(kMe), after);
  (*e)->Stop();
}

// Status is read in a loop while an account with calls under way is being stopped. Locks taken in
// conflicting order would show as a hang, not as a failed expectation.
TEST(Accounts, StoppingWhileTasksAreMidCallKeepsTheLockOrder) {
  SignInRig rig;
  rig.signIn((rig.tmp / "archive").string());
  // From now on every Gmail call hangs: the account's tasks are inside HTTP calls when it stops.
  fakegoogle::Fault slow = fakegoogle::Fault::Status(500);
  slow.delay = 2s;
  slow.times = -1;
  // Taken before the fault is set, so that a longer request log means a call arrived after this
  // point.
  const int before = static_cast<int>(rig.google.log().size());
  rig.google.inject("*", "/gmail/v1/users/me/.*", slow);
  rig.e->SyncNow({""});
  EXPECT_TRUE(
      WaitUntil([&] { return static_cast<int>(rig.google.log().size()) > before || rig.google.quotaUsed() > 0; }));
  // Declared before the thread that reads it, so the thread is joined before the flag is gone.
  std::atomic<bool> done{false};
  std::jthread reader([&] {
    while (!done) (void)rig.e->Status();
  });
  ASSERT_TRUE(rig.e->SetPaused({kMe, true}));  // stops the account under the engine mutex
  EXPECT_EQ(rig.only().State, "paused");
  // The reader's loop ends only on this flag, and its jthread is joined at the end of the test.
  done = true;
  // Calls made from here on are answered without the delay, so the rig's shutdown does not run
  // into it.
  rig.google.clearFaults();
}

}  // namespace
}  // namespace ambervale::engine
