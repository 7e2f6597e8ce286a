/*
 * Drives the compose rules without widgets, with a fake worker that can hold its replies and
 * scripted panels that answer for the user. The free functions for sending, answers and chip
 * layout are checked from tables and plain values. The sheet tests open a model on the composition
 * the composer holds, then send, cancel or replace it and look at what the composer still shows.
 * Holding a reply until it is delivered by hand lets a test act while a send is in flight.
 */
#include "ambervale/mail/compose.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include "ambervale/api/status.h"
#include "testing/app/fake_worker_model.h"
#include "testing/app/recording_ports.h"

namespace ambervale::mail {
namespace {

using client::FakeWorkerModel;
using client::ZumbrelError;

// The first three rows hold nothing but spaces and tabs and are refused. The last has a valid
// address, so the flag for a send in flight is the one thing that disables it.
TEST(ComposeRules, SendIsEnabledByTheAddressFieldsTogether) {
  struct Case {
    const char *to, *cc, *bcc;
    bool sending, enabled;
  } cases[] = {
      {"", "", "", false, false},
      {"   ", "", "", false, false},
      {" \t ", "\t", " ", false, false},
      {"", "", "b@x", false, true},  // Bcc alone is enough
      {"", "c@x", "", false, true},
      {"a@x", "", "", false, true},
      {"  a", "", "", false, true},
      {"\n", "", "", false, true},  // a line break is not trimmed
      {"a@x", "", "", true, false},  // nothing while a send is in flight
  };
  for (const auto& c : cases) {
    api::SendMail m;
    m.to = c.to;
    m.cc = c.cc;
    m.bcc = c.bcc;
    // The quotes in the failure message make fields of blanks visible.
    EXPECT_EQ(sendEnabled(m, c.sending), c.enabled) << '"' << c.to << "\" \"" << c.cc << "\" \"" << c.bcc << '"';
  }
}

TEST(ComposeRules, AnAnswerBecomesACompositionFromTheAccount) {
  api::Answer::Reply r;
  r.to = "a@x";
  r.cc = "c@x";
  r.subject = "Re: Hi";
  r.text = "\n\n> hi";
  r.inReplyTo = "<m1@x>";
  r.references = "<m0@x> <m1@x>";
  r.thread = "t1";
  Composition reply = Composition::answer("me@x", r);
  EXPECT_FALSE(reply.id.isNull());
  EXPECT_EQ(reply.mail.email, "me@x");
  EXPECT_EQ(reply.mail.bcc, "");
  EXPECT_EQ(reply.mail.thread, "t1");
  EXPECT_EQ(reply.mail.references, "<m0@x> <m1@x>");
  // The reply so far has neither files nor names set, so both end up empty and no chips would be
  // shown.
  EXPECT_TRUE(reply.mail.files.isEmpty());
  EXPECT_TRUE(reply.fileNames.isEmpty());
  EXPECT_NE(Composition::answer("me@x", r).id, reply.id) << "every composition is a new sheet";

  // The path's own last part is 1-a.pdf, so the chip reading invoice.pdf proves that the name came
  // from the map.
  r.files = QStringList{"/tmp/w/1-a.pdf"};
  r.names = QMap<QString, QString>{{"/tmp/w/1-a.pdf", "invoice.pdf"}};
  Composition forward = Composition::answer("me@x", r);
  EXPECT_EQ(forward.mail.files, QStringList{"/tmp/w/1-a.pdf"});
  EXPECT_EQ(chips(forward), (std::vector<Chip>{{"/tmp/w/1-a.pdf", "invoice.pdf"}}));

  // The viewer's answers open in the composer, each replacing the sheet before it.
  Composer composer;
  auto open = answerInto(composer);
  open("me@x", r);
  ASSERT_TRUE(composer.current());
  const QUuid first = composer.current()->id;
  EXPECT_EQ(composer.current()->mail.files, QStringList{"/tmp/w/1-a.pdf"});
  // The same reply for another account still gives a new id, so it counts as a different sheet and
  // replaces the first.
  open("other@x", r);
  EXPECT_NE(composer.current()->id, first);
  EXPECT_EQ(composer.current()->mail.email, "other@x");
}

// Fields left empty are sent as empty values, not omitted. The second row also shows that nothing
// is tidied on the way: the leading blank in "to" and the repeated file both reach the worker.
TEST(ComposeRules, TheSendRequestHoldsEveryKey) {
  struct Case {
    api::SendMail mail;
    const char* json;
  } cases[] = {
      {{.email = "me@x", .to = "a@x"},
       R"({"email":"me@x","to":"a@x","cc":"","bcc":"","subject":"","text":"","files":[],"inReplyTo":"","references":"","thread":""})"},
      {{.email = "me@x", .to = " a@x, B <b@x>", .bcc = "c@x", .subject = "Hi", .text = "one\ntwo",
        .files = {"/f/a", "/f/a"}, .inReplyTo = "<1@x>", .references = "<0@x> <1@x>", .thread = "t"},
       R"({"email":"me@x","to":" a@x, B <b@x>","cc":"","bcc":"c@x","subject":"Hi","text":"one\ntwo","files":["/f/a","/f/a"],"inReplyTo":"<1@x>","references":"<0@x> <1@x>","thread":"t"})"},
  };
  for (const auto& c : cases) {
    FakeWorkerModel<api::Status> worker;
    Composer composer;
    common::ScriptedPanels panels;
    // The model below gets a copy of this composition, as it would from the window, so both carry
    // the same id.
    composer.setCurrent(Composition{QUuid::createUuid(), c.mail, {}});
    worker.answer("send", nlohmann::json{{"id", "m9"}});
    ComposeModel m(worker, composer, *composer.current(), panels);
    m.send();
    ASSERT_EQ(worker.sent("send").size(), 1u);
    // Compared as parsed JSON, so the order of the keys does not matter.
    EXPECT_EQ(worker.sent("send")[0].body, nlohmann::json::parse(c.json));
    EXPECT_TRUE(worker.sent("send")[0].showsBusy);
  }
}

// The model keeps references to the worker and the panels, so these live in the fixture and
// outlast the models created inside a test.
struct ComposeSheet : ::testing::Test {
  FakeWorkerModel<api::Status> worker;
  Composer composer;
  common::ScriptedPanels panels;
  // Gives the composer and the model the same composition. With different ids, neither a
  // successful send nor Cancel would clear the composer.
  std::unique_ptr<ComposeModel> open(Composition c) {
    composer.setCurrent(c);
    return std::make_unique<ComposeModel>(worker, composer, c, panels);
  }
};

TEST_F(ComposeSheet, TheBccFieldAndButton) {
  auto answer = open(Composition::answer("me@x", api::Answer::Reply{.to = "a@x"}));
  EXPECT_FALSE(answer->bccFieldShown());
  EXPECT_TRUE(answer->bccButtonEnabled());
  answer->showBcc();
  EXPECT_TRUE(answer->bccFieldShown());
  EXPECT_FALSE(answer->bccButtonEnabled());

  // Here the field shows because it has content, not because the button was pressed, so the button
  // stays enabled. Emptying the field removes that reason and hides it again.
  Composition c = Composition::fresh("me@x");
  c.mail.bcc = "hidden@x";
  auto withBcc = open(c);
  EXPECT_TRUE(withBcc->bccFieldShown()) << "a composition with a Bcc shows it at once";
  EXPECT_TRUE(withBcc->bccButtonEnabled());
  withBcc->setBcc("");
  EXPECT_FALSE(withBcc->bccFieldShown());
  EXPECT_EQ(withBcc->from(), "From me@x");
}

// Chips wrap into rows; one wider than a row gets a row of its own, as wide as the row, so its
// remove button stays in the strip.
TEST(Chips, WrapIntoRowsAndNoneIsWiderThanARow) {
  using P = std::vector<ChipPlace>;
  // In the 536 rows the 900 wide chip is cut to 536. After a chip of 140 it would start at 148 and
  // end at 684, so it moves to row 1; the next would start at 544 and moves to row 2.
  struct Case {
    const char* name;
    int room;
    std::vector<int> widths;
    P want;
  };
  // With a gap of 8 the first three chips start at 0, 108 and 236 and end at 436, which fits 500
  // but not 400.
  for (const auto& c : {
           Case{"all on one row", 500, {100, 120, 200}, P{{0, 0, 100}, {0, 108, 120}, {0, 236, 200}}},
           Case{"the third wraps", 400, {100, 120, 200}, P{{0, 0, 100}, {0, 108, 120}, {1, 0, 200}}},
           Case{"exactly full", 336, {100, 120, 100}, P{{0, 0, 100}, {0, 108, 120}, {0, 236, 100}}},
           Case{"one pixel short", 335, {100, 120, 100}, P{{0, 0, 100}, {0, 108, 120}, {1, 0, 100}}},
           Case{"a long name after a short one", 536, {140, 900, 90}, P{{0, 0, 140}, {1, 0, 536}, {2, 0, 90}}},
           Case{"a long name first", 536, {900, 90}, P{{0, 0, 536}, {1, 0, 90}}},
           Case{"none", 536, {}, P{}},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(placeChips(c.room, c.widths, 8), c.want);
  }
  EXPECT_EQ(removeName({"/w/1-x", "Quarterly report.pdf"}), "Remove Quarterly report.pdf");
}

TEST_F(ComposeSheet, ChipsAttachAndRemove) {
  Composition c = Composition::fresh("me@x");
  c.mail.files = {"/w/1-x", "/home/me/notes.txt"};
  c.fileNames = {{"/w/1-x", "forwarded.pdf"}};
  auto m = open(c);
  // One chosen file is already attached. Paths are appended without looking for duplicates, so
  // notes.txt then has two chips.
  panels.answers.push_back(QStringList{"/home/me/notes.txt", "/home/me/b.png"});
  m->attach();
  ASSERT_EQ(panels.asked.size(), 1u);
  EXPECT_TRUE(panels.asked[0].several);
  EXPECT_TRUE(panels.asked[0].files);
  EXPECT_FALSE(panels.asked[0].folders);
  EXPECT_EQ(m->chips(), (std::vector<Chip>{{"/w/1-x", "forwarded.pdf"},
                                           {"/home/me/notes.txt", "notes.txt"},
                                           {"/home/me/notes.txt", "notes.txt"},
                                           {"/home/me/b.png", "b.png"}}));
  m->removeFile("/home/me/notes.txt");
  EXPECT_EQ(m->mail().files, (QStringList{"/w/1-x", "/home/me/b.png"})) << "both entries go, the rest keep order";
  // The one entry belongs to the forwarded file, which is still attached and still needs its shown
  // name.
  EXPECT_EQ(m->composition().fileNames.size(), 1);
  // The single scripted answer is used up, and the panel now acts as if the user had cancelled.
  m->attach();  // cancelled: nothing changes
  EXPECT_EQ(m->mail().files.size(), 2);
}

TEST_F(ComposeSheet, ASendInFlightThenSuccessClosesTheSheet) {
  auto m = open(Composition::fresh("me@x"));
  m->setTo("a@x");
  // Held, so the state between sending and the reply can be examined before deliver lets the reply
  // through.
  worker.hold(true);
  worker.answer("send", nlohmann::json{{"id", "m9"}});
  m->send();
  EXPECT_TRUE(m->sending());
  EXPECT_EQ(m->sendTitle(), "Sending\u2026");
  EXPECT_FALSE(m->canSend());
  // The model itself must refuse this call, since a shortcut does not pass through the button; the
  // count of one request proves that it does.
  m->send();  // the shortcut on a disabled button
  EXPECT_EQ(worker.sent("send").size(), 1u);
  worker.deliver();
  EXPECT_FALSE(composer.current());
}

TEST_F(ComposeSheet, AFailureKeepsTheMessageAndTheNextSendClearsIt) {
  auto m = open(Composition::fresh("me@x"));
  m->setTo("a@x");
  m->setText("draft");
  // Two failures are queued, one for each send, with different texts so the second problem cannot
  // be the first one left over.
  worker.answerOnce("send", std::unexpected(ZumbrelError::NotRunning()));
  worker.answerOnce("send", std::unexpected(ZumbrelError::Refused("no such address")));
  worker.hold(true);
  m->send();
  worker.deliver();
  EXPECT_EQ(m->problem(), QString("the worker is not running"));
  EXPECT_FALSE(m->sending());
  EXPECT_EQ(m->sendTitle(), "Send");
  EXPECT_EQ(m->mail().text, "draft");
  // A failure leaves the composition in the composer, so the sheet stays open with its draft and
  // can be sent again.
  EXPECT_TRUE(composer.current());
  m->send();
  EXPECT_FALSE(m->problem()) << "cleared as the send begins";
  worker.deliver();
  EXPECT_EQ(m->problem(), QString("no such address"));
}

TEST_F(ComposeSheet, ALateSuccessClosesOnlyItsOwnSheet) {
  auto first = open(Composition::fresh("me@x"));
  first->setTo("a@x");
  // The reply is held across the cancel, the end of the first model and the opening of a second
  // sheet. When it comes, the ids differ and the composer is left alone.
  worker.hold(true);
  worker.answer("send", nlohmann::json{{"id", "m9"}});
  first->send();
  first->cancel();
  EXPECT_FALSE(composer.current()) << "Cancel closes at once";
  // With the model destroyed, the callback can rely only on the composer and the id it captured.
  first.reset();  // the sheet is gone; its send runs on
  auto second = open(Composition::fresh("me@x"));
  worker.deliver();
  ASSERT_TRUE(composer.current()) << "the newer sheet stays";
  EXPECT_EQ(composer.current()->id, second->composition().id);

  // Cancel of a sheet that was already replaced leaves the newer one too.
  auto third = open(Composition::fresh("me@x"));
  second->cancel();
  ASSERT_TRUE(composer.current());
  EXPECT_EQ(composer.current()->id, third->composition().id);
}

}  // namespace
}  // namespace ambervale::mail
