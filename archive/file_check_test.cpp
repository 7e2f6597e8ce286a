// The digest of each message file's bytes: recorded with its row, checked by every reader, gained
// by an older index in the check of the files, and never recorded for bytes a crash lost.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "archive/db.h"
#include "archive/mail_store.h"
#include "archive/store.h"
#include "base/file.h"
#include "testing/archive_support.h"
#include "testing/forgetful_files.h"

namespace ambervale::archive {
namespace {

namespace fs = std::filesystem;
using testing::SqlText;
using testing::TempDir;
using testing::WriteText;

std::string message(int i) {
  return fmt::format("From: a@example.com\r\nSubject: message {}\r\n\r\nbody of message {}\r\n", i, i);
}

// The same bytes with each letter of the body shifted: other bytes of the same length.
std::string sameSize(std::string raw) {
  for (size_t i = raw.find("\r\n\r\n"); i < raw.size(); ++i) {
    if (raw[i] >= 'a' && raw[i] < 'z') ++raw[i];
  }
  return raw;
}

void execSql(const fs::path& dir, const std::string& sql) {
  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open((dir / "index.nosync/ambervale.db").c_str(), &h), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(h, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(h);
  sqlite3_close(h);
}

std::shared_ptr<Store> storeWith(const fs::path& dir, int n) {
  auto s = Store::Open(dir);
  EXPECT_TRUE(s) << s.error().text();
  for (int i = 0; i < n; ++i) {
    auto r = (*s)->SaveMessage(message(i), {.ID = "m" + std::to_string(i), .Labels = {"INBOX"}});
    EXPECT_TRUE(r) << r.error().text();
  }
  return *s;
}

MailStore::FileCheck checkAll(Store& s, int slice = 3) {
  MailStore::FileCheck all;
  for (;;) {
    auto r = s.CheckFiles(all.Next, slice);
    EXPECT_TRUE(r) << r.error().text();
    if (!r) return all;
    all.Next = r->Next;
    all.Read += r->Read;
    all.Recorded += r->Recorded;
    all.Changes.insert(all.Changes.end(), r->Changes.begin(), r->Changes.end());
    if (r->Done) return all;
  }
}

std::vector<std::string> asideNames(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) {
    if (e.path().filename().string().find(".set-aside-") != std::string::npos) out.push_back(e.path().filename().string());
  }
  return out;
}

TEST(Digests, EverySaveRecordsTheDigestOfItsBytes) {
  TempDir t;
  auto s = storeWith(t.path(), 3);
  auto saved = SavedFiles(t.path());
  ASSERT_TRUE(saved) << saved.error().text();
  for (int i = 0; i < 3; ++i) {
    const Entry& e = saved->at("m" + std::to_string(i));
    ASSERT_TRUE(e.Digest) << e.ID;
    EXPECT_EQ(*e.Digest, FileDigest(message(i)));
  }
  // A message saved again (had again from Gmail) gets the digest of its new bytes.
  ASSERT_TRUE(s->SaveMessage("Subject: again\r\n\r\nother\r\n", {.ID = "m1", .Labels = {"INBOX"}}));
  EXPECT_EQ(*SavedFiles(t.path())->at("m1").Digest, FileDigest("Subject: again\r\n\r\nother\r\n"));
  auto entries = s->Entries();
  ASSERT_TRUE(entries);
  EXPECT_TRUE(std::ranges::all_of(*entries, [](const Entry& e) { return e.Digest.has_value(); }));
}

// Files changed in their place: the same size of other bytes, a folder, a link. Every reader
// refuses them as changed; the check of the files names each once; set aside, the place is free
// for the message had again, and what stood there is kept beside it.
TEST(Digests, AChangedFileIsRefusedNamedAndSetAside) {
  const std::string raw = message(1);
  struct Case {
    std::string what;
    std::function<void(const fs::path&, const fs::path& outside)> change;
    std::string how;
  };
  const std::vector<Case> cases = {
      {"the same size of other bytes", [&](const fs::path& f, const fs::path&) { WriteText(f, sameSize(raw)); },
       std::string(kOtherBytes)},
      {"a folder", [](const fs::path& f, const fs::path&) {
         fs::remove(f);
         WriteText(f / "kept.txt", "someone's own file");
       },
       "a folder in its place"},
      {"a link", [](const fs::path& f, const fs::path& outside) {
         fs::remove(f);
         fs::create_symlink(outside, f);
       },
       "a link in its place"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir t;
    auto s = storeWith(t.path() / "acc", 3);
    std::vector<std::string> notes;
    s->SetNotes([&](const std::string& line) { notes.push_back(line); });
    const fs::path dir = t.path() / "acc";
    const Entry e = SavedFiles(dir)->at("m1");
    const fs::path file = dir / e.Path;
    WriteText(t.path() / "outside.eml", raw);  // the very bytes saved, but not in the archive
    c.change(file, t.path() / "outside.eml");
    ASSERT_EQ(sameSize(raw).size(), raw.size());

    const std::string text = fmt::format("{} has changed since it was saved ({})", file.string(), c.how);
    auto read = ReadSaved(dir, e.Path, e.Size, e.Digest);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().text(), text);
    EXPECT_TRUE(IsChanged(read.error()));
    auto v = s->Message("m1");
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().text(), text);
    EXPECT_FALSE(s->ParseMessage("m1"));
    StringWriter w;
    std::vector<std::string> unread;
    std::vector<Changed> changed;
    ASSERT_TRUE(s->WriteAllMbox(w, &unread, &changed));
    EXPECT_TRUE(unread.empty());
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0].How, c.how);
    EXPECT_EQ(w.out.find("message 1"), std::string::npos);
    auto mbox = s->ExportMbox("", t.path() / "out");
    ASSERT_TRUE(mbox) << mbox.error().text();
    EXPECT_EQ(mbox->count, 2);
    ASSERT_EQ(mbox->changed.size(), 1u);
    EXPECT_EQ(mbox->changed[0].Path, e.Path);

    auto found = checkAll(*s);
    EXPECT_EQ(found.Read, 3);
    EXPECT_EQ(found.Recorded, 0);
    ASSERT_EQ(found.Changes.size(), 1u);
    EXPECT_EQ(found.Changes[0].Path, e.Path);
    EXPECT_EQ(found.Changes[0].How, c.how);

    auto aside = s->SetAsideChanged({"m0", "m1", "m2", "nosuch"});
    ASSERT_TRUE(aside) << aside.error().text();
    EXPECT_EQ(*aside, std::vector<std::string>{"m1"});
    EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
    auto names = asideNames(file.parent_path());
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(names[0].starts_with("m1.eml.set-aside-")) << names[0];
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0], fmt::format("the message file {} had changed since it was saved ({}): set aside as {}", e.Path,
                                    c.how, names[0]));
    EXPECT_EQ(ReadFile(t.path() / "outside.eml").value_or(""), raw);
    // Nothing more is set aside, and the message had again is read by everyone.
    EXPECT_TRUE(s->SetAsideChanged({"m1"})->empty());
    ASSERT_TRUE(s->SaveMessage(raw, {.ID = "m1", .Labels = {"INBOX"}}));
    EXPECT_TRUE(s->Message("m1"));
    EXPECT_TRUE(checkAll(*s).Changes.empty());
    EXPECT_EQ(asideNames(file.parent_path()).size(), 1u);
  }
}

// An index from before the digests keeps working; its check of the files reads each once and
// records the digests of the bytes that still have their recorded size, after which other bytes
// of the same size are seen.
TEST(Digests, AnOlderIndexGainsTheDigestsInItsCheck) {
  TempDir t;
  const fs::path dir = t.path();
  {
    auto s = storeWith(dir, 7);
    ASSERT_TRUE(s->Close());
  }
  execSql(dir, "DROP TRIGGER message_digests_gone; DROP TABLE message_digests");
  // Emptied before the check: its size is not the one saved, so no digest is taken of it.
  const Entry emptied = SavedFiles(dir)->at("m5");
  ASSERT_FALSE(emptied.Digest);
  fs::resize_file(dir / emptied.Path, 0);
  auto s = Store::Open(dir);
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_TRUE((*s)->Message("m2"));
  EXPECT_EQ(SqlText(dir / "index.nosync/ambervale.db", "SELECT count(*) FROM message_digests"), "0");

  auto found = checkAll(**s);
  EXPECT_EQ(found.Read, 7);
  EXPECT_EQ(found.Recorded, 6);
  ASSERT_EQ(found.Changes.size(), 1u);
  EXPECT_EQ(found.Changes[0].Path, emptied.Path);
  auto saved = SavedFiles(dir);
  EXPECT_EQ(*saved->at("m2").Digest, FileDigest(message(2)));
  EXPECT_FALSE(saved->at("m5").Digest);

  // A second check reads them all again and records nothing more.
  const Entry e = saved->at("m3");
  WriteText(dir / e.Path, sameSize(message(3)));
  auto again = checkAll(**s, 100);
  EXPECT_EQ(again.Read, 7);
  EXPECT_EQ(again.Recorded, 0);
  ASSERT_EQ(again.Changes.size(), 2u);
  EXPECT_EQ(again.Changes[0].Path, e.Path);
  EXPECT_EQ(again.Changes[0].How, kOtherBytes);
  EXPECT_EQ(again.Changes[1].Path, emptied.Path);
}

// A digest goes in only with its row, after the bytes and their name are on disk: a crash at any
// step of a save (first or again, as when a changed file is had again) leaves every recorded
// digest true to the file that is there after it.
TEST(Digests, ACrashNeverLeavesADigestOfBytesThatDidNotReachTheDisk) {
  const std::vector<std::string> steps = {"create", "write", "syncDisk", "rename", "syncFolder", ""};
  for (bool atOnce : {false, true}) {
    for (bool again : {false, true}) {
      for (const auto& step : steps) {
        SCOPED_TRACE(fmt::format("{} save{}, crash at {}", again ? "a second" : "a first", atOnce ? "s at once" : "s in turn",
                                 step.empty() ? "the end" : step));
        TempDir t;
        auto s = storeWith(t.path(), again ? 4 : 0);
        auto before = SavedFiles(t.path());
        ASSERT_TRUE(before) << before.error().text();
        {
          ambervale::testing::ForgetfulFiles files;
          std::atomic<bool> crashed = false;
          files.fault = [&](std::string_view call, const fs::path&) {
            if (call == step) crashed = true;
            return crashed ? EIO : 0;
          };
          auto save = [&](int w) {
            const std::string id = "m" + std::to_string(w);
            (void)s->SaveMessage("Subject: new bytes " + id + "\r\n\r\nnot the first\r\n", {.ID = id, .Labels = {"INBOX"}});
          };
          if (atOnce) {
            std::vector<std::jthread> savers;
            for (int w = 0; w < 4; ++w) savers.emplace_back(save, w);
          } else {
            for (int w = 0; w < 4; ++w) save(w);
          }
          files.forgetUnsynced();
        }
        ASSERT_TRUE(s->Close());
        auto reopened = Store::Open(t.path());
        ASSERT_TRUE(reopened);
        auto saved = SavedFiles(t.path());
        ASSERT_TRUE(saved) << saved.error().text();
        // Saves at once overlap one group's syncfs with another's names: a save that failed at its
        // folder's sync may still have its new name made durable by that syncfs. It kept its old
        // row, so the file is found changed, never shown as sound. In turn, nothing is.
        std::set<std::string> changed;
        for (const auto& c : checkAll(**reopened).Changes) changed.insert(c.Path);
        if (!atOnce || !again || step.empty()) {
          EXPECT_TRUE(changed.empty());
        }
        for (const auto& [id, e] : *saved) {
          ASSERT_TRUE(e.Digest) << id;
          auto read = ReadSaved(t.path(), e.Path, e.Size, e.Digest);
          if (changed.contains(e.Path)) {
            EXPECT_FALSE(read) << id << " reads as sound but was found changed";
            ASSERT_TRUE(before->contains(id)) << id;
            EXPECT_EQ(e.Digest, before->at(id).Digest) << id << ": a new row for bytes that did not last";
          } else {
            EXPECT_TRUE(read) << id << ": " << read.error().text();
          }
        }
        if (again) {
          EXPECT_EQ(saved->size(), 4u);
        }
      }
    }
  }
}

}  // namespace
}  // namespace ambervale::archive
