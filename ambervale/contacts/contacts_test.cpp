/*
 * Drives the editor, card and screen models without widgets, against a fake worker that records
 * each request and gives scripted replies. A test sets the answer, calls the model, then checks
 * the request body, the model's state and what its callbacks reported. Where replies are held,
 * they arrive at deliver(), which lets a test look at the state in between, stack up several
 * loads, or destroy a model while its request is still running. The helpers at the top build the
 * JSON in the worker's own field names.
 */
#include <gtest/gtest.h>

#include "ambervale/api/status.h"
#include "testing/app/fake_worker_model.h"
#include "ambervale/contacts/contact_card.h"
#include "ambervale/contacts/contact_editor.h"
#include "ambervale/contacts/contacts_screen.h"

namespace ambervale::contacts {
namespace {

using client::FakeWorkerModel;
using client::ZumbrelError;
using Json = nlohmann::json;

// With the defaults a row has neither organisation nor e-mails, so its second line is empty.
Json row(const char* rn, const char* name, const char* org = "", const char* emails = "") {
  return {{"resourceName", rn}, {"name", name}, {"emails", emails}, {"phone", ""}, {"organization", org},
          {"photo", false}};
}

// An edit with each key present and empty. It is both the record inside a contact card and the
// base that an expected "saveContact" body is built on, so a field added to the request has to be
// added here too.
Json emptyEdit(const char* rn = "") {
  return {{"resourceName", rn}, {"etag", ""},         {"prefix", ""},       {"given", ""},      {"middle", ""},
          {"family", ""},       {"suffix", ""},       {"nickname", ""},     {"emails", Json::array()},
          {"phones", Json::array()}, {"urls", Json::array()}, {"addresses", Json::array()},
          {"organization", ""}, {"department", ""},   {"title", ""},        {"birthday", ""},   {"notes", ""}};
}

// The status record the changing requests answer.
Json statusJson() {
  return {{"version", "1"}, {"archive", ""}, {"client", true}, {"clientFile", ""},
          {"signIn", {{"waiting", false}, {"url", ""}, {"error", ""}}}, {"accounts", Json::array()}};
}

Json card(const char* name, Json fields = Json::array()) {
  // The edit names people/c1, the same contact CardTest opens, so the record handed on by edit()
  // can be checked against it.
  return {{"name", name}, {"subtitle", ""}, {"fields", fields}, {"edit", emptyEdit("people/c1")}};
}

// ---- the editor

TEST(ContactEditor, PickerOptions) {
  struct Case {
    Rows rows;
    const char* current;
    QStringList options;
  } cases[] = {
      {Rows::emails, "home", {"home", "other", "work"}},
      {Rows::phones, "mobile", {"home", "main", "mobile", "other", "work"}},
      {Rows::phones, "school", {"home", "main", "mobile", "other", "school", "work"}},
      {Rows::phones, "School", {"School", "home", "main", "mobile", "other", "work"}},  // code-point order
      {Rows::phones, "", {"home", "main", "mobile", "other", "work"}},  // the empty word is no option
      {Rows::urls, "homePage", {"blog", "homePage", "other", "profile", "work"}},
  };
  // Capitals come before small letters in code-point order (S is 0x53, h is 0x68), so "School"
  // leads the list while "school" falls between "other" and "work".
  for (const auto& c : cases) EXPECT_EQ(typeOptions(c.rows, c.current), c.options) << c.current;
  // Unlike the picker options this list is not sorted: "home" stands first because it is a new
  // address's type.
  EXPECT_EQ(addressTypes(), (QStringList{"home", "work", "other"}));
}

// Google's two-part type words read as words in the pickers; one-word types and a person's own
// words stay as they are.
TEST(ContactEditor, TypeWordsReadAsWords) {
  // "googleVoice" is the one title with capitals. "kidsCell" has the shape of a two-part word but
  // is a person's own, so titles cannot be made by splitting at each capital.
  for (const auto& [word, title] : std::vector<std::pair<QString, QString>>{
           {"homeFax", "home fax"}, {"workFax", "work fax"}, {"homePage", "home page"}, {"workMobile", "work mobile"},
           {"googleVoice", "Google Voice"}, {"home", "home"}, {"mobile", "mobile"}, {"School", "School"},
           {"kidsCell", "kidsCell"}, {"", ""}}) {
    EXPECT_EQ(typeTitle(word), title) << word.toStdString();
  }
  EXPECT_EQ(sectionTitle(Rows::urls), "Web");
  // The spaces round the value are dropped for the button's name only; the save test below expects
  // them to be sent.
  EXPECT_EQ(removeRowName(Rows::emails, " ada@example.org "), "Remove Email ada@example.org");
  EXPECT_EQ(removeRowName(Rows::phones, ""), "Remove Phone");
  // The street is empty, so the city names the address; the type is used when both are empty, and
  // with nothing at all the bare title remains.
  EXPECT_EQ(removeAddressName("home", "", "London"), "Remove Address London");
  EXPECT_EQ(removeAddressName("home", "", ""), "Remove Address home");
  EXPECT_EQ(removeAddressName("", "", ""), "Remove Address");
}

// The worker, the lifetime object and the reports belong to the fixture and outlive the models
// made in a test body. The callback captures the fixture and not the model, so a save that ends
// after its model is destroyed can still add a report.
struct EditorTest : ::testing::Test {
  FakeWorkerModel<api::Status> worker;
  QObject screen;
  std::vector<std::optional<QString>> reports;
  std::unique_ptr<ContactEditorModel> make(api::SaveContact c) {
    return std::make_unique<ContactEditorModel>(worker, std::move(c),
                                                [this](std::optional<QString> rn) { reports.push_back(rn); }, &screen);
  }
};

TEST_F(EditorTest, TheSaveIsOneFlatObjectAsTyped) {
  auto e = make(api::SaveContact{"me@x", {}});
  e->addRow(Rows::phones);
  ASSERT_EQ(e->rows(Rows::phones).size(), 1u);
  EXPECT_EQ(e->rows(Rows::phones)[0].type, "mobile");
  EXPECT_EQ(e->rows(Rows::phones)[0].value, "");
  // Rows are addressed by an id the model makes itself, so a test has to read it back from rows()
  // before it can change the row.
  e->setRowValue(Rows::phones, e->rows(Rows::phones)[0].id, " +1 555 0100 ");
  e->addRow(Rows::emails);  // left empty: sent as it is
  e->addAddress();
  e->setAddress(e->contact().edit.addresses[0].id, AddressPart::city, "Oslo");
  e->setText(Text::given, " Ada ");
  e->setText(Text::birthday, "--06-12");
  worker.answer("saveContact", Json{{"resourceName", "people/c9"}});
  e->save();
  ASSERT_EQ(worker.sent("saveContact").size(), 1u);
  // Starts from the empty record and sets only what was typed, so a stray value in another field
  // fails the comparison. "email" is the account and sits beside the contact's own "emails". Rows
  // are expected with value and type alone: their ids stay in the form.
  Json want = emptyEdit();
  want["email"] = "me@x";
  want["given"] = " Ada ";
  want["birthday"] = "--06-12";
  want["phones"] = Json::array({{{"value", " +1 555 0100 "}, {"type", "mobile"}}});
  want["emails"] = Json::array({{{"value", ""}, {"type", "home"}}});
  want["addresses"] = Json::array({{{"type", "home"}, {"street", ""}, {"city", "Oslo"}, {"region", ""},
                                    {"postalCode", ""}, {"country", ""}}});
  EXPECT_EQ(worker.sent("saveContact")[0].body, want);
  EXPECT_FALSE(worker.sent("saveContact")[0].body.contains("edit")) << "no nested edit";
  EXPECT_TRUE(worker.sent("saveContact")[0].showsBusy);
  // Replies are not held in this test, so the event loop is run to let the save's answer through
  // before the reports are read.
  QCoreApplication::processEvents();
  EXPECT_EQ(reports, (std::vector<std::optional<QString>>{QString("people/c9")}));
}

// A full date, one without a year, free words and an empty text all reach the worker unchanged.
// The resource name and etag have no field in the form, and must come back just as the record
// brought them.
TEST_F(EditorTest, BirthdayFormsGoAsTyped) {
  for (const char* b : {"1990-06-12", "--06-12", "12 June", ""}) {
    api::SaveContact c{"me@x", {}};
    c.edit.resourceName = "people/c1";
    c.edit.etag = "e1";
    auto e = make(c);
    e->setText(Text::birthday, b);
    // All four rounds share one worker; without this the size check would count the earlier saves
    // and index 0 would be the first round's request.
    worker.clearSent();
    worker.answer("saveContact", Json{{"resourceName", "people/c1"}});
    e->save();
    ASSERT_EQ(worker.sent("saveContact").size(), 1u);
    EXPECT_EQ(worker.sent("saveContact")[0].body["birthday"], b);
    EXPECT_EQ(worker.sent("saveContact")[0].body["resourceName"], "people/c1");
    EXPECT_EQ(worker.sent("saveContact")[0].body["etag"], "e1");
  }
}

TEST_F(EditorTest, RowsAreRemovedByTheirOwnIdentity) {
  auto e = make(api::SaveContact{"me@x", {}});
  e->addRow(Rows::urls);
  e->addRow(Rows::urls);
  ASSERT_EQ(e->rows(Rows::urls)[0].type, "homePage");
  // Copied before the removal: afterwards the second row sits at index 0, and its id is the only
  // thing that tells it from the first, since both are empty "homePage" rows.
  const QUuid second = e->rows(Rows::urls)[1].id;
  e->removeRow(Rows::urls, e->rows(Rows::urls)[0].id);  // two equal rows: one goes
  ASSERT_EQ(e->rows(Rows::urls).size(), 1u);
  EXPECT_EQ(e->rows(Rows::urls)[0].id, second);
  e->addAddress();
  e->removeAddress(e->contact().edit.addresses[0].id);
  EXPECT_TRUE(e->contact().edit.addresses.empty());
}

TEST_F(EditorTest, SavingFailingAndALateSecondReport) {
  auto e = make(api::SaveContact{"me@x", {}});
  // Holding the replies keeps the first save running, so the button's title and the ignored second
  // save can be checked before the refusal comes in.
  worker.hold(true);
  worker.answerOnce("saveContact", std::unexpected(ZumbrelError::Refused("bad birthday")));
  e->save();
  EXPECT_TRUE(e->saving());
  EXPECT_EQ(e->saveTitle(), "Saving\u2026");
  e->save();  // Ctrl+S while saving
  EXPECT_EQ(worker.sent("saveContact").size(), 1u);
  worker.deliver();
  EXPECT_FALSE(e->saving());
  EXPECT_EQ(e->saveTitle(), "Save");
  EXPECT_EQ(e->problem(), QString("bad birthday"));
  // A refused save makes no report, so the editor stays open with its form and the user can try
  // again.
  EXPECT_TRUE(reports.empty());

  worker.answer("saveContact", Json{{"resourceName", "people/c4"}});
  e->save();
  // Read before deliver(), so it is the start of the new save that clears the old problem, not its
  // reply.
  EXPECT_FALSE(e->problem()) << "hidden at once";
  e->cancel();
  e.reset();  // the screen removes the editor; the save still reports
  // cancel() has already reported none. This reply finds the model gone and reports through the
  // lifetime object, which makes the second entry, with the name.
  worker.deliver();
  EXPECT_EQ(reports, (std::vector<std::optional<QString>>{std::nullopt, QString("people/c4")}));
}

// ---- the card

TEST(ContactCard, LinksOnlyForTheAllowedSchemes) {
  struct Case {
    const char *kind, *value;
    std::optional<QString> link;
  } cases[] = {
      {"email", "ada@example.org", "mailto:ada@example.org"},
      {"phone", "+1 555 0100", "tel:+15550100"},
      {"url", "https://ada.example.org/", "https://ada.example.org/"},
      {"url", "http://ada.example.org", "http://ada.example.org"},
      {"url", "javascript:alert(1)", std::nullopt},
      {"url", "file:///etc/passwd", std::nullopt},
      {"url", "smb://host/share", std::nullopt},
      {"url", "not a url", std::nullopt},
      {"url", "", std::nullopt},
      {"email", "", std::nullopt},
      {"phone", "", std::nullopt},
      {"date", "1990-06-12", std::nullopt},
      {"Email", "ada@example.org", std::nullopt},  // kinds are exact text
  };
  // Each case is a card with a single field, and it must give one line whether or not it gets a
  // link. The link is compared as text: a phone number loses its spaces there, so "+1 555 0100"
  // becomes "tel:+15550100".
  for (const auto& c : cases) {
    api::ContactCard card;
    card.fields.push_back({"Label", c.value, c.kind});
    auto lines = cardLines(card, QLocale(QLocale::English, QLocale::UnitedStates));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].link ? std::optional<QString>(lines[0].link->toString()) : std::nullopt, c.link)
        << c.kind << " " << c.value;
    EXPECT_EQ(lines[0].label, "label");
  }
}

TEST(ContactCard, DatesWithAndWithoutAYear) {
  const QLocale us(QLocale::English, QLocale::UnitedStates);
  api::ContactCard card;
  card.fields = {{"Birthday", "1990-06-12", "date"}, {"Anniversary", "--06-12", "date"},
                 {"Other", "06/12", "date"}, {"Phone", "+1 555 0100", "phone"}};
  // The locale is passed in, so the result does not hang on the machine's settings. A full date
  // gets the long form, "--06-12" the same without a year, and "06/12", which is neither form, is
  // shown as it came.
  auto lines = cardLines(card, us);
  EXPECT_EQ(lines[0].text, "June 12, 1990");
  EXPECT_EQ(lines[1].text, "June 12");
  EXPECT_EQ(lines[2].text, "06/12");
  EXPECT_EQ(lines[3].text, "+1 555 0100") << "the shown number keeps its spaces";
}

struct CardTest : ::testing::Test {
  FakeWorkerModel<api::Status> worker;
  QObject screen;
  std::vector<api::SaveContact> edits;
  int deletedCount = 0;
  std::unique_ptr<ContactCardModel> make() {
    return std::make_unique<ContactCardModel>(
        worker, "me@x", "people/c1", [this](const api::SaveContact& c) { edits.push_back(c); },
        [this] { ++deletedCount; }, &screen);
  }
};

TEST_F(CardTest, LoadsOnceEditsAndDeletes) {
  auto c = make();
  worker.hold(true);
  worker.answer("contact", card("Ada Lovelace"));
  // Before the load the name is not known, so the question is a general one; once the card is in,
  // it names the contact.
  EXPECT_EQ(c->deleteTitle(), "Delete this contact?");
  c->load();
  // A second load while the first is running must send nothing: one "contact" request is counted
  // below.
  c->load();
  EXPECT_EQ(c->state(), ContactCardModel::State::loading);
  worker.deliver();
  ASSERT_EQ(worker.sent("contact").size(), 1u);
  EXPECT_EQ(worker.sent("contact")[0].body, (Json{{"email", "me@x"}, {"resourceName", "people/c1"}}));
  ASSERT_EQ(c->state(), ContactCardModel::State::loaded);
  EXPECT_EQ(c->deleteTitle(), "Delete Ada Lovelace?");
  EXPECT_EQ(ContactCardModel::deleteMessage(), "It is deleted from Google Contacts. Backups made before keep it.");
  c->edit();
  ASSERT_EQ(edits.size(), 1u);
  EXPECT_EQ(edits[0].email, "me@x");
  EXPECT_EQ(edits[0].edit.resourceName, "people/c1");

  // This refusal is used up by the first delete; the answer set further down serves the second. In
  // between, the card must still be loaded, with the refusal as its problem and no call to the
  // deleted callback.
  worker.answerOnce("deleteContact", std::unexpected(ZumbrelError::Refused("gone at Google")));
  c->confirmDelete();
  worker.deliver();
  EXPECT_EQ(deletedCount, 0);
  EXPECT_EQ(c->state(), ContactCardModel::State::loaded) << "a failed delete keeps the card";
  EXPECT_EQ(c->problem(), QString("gone at Google"));

  worker.answer("deleteContact", statusJson());
  c->confirmDelete();
  EXPECT_TRUE(worker.sent("deleteContact").back().showsBusy);
  EXPECT_EQ(worker.sent("deleteContact").back().body, (Json{{"email", "me@x"}, {"resourceName", "people/c1"}}));
  c.reset();  // a new status rebuilt the card before the reply
  // The card is destroyed while its delete is running. The callback still has to come, or the list
  // would go on showing a contact that is gone.
  worker.deliver();
  EXPECT_EQ(deletedCount, 1) << "the delete still reports";
}

TEST_F(CardTest, AFailedLoadShowsOnlyItsText) {
  auto c = make();
  worker.answer("contact", std::unexpected(ZumbrelError::NotRunning()));
  worker.hold(true);
  // The reply is an error of the worker connection, not a refusal, and its description becomes the
  // problem text in the same way.
  c->load();
  worker.deliver();
  EXPECT_EQ(c->state(), ContactCardModel::State::failed);
  EXPECT_EQ(c->problem(), QString("the worker is not running"));
  EXPECT_TRUE(c->lines().empty());
}

// ---- the screen

struct ScreenTest : ::testing::Test {
  // The worker is declared before the screen, which keeps a reference to it: members are built in
  // this order and destroyed in reverse, so the worker is there for the screen's whole life.
  FakeWorkerModel<api::Status> worker;
  ContactsScreen screen{worker, "me@x", 3};
  void SetUp() override { worker.hold(true); }
  // The search texts of the list requests in the order sent, so one comparison checks both how
  // many loads ran and what each asked for.
  std::vector<QString> queries() {
    std::vector<QString> out;
    for (const auto& s : worker.sent("contacts")) out.push_back(QString::fromStdString(s.body["query"].get<std::string>()));
    return out;
  }
};

TEST_F(ScreenTest, LoadsOnEveryKeyChangeAndShowsTheListedRows) {
  worker.answer("contacts", Json::array({row("people/c1", "Ada", "Analytical Engines", "ada@x"),
                                         row("people/c2", "Bob", "", "bob@x, b@y"), row("people/c3", "")}));
  screen.start();
  worker.deliver();
  EXPECT_EQ(worker.sent("contacts")[0].body, (Json{{"email", "me@x"}, {"query", ""}}));
  ASSERT_EQ(screen.rows().size(), 3u);
  EXPECT_EQ(ContactsScreen::secondLine(screen.rows()[0]), "Analytical Engines");
  EXPECT_EQ(ContactsScreen::secondLine(screen.rows()[1]), "bob@x, b@y");
  EXPECT_EQ(ContactsScreen::secondLine(screen.rows()[2]), "");
  EXPECT_EQ(screen.countText(QLocale(QLocale::English, QLocale::UnitedStates)), "3");
  EXPECT_EQ(screen.pane(), ContactsScreen::Pane::placeholder);
  EXPECT_EQ(screen.placeholder(), "Choose a contact");

  screen.setSearch("a");
  screen.setSearch("ad ");
  // The count goes from 3 to 4, so this loads again with the search unchanged; the repeated call
  // finds the same count and sends nothing. With the first load that makes four requests.
  screen.setChanged(4);
  screen.setChanged(4);
  EXPECT_EQ(queries(), (std::vector<QString>{"", "a", "ad ", "ad "})) << "as typed, no delay; a new count reloads";
}

TEST_F(ScreenTest, TheCountIsGrouped) {
  Json many = Json::array();
  // Each row gets its own resource name, people/c0 to people/c1233, and the count is the number of
  // rows, 1234, not the 3 the screen was built with.
  for (int i = 0; i < 1234; ++i) many.push_back(row(("people/c" + std::to_string(i)).c_str(), "n"));
  worker.answer("contacts", many);
  screen.start();
  worker.deliver();
  EXPECT_EQ(screen.countText(QLocale(QLocale::English, QLocale::UnitedStates)), "1,234");
}

TEST_F(ScreenTest, ASupersededReplySetsNothing) {
  // The reply carries the search text as the contact's name, so the rows tell which request they
  // answer.
  worker.answerWith("contacts", [](const Json& body) -> FakeWorkerModel<api::Status>::Answer {
    if (body["query"] == "bad") return std::unexpected(ZumbrelError::Refused("slow and failed"));
    return Json::array({row("people/c1", body["query"].get<std::string>().c_str())});
  });
  std::vector<QString> shown;
  QObject::connect(&screen, &ContactsScreen::rowsChanged, [&] {
    shown.push_back(screen.rows().empty() ? QString() : screen.rows()[0].name);
  });
  screen.setSearch("old");
  screen.setSearch("bad");
  screen.setSearch("new");
  // All three replies arrive here. "old" and "bad" were overtaken by "new", so they emit no
  // rowsChanged, and the failure of "bad" must not be left behind as the problem.
  worker.deliver();
  EXPECT_EQ(shown, std::vector<QString>{"new"}) << "only the newest load's reply is taken";
  EXPECT_FALSE(screen.problem());
}

TEST_F(ScreenTest, AFailedLoadKeepsRowsAndShowsOnlyInThePlaceholder) {
  worker.answerOnce("contacts", Json::array({row("people/c1", "Ada")}));
  worker.answerOnce("contacts", std::unexpected(ZumbrelError::Refused("no such account")));
  screen.start();
  worker.deliver();
  screen.select("people/c1");
  // The load that fails. Its reply must leave the row and the selection alone, so the card stays
  // open under the same key, and the text appears only after the selection is cleared.
  screen.setSearch("x");
  worker.deliver();
  EXPECT_EQ(screen.rows().size(), 1u);
  EXPECT_EQ(screen.pane(), ContactsScreen::Pane::card);
  EXPECT_EQ(screen.cardKey(), "people/c1|3");
  screen.select(std::nullopt);
  EXPECT_EQ(screen.placeholder(), "no such account");
}

TEST_F(ScreenTest, NewContactEditAndTheEditorsReports) {
  worker.answer("contacts", Json::array({row("people/c1", "Ada"), row("people/c9", "New one")}));
  // select() does not look at the rows, so a contact can be chosen before the first load has
  // answered.
  screen.select("people/c1");
  screen.newContact();
  EXPECT_FALSE(screen.selection());
  ASSERT_EQ(screen.pane(), ContactsScreen::Pane::editor);
  EXPECT_EQ(screen.editorKey(), "new");
  EXPECT_EQ(screen.editing()->email, "me@x");
  EXPECT_EQ(screen.editing()->edit, api::ContactEdit{});
  const uint64_t first = screen.opening();
  screen.newContact();
  EXPECT_EQ(screen.opening(), first) << "a new contact already open stays as it is";

  // Saved: the editor closes, the list reloads, then the saved contact is chosen.
  screen.editorDone(first, QString("people/c9"));
  EXPECT_EQ(screen.pane(), ContactsScreen::Pane::placeholder);
  EXPECT_FALSE(screen.selection()) << "chosen once the reload is in";
  // The reply first replaces the rows and only then runs the editor's follow-up, which chooses
  // people/c9.
  worker.deliver();
  EXPECT_EQ(screen.selection(), QString("people/c9"));
  EXPECT_EQ(screen.pane(), ContactsScreen::Pane::card);

  // "Edit" from the card keeps the selection; giving up shows the card again.
  api::SaveContact ada{"me@x", {}};
  ada.edit.resourceName = "people/c1";
  screen.select("people/c1");
  screen.edit(ada);
  EXPECT_EQ(screen.editorKey(), "people/c1");
  EXPECT_EQ(screen.selection(), QString("people/c1"));
  const uint64_t editing = screen.opening();
  // Closing the editor uncovers the card at once, without waiting for the reload, because the
  // selection was never cleared.
  screen.editorDone(editing, std::nullopt);
  EXPECT_EQ(screen.pane(), ContactsScreen::Pane::card);
  worker.deliver();
  EXPECT_EQ(screen.selection(), QString("people/c1"));

  // A late report of an editor given up does not close the newer one.
  screen.edit(ada);
  const uint64_t abandoned = screen.opening();
  screen.editorDone(abandoned, std::nullopt);  // Cancel while saving
  screen.newContact();
  // The openings so far are 1 for the new contact, 2 and 3 for the two edits and 4 for the editor
  // now open. This report carries 3, so it reloads the list and closes nothing.
  screen.editorDone(abandoned, QString("people/c1"));  // its save ends now
  EXPECT_EQ(screen.pane(), ContactsScreen::Pane::editor);
  EXPECT_EQ(screen.editorKey(), "new");
  // The late save's follow-up does choose people/c1 here, but an open editor goes before a card in
  // pane().
  worker.deliver();
  EXPECT_EQ(screen.pane(), ContactsScreen::Pane::editor) << "the newer editor stays";
}

TEST_F(ScreenTest, ASearchThatFiltersOutTheChosenContactClosesItsCard) {
  worker.answerWith("contacts", [](const Json& body) -> FakeWorkerModel<api::Status>::Answer {
    if (body["query"] == "bob") return Json::array({row("people/c2", "Bob")});
    return Json::array({row("people/c1", "Ada"), row("people/c2", "Bob")});
  });
  screen.start();
  worker.deliver();
  struct Case {
    const char* chosen;
    const char* search;
    std::optional<QString> after;
  };
  for (const auto& c : {Case{"people/c1", "bob", std::nullopt}, Case{"people/c2", "bob", QString("people/c2")},
                        Case{"people/c1", "", QString("people/c1")}}) {
    SCOPED_TRACE(std::string(c.chosen) + " / " + c.search);
    // setSearch() ignores an unchanged text, so the second "bob" would send nothing without a
    // different search in between. "reset" also brings both contacts back into the rows before one
    // is chosen.
    screen.setSearch("reset");
    worker.deliver();
    screen.select(QString(c.chosen));
    screen.setSearch(c.search);
    worker.deliver();
    EXPECT_EQ(screen.selection(), c.after);
    EXPECT_EQ(screen.pane(), c.after ? ContactsScreen::Pane::card : ContactsScreen::Pane::placeholder);
  }
}

TEST_F(ScreenTest, DeletedClearsTheChoiceAndReloads) {
  worker.answer("contacts", Json::array());
  // Choosing a contact does not load, so the single request counted below comes from deleted().
  screen.select("people/c1");
  screen.deleted();
  EXPECT_FALSE(screen.selection());
  // The reply is still held, so the choice was cleared by deleted() itself and not because the new
  // list lacks the contact.
  EXPECT_EQ(screen.placeholder(), "Choose a contact");
  EXPECT_EQ(worker.sent("contacts").size(), 1u);
}

}  // namespace
}  // namespace ambervale::contacts
