// What a search asks of the labels, from the query and the label names, without an index.
#include "archive/search/search_plan.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace ambervale::archive {
namespace {

// "+id" for the rows with a label, "-id" for those without it, in order; then the filters.
std::string asked(const Query& q, const std::map<std::string, std::string>& names) {
  auto asks = asksOf(q, ParseQuery(q.Text), names);
  if (!asks) return "nothing matches";
  std::string out;
  for (const auto& l : asks->labels) out += fmt::format("{}{} ", l.drop ? '-' : '+', l.id);
  if (asks->attachments) out += "attachments ";
  if (asks->hidden) out += "hidden ";
  if (!out.empty()) out.pop_back();
  return out;
}

TEST(SearchAsks, LabelsFiltersAndTrashFromTheQueryAndTheNames) {
  const std::map<std::string, std::string> names = {
      {"INBOX", "INBOX"}, {"TRASH", "TRASH"}, {"SPAM", "SPAM"}, {"Label_1", "Work"}, {"Label_2", "family"}};
  struct Case {
    Query q;
    const char* want;
  };
  const Case cases[] = {
      // All Mail: every row but those in Trash or Spam.
      {{}, "hidden"},
      {{.Text = "in:work label:label_2"}, "+Label_1 +Label_2 hidden"},
      {{.Text = "in:inbox lunch"}, "+INBOX hidden"},
      {{.Text = "label:nowhere"}, "+NOWHERE hidden"},
      {{.Text = "in:work", .Label = "INBOX"}, "+Label_1 +INBOX hidden"},
      // The label name of a view is matched as it is written; a name no label has matches nothing.
      {{.LabelName = "Work"}, "+Label_1 hidden"},
      {{.LabelName = "work"}, "nothing matches"},
      {{.Text = "in:inbox", .LabelName = "gone", .Unread = true}, "nothing matches"},
      {{.Label = "INBOX", .Without = {"Label_1", "CATEGORY_PROMOTIONS"}}, "+INBOX -Label_1 -CATEGORY_PROMOTIONS hidden"},
      // is:read takes the unread rows out; with is:unread beside it nothing is left, both kept.
      {{.Text = "is:read"}, "-UNREAD hidden"},
      {{.Text = "is:read is:unread"}, "-UNREAD +UNREAD hidden"},
      {{.Text = "is:unread", .Unread = true}, "+UNREAD hidden"},
      {{.Text = "is:starred in:work", .Unread = true}, "+Label_1 +UNREAD +STARRED hidden"},
      {{.Text = "has:attachment"}, "attachments hidden"},
      {{.Label = "Label_2", .Attachments = true}, "+Label_2 attachments hidden"},
      // Trash and Spam show where they are asked for, whatever the case, and in what Gmail deleted.
      {{.Text = "in:trash"}, "+TRASH"},
      {{.Text = "in:Spam is:unread"}, "+SPAM +UNREAD"},
      {{.Label = "trash"}, "+trash"},
      {{.Text = "in:inbox", .Deleted = true}, "+INBOX"},
      {{.Without = {"TRASH", "SPAM"}}, "-TRASH -SPAM"},
      {{.Without = {"TRASH"}}, "-TRASH hidden"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("text={} label={} name={} without={}", c.q.Text, c.q.Label, c.q.LabelName,
                             c.q.Without.size()));
    EXPECT_EQ(asked(c.q, names), c.want);
  }
}

}  // namespace
}  // namespace ambervale::archive
