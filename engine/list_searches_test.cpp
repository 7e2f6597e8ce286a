// A list's newer search ends its older one; other lists, later pages and repeats end nothing.
#include <gtest/gtest.h>

#include "engine/search_merge.h"

namespace ambervale::engine {
namespace {

TEST(ListSearches, ANewerFirstPageOfTheSameListEndsTheOlder) {
  ListSearches set;
  const Context base = Context::Background();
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
  EXPECT_TRUE(w->context().err() && w->context().err()->is(ErrCanceled));
  EXPECT_TRUE(again->context().err() && again->context().err()->is(ErrCanceled));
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

TEST(ListSearches, TheParentsEndEndsThem) {
  ListSearches set;
  auto [parent, cancel] = Context::Background().withCancel();
  auto s = set.begin(parent, {"a@x.org"}, {.Text = "w"});
  cancel();
  EXPECT_TRUE(s->context().done());
}

}  // namespace
}  // namespace ambervale::engine
