/*
 * Runs the client's Calendar calls against a fake Google and checks both the requests sent and the
 * results handed back. Each test has its own SignedIn, which joins the client, its context and the
 * fake account. Calendars and events are put in through the account, read or changed through the
 * client, and then compared with what the fake holds or recorded. Steps within a test depend on
 * their order, since later ones use the events, tokens and routes left by earlier ones.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/signed_in.h"

namespace ambervale::google {
namespace {

TEST(CalendarResources, CalendarsReadEveryPageInOrder) {
  SignedIn g;
  // 300 calendars do not fit one page of 250, so a second request is needed. With the account's
  // own calendar, which comes first, the list has 301 entries.
  for (int i = 0; i < 300; ++i)
    g.account.calendars->addCalendar(fmt::format("cal{:03}@group.calendar.google.com", i),
                                     {{"summary", fmt::format("Calendar {}", i)}});
  auto all = g.client->Calendars(g.ctx);
  ASSERT_TRUE(all) << all.error().text();
  ASSERT_EQ(all->size(), 301u);
  EXPECT_EQ(nlohmann::json::parse(all->front())["id"], "me@example.com");
  EXPECT_EQ(nlohmann::json::parse(all->back())["id"], "cal299@group.calendar.google.com");
  auto calls = g.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].target, "/calendar/v3/users/me/calendarList?maxResults=250&showHidden=true");
  // The parameters stand in order of name, although Calendars adds pageToken last.
  EXPECT_EQ(calls[1].target,
            "/calendar/v3/users/me/calendarList?maxResults=250&pageToken=p250&showHidden=true");

  // The second page fails: no partial list.
  g.fake.route("GET", "/calendar/v3/users/me/calendarList", 0,
               [](const fakegoogle::Request& r, fakegoogle::Call&) {
                 // The first request gets a good page with a token and the one that follows it
                 // gets a 404, so the failure comes when an item has already been collected.
                 if (r.param("pageToken").empty())
                   return fakegoogle::Response{200, R"({"items":[{"id":"a"}],"nextPageToken":"x"})"};
                 return fakegoogle::Response::GoogleError(404, "notFound", "gone");
               });
  auto failed = g.client->Calendars(g.ctx);
  ASSERT_FALSE(failed);
  EXPECT_EQ(StatusOf(failed.error()), 404);
}

TEST(CalendarResources, EventsFollowSyncTokens) {
  SignedIn g;
  auto& cals = *g.account.calendars;
  // The slash and the hash must arrive escaped, or they would split or cut the path; the @ stays
  // as it is.
  const std::string id = "a/b#c@d";
  cals.addCalendar(id, {{"summary", "Odd"}});
  std::string lunch = cals.addEvent(id, {{"summary", "Lunch"}});
  std::string walk = cals.addEvent(id, {{"summary", "Walk"}});

  auto full = g.client->Events(g.ctx, id, "", "");
  ASSERT_TRUE(full) << full.error().text();
  EXPECT_EQ(g.last().target, "/calendar/v3/calendars/a%2Fb%23c@d/events?maxResults=2500&showDeleted=true");
  ASSERT_EQ(full->items.size(), 2u);
  // Compared as text: the items are passed on as raw JSON and not decoded and written again.
  EXPECT_EQ(full->items[0], cals.event(id, lunch).dump());
  ASSERT_FALSE(full->nextSyncToken.empty());
  EXPECT_EQ(full->nextPageToken, "");

  // Cancelling keeps the event with a new status. The sync from the first listing's token must
  // then bring Walk alone, as cancelled, and leave out Lunch, which did not change.
  cals.cancelEvent(id, walk);
  auto changes = g.client->Events(g.ctx, id, full->nextSyncToken, "");
  ASSERT_TRUE(changes);
  EXPECT_EQ(g.last().target, "/calendar/v3/calendars/a%2Fb%23c@d/events?maxResults=2500&showDeleted=true&syncToken=" +
                                 full->nextSyncToken);
  ASSERT_EQ(changes->items.size(), 1u);
  auto e = DecodeEvent(changes->items[0]);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->id, walk);
  EXPECT_EQ(e->status, "cancelled");

  // From here the fake refuses the tokens it gave out, and the client must report that as
  // kSyncTokenExpired and not as a plain status error.
  cals.expireSyncTokens();
  auto expired = g.client->Events(g.ctx, id, changes->nextSyncToken, "");
  ASSERT_FALSE(expired);
  EXPECT_TRUE(Is(expired.error(), kSyncTokenExpired));

  // A different failure of a request that also carries a sync token must not look like an expired
  // one, or the caller would list everything again for nothing.
  g.fake.inject("GET", ".*/events", fakegoogle::Fault::Google(400, "FAILED_PRECONDITION", "no"));
  auto other = g.client->Events(g.ctx, id, "s1", "");
  ASSERT_FALSE(other);
  EXPECT_FALSE(Is(other.error(), kSyncTokenExpired));
  // Calendar calls book no units with the limiter, whether they succeed or fail.
  EXPECT_EQ(g.client->limiter().booked(), 0);
}

TEST(CalendarResources, SaveEventPostsOrPatchesWithItsNotice) {
  SignedIn g;
  const std::string cal = "me@example.com";
  struct Case {
    bool notify;
    const char* word;
  };
  for (auto c : {Case{true, "all"}, Case{false, "none"}}) {
    SCOPED_TRACE(c.word);
    const std::string body = R"({"summary":"Tea","start":{"date":"2026-12-24"}})";
    auto made = g.client->SaveEvent(g.ctx, cal, "", c.notify, body);
    ASSERT_TRUE(made) << made.error().text();
    // Taken before the next call, because last() moves on with each request.
    auto r = g.last();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, fmt::format("/calendar/v3/calendars/me@example.com/events?sendUpdates={}", c.word));
    EXPECT_EQ(r.body, body);
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    auto e = DecodeEvent(*made);
    ASSERT_TRUE(e);
    // The result equals the stored event's own text, so the reply was handed back unchanged.
    EXPECT_EQ(*made, g.account.calendars->event(cal, e->id).dump());

    // Passing the new event's id is what turns the second save into a PATCH on that event's path.
    auto changed = g.client->SaveEvent(g.ctx, cal, e->id, c.notify, R"({"summary":"Coffee"})");
    ASSERT_TRUE(changed) << changed.error().text();
    r = g.last();
    EXPECT_EQ(r.method, "PATCH");
    EXPECT_EQ(r.target, fmt::format("/calendar/v3/calendars/me@example.com/events/{}?sendUpdates={}",
                                    e->id, c.word));
    EXPECT_EQ(g.account.calendars->event(cal, e->id)["summary"], "Coffee");
  }
}

TEST(CalendarResources, DeleteEventCountsAnEventAlreadyGoneAsDone) {
  SignedIn g;
  const std::string cal = "me@example.com";
  std::string id = g.account.calendars->addEvent(cal, {{"summary", "Lunch"}});
  ASSERT_TRUE(g.client->DeleteEvent(g.ctx, cal, id, true));
  EXPECT_EQ(g.last().method, "DELETE");
  EXPECT_EQ(g.last().target, "/calendar/v3/calendars/me@example.com/events/" + id + "?sendUpdates=all");
  // The fake keeps a deleted event as cancelled, which is why the second deletion gets a 410 and
  // not a 404.
  EXPECT_EQ(g.account.calendars->event(cal, id)["status"], "cancelled");
  EXPECT_TRUE(g.client->DeleteEvent(g.ctx, cal, id, false));  // 410 at the fake
  // Shows that the success above came from accepting a 410 and not from an ordinary good reply.
  EXPECT_EQ(g.last().status, 410);
  // An id that never existed gives 404, which stays an error.
  auto missing = g.client->DeleteEvent(g.ctx, cal, "nosuch", false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(StatusOf(missing.error()), 404);
}

}  // namespace
}  // namespace ambervale::google
