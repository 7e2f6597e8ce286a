// A list's newer search ends its older one; other lists, later pages and repeats end nothing.
#include <gtest/gtest.h>

#include "engine/mail/search_merge.h"

namespace ambervale::engine {
namespace {

TEST(ListSearches, ANewerFirstPageOfTheSameListEndsTheOlder) {
  ListSearches set;
  const Context base = Context::Unbounded();
  const std::vector<std::string> ab{"a@x.org", "b@x.org"};
  archive::Query inbox{.Text = "w", .Label = "INBOX"};
  auto w = set.begin(base, ab, inbox);
  // Another list: the same text in another mailbox, or over other accounts.
  auto other = set.begin(base, ab, {.Text = "w1", .Label = "SENT"});
  auto alone = set.begin(base, {"a@x.org"}, {.Text = "w1", .Label = "INBOX"});
  // The same search again (a refresh of what the list shows), and a later page of another text.
  auto again = set.begin(base, ab, inbox);
  auto page = set.begin(base, ab, {.Text = "w12", .Label = "INBOX", .Offset = 200});
  EXPECT_FALSE(w->context().done());
  EXPECT_FALSE(again->context().done());
  // The list's next text: its first page ends both searches of the old text (the page not: it is
  // of a text the list does not show either, but it ends when its own list moves on).
  auto w1 = set.begin(base, {"A@x.org", "b@x.org"}, {.Text = "w1", .Label = "INBOX"});
  EXPECT_TRUE(w->context().err() && w->context().err()->is(kCancelled));
  EXPECT_TRUE(again->context().err() && again->context().err()->is(kCancelled));
  EXPECT_TRUE(page->context().done());
  EXPECT_FALSE(other->context().done());
  EXPECT_FALSE(alone->context().done());
  EXPECT_FALSE(w1->context().done());
  // A filter or the order is part of what the list shows.
  auto unread = set.begin(base, ab, {.Text = "w1", .Label = "INBOX", .Unread = true});
  EXPECT_TRUE(w1->context().done());
  // Ended searches leave the set: a search after them ends only what still runs.
  unread.reset();
  auto next = set.begin(base, ab, {.Text = "w12", .Label = "INBOX"});
  EXPECT_FALSE(next->context().done());
  EXPECT_FALSE(other->context().done());
}

// Requests are answered on threads of their own, so the earlier of two may reach the set second:
// the order they came in decides, and the later one is never the one ended.
TEST(ListSearches, TheOrderRequestsCameInDecidesWhichIsLater) {
  ListSearches set;
  const Context base = Context::Unbounded();
  const std::vector<std::string> a{"a@x.org"};
  auto later = set.begin(base, a, {.Label = "INBOX", .Sort = "subject"}, 8);
  auto earlier = set.begin(base, a, {.Label = "INBOX", .Sort = "from"}, 7);
  EXPECT_FALSE(later->context().done());
  EXPECT_TRUE(earlier->context().err() && earlier->context().err()->is(kCancelled));
  // A later page of an older text is ended too; a repeat of what the later one shows, or another
  // list, is not.
  auto page = set.begin(base, a, {.Label = "INBOX", .Sort = "from", .Offset = 200}, 6);
  auto same = set.begin(base, a, {.Label = "INBOX", .Sort = "subject"}, 5);
  auto other = set.begin(base, a, {.Label = "SENT", .Sort = "from"}, 4);
  EXPECT_TRUE(page->context().done());
  EXPECT_FALSE(same->context().done());
  EXPECT_FALSE(other->context().done());
  // Once the later search has gone, an earlier one that comes late runs: nothing newer is shown.
  later.reset();
  same.reset();
  auto late = set.begin(base, a, {.Label = "INBOX", .Sort = "from"}, 3);
  EXPECT_FALSE(late->context().done());
  // A newer one still ends it, and one without a place comes after every search so far.
  auto newer = set.begin(base, a, {.Label = "INBOX"}, 9);
  EXPECT_TRUE(late->context().done());
  auto unplaced = set.begin(base, a, {.Label = "INBOX", .Unread = true});
  EXPECT_TRUE(newer->context().done());
  EXPECT_FALSE(unplaced->context().done());
}

TEST(ListSearches, TheParentsEndEndsThem) {
  ListSearches set;
  auto [parent, cancel] = Context::Unbounded().withCancel();
  auto s = set.begin(parent, {"a@x.org"}, {.Text = "w"});
  cancel();
  EXPECT_TRUE(s->context().done());
}

}  // namespace
}  // namespace ambervale::engine
