// What a start mends: message files a killed sync or an unfinished import left without a row.
#include <gtest/gtest.h>

#include "base/file.h"
#include "testing/sync_rig.h"

namespace ambervale::engine {
namespace {
using testing::kEmail;
using testing::SyncRig;
using testing::TestMessage;
namespace fs = std::filesystem;

TEST(Recover, FilesWithoutARowAreReadInAtTheNextStart) {
  struct Case {
    std::string key;  // the state key the cut-short run left behind
    bool says;        // the status tells of an unfinished import
  };
  for (const auto& c : {Case{"running", false}, Case{"takeoutImport", true}}) {
    SCOPED_TRACE(c.key);
    SyncRig rig;
    for (int i = 0; i < 3; ++i) rig.mail().add(TestMessage(i), {"INBOX"});
    rig.syncOnce();
    // Messages whose files were written but never recorded, as a kill or a full disk leaves them.
    std::vector<std::string> loose;
    for (int i = 3; i < 7; ++i) loose.push_back(rig.mail().add(TestMessage(i), {"INBOX", "STARRED"}));
    for (const auto& id : loose) {
      ASSERT_TRUE(writeAtomic(rig.dir() / "mail/2026/12" / (id + ".eml"), rig.mail().message(id)->raw));
    }
    {
      auto st = archive::Store::Open(rig.dir());
      ASSERT_TRUE(st);
      ASSERT_TRUE((*st)->Set(c.key, "1"));
      (void)(*st)->Close();
    }
    const Time before = Clock::Real().now();
    rig.start();
    ASSERT_TRUE(rig.waitSynced(before));
    EXPECT_TRUE(rig.log().has(fmt::format("{}: 4 message files the index did not count were read in", kEmail)));
    auto s = rig.status();
    EXPECT_EQ(s.Counts.Messages, 7);
    const std::string unfinished =
        "the last Takeout import did not finish: import that Takeout again to bring in the rest";
    EXPECT_EQ(s.Error, c.says ? unfinished : "");
    EXPECT_EQ(s.Words.Line, c.says ? "Takeout import stopped" : "Up to date");
    rig.stop();
    // The full comparison that follows gave them Gmail's threads and labels.
    rig.expectArchiveIsMailbox();

    // A clean stop leaves nothing to read in at the next start.
    const size_t seen = rig.log().lines().size();
    rig.syncOnce();
    const auto lines = rig.log().lines();
    for (size_t i = seen; i < lines.size(); ++i) EXPECT_EQ(lines[i].find("did not count"), std::string::npos) << lines[i];
  }
}

}  // namespace
}  // namespace ambervale::engine
