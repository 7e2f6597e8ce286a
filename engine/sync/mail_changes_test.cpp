#include "engine/sync/mail_changes.h"

#include <gtest/gtest.h>

namespace ambervale::engine {
namespace {

google::HistoryMessage msg(std::string id, std::vector<std::string> labels = {}) {
  google::HistoryMessage h;
  h.message.id = std::move(id);
  h.message.labelIds = std::move(labels);
  return h;
}

TEST(HistoryChanges, FoldsEachMessagesChangesInFirstSeenOrder) {
  HistoryChanges c;
  google::HistoryRecord r1;
  r1.messagesAdded = {msg("a", {"INBOX"}), msg("b", {"INBOX", "UNREAD"}), msg("c")};
  c.add(r1);
  google::HistoryRecord r2;
  r2.labelsRemoved = {msg("b", {"INBOX"})};  // the labels the message has now
  r2.messagesDeleted = {msg("a")};
  r2.labelsAdded = {msg("d", {})};
  c.add(r2);

  EXPECT_EQ(c.order(), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_TRUE(c.at("a").deleted);  // added then deleted: deleted only
  EXPECT_EQ(c.at("a").labels, (std::vector<std::string>{"INBOX"}));
  EXPECT_FALSE(c.at("b").deleted);
  EXPECT_EQ(c.at("b").labels, (std::vector<std::string>{"INBOX"}));  // the last list wins
  EXPECT_FALSE(c.at("c").labels.has_value());  // no label list seen
  ASSERT_TRUE(c.at("d").labels.has_value());  // a label change without labels means none
  EXPECT_TRUE(c.at("d").labels->empty());
}

TEST(HistoryChanges, AddedAgainAfterDeletionIsLive) {
  HistoryChanges c;
  google::HistoryRecord r;
  r.messagesDeleted = {msg("a")};
  c.add(r);
  google::HistoryRecord r2;
  r2.messagesAdded = {msg("a", {"INBOX"})};
  c.add(r2);
  EXPECT_FALSE(c.at("a").deleted);
  EXPECT_EQ(c.order().size(), 1u);
}

}  // namespace
}  // namespace ambervale::engine
