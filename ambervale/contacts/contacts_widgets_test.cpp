/*
 * Drives the contact widgets as a user would, against a fake worker that returns canned JSON, a
 * recording workspace and a scripted confirmation. The fixture queues the list and card answers
 * before a test creates its view; showing the view starts loading, and settle lets the resulting
 * events run before anything is checked. Because the detail widget is replaced whenever the pane
 * changes, the tests fetch it again after such a step. Together they cover links and deletion on
 * the card, editing and saving, and a photo that cannot be decoded.
 */
#include "ambervale/contacts/contacts_widgets.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include "ambervale/api/status.h"
#include "testing/app/fake_worker_model.h"
#include "testing/app/png.h"
#include "testing/app/recording_ports.h"

namespace ambervale::contacts {
namespace {

using client::FakeWorkerModel;
using Json = nlohmann::json;

// Saves a picture of the widget for people to look at. The result of the save is not checked, so
// an unwritable folder does not fail a test.
void keep(QWidget& w, const char* name) {
  QDir().mkpath(AMBERVALE_SCREENS);
  w.grab().save(QString(AMBERVALE_SCREENS) + "/" + name + ".png");
}

// One pass may not be enough, because handling an event can post others; ten passes let short
// chains of them run out.
void settle() {
  for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
}

// A small portrait: warm background, a head and shoulders.
QByteArray portrait() {
  // Deliberately taller than wide, so the card has to crop it: 120 × 160 scales to 72 × 96 before
  // it is cut to the 72-pixel circle.
  QImage img(120, 160, QImage::Format_ARGB32);
  img.fill(QColor("#e8b48a"));
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(QColor("#5b3a29"));
  p.setPen(Qt::NoPen);
  p.drawEllipse(QRect(35, 30, 50, 60));
  p.setBrush(QColor("#2f4f6f"));
  p.drawEllipse(QRect(10, 100, 100, 100));
  p.end();
  return ::ambervale::testing::PngBytes(img);
}

// Stands in for the message box: it notes the title and returns at once. With answer left empty it
// acts like a dismissed question; a number is the index of the chosen button.
class Alerts : public common::Alerts {
 public:
  std::vector<QString> titles;
  std::optional<int> answer;
  std::optional<int> ask(const QString& title, const QString&, const common::Choices&) override {
    titles.push_back(title);
    return answer;
  }
};

// The editable half of a contact, with one email, phone, web address and postal address, so each
// list in the editor has exactly one row. The type "homePage" is there because its shown title
// differs from the stored word.
Json edit(const char* rn) {
  return {{"resourceName", rn},
          {"etag", "e1"},
          {"prefix", ""},
          {"given", "Ada"},
          {"middle", ""},
          {"family", "Lovelace"},
          {"suffix", ""},
          {"nickname", "Countess"},
          {"emails", Json::array({{{"value", "ada@example.org"}, {"type", "work"}}})},
          {"phones", Json::array({{{"value", "+44 20 7946 0001"}, {"type", "school"}}})},
          {"urls", Json::array({{{"value", "https://ada.example.org"}, {"type", "homePage"}}})},
          {"addresses", Json::array({{{"type", "home"}, {"street", "12 St James's Square"}, {"city", "London"},
                                      {"region", ""}, {"postalCode", "SW1Y 4JH"}, {"country", "United Kingdom"}}})},
          {"organization", "Analytical Engines"},
          {"department", "Programs"},
          {"title", "Analyst"},
          {"birthday", "1815-12-10"},
          {"notes", "Wrote the first program."}};
}

// The fields include the awkward cases: a script address labelled as a url, which must not become
// a link, and a date without a year.
Json card() {
  return {{"name", "Ada Lovelace"},
          {"subtitle", "Analyst, Analytical Engines"},
          {"photo", portrait().toBase64().toStdString()},
          {"fields", Json::array({{{"label", "Email"}, {"value", "ada@example.org"}, {"kind", "email"}},
                                  {{"label", "Mobile"}, {"value", "+44 20 7946 0001"}, {"kind", "phone"}},
                                  {{"label", "Home page"}, {"value", "https://ada.example.org"}, {"kind", "url"}},
                                  {{"label", "Blog"}, {"value", "javascript:alert(1)"}, {"kind", "url"}},
                                  {{"label", "Birthday"}, {"value", "1815-12-10"}, {"kind", "date"}},
                                  {{"label", "Anniversary"}, {"value", "--07-08"}, {"kind", "date"}},
                                  {{"label", "Address"}, {"value", "12 St James's Square, London"}, {"kind", "address"}}})},
          {"edit", edit("people/c1")}};
}

struct ContactsViewTest : ::testing::Test {
  FakeWorkerModel<api::Status> worker;
  common::RecordingWorkspace workspace;
  Alerts alerts;
  // The photo flag here only colors the symbol in the list; the image bytes come with the separate
  // "contact" answer.
  void SetUp() override {
    worker.answer("contacts",
                  Json::array({{{"resourceName", "people/c1"}, {"name", "Ada Lovelace"}, {"emails", "ada@example.org"},
                                {"phone", ""}, {"organization", "Analytical Engines"}, {"photo", true}},
                               {{"resourceName", "people/c2"}, {"name", "Charles Babbage"}, {"emails", "cb@example.org"},
                                {"phone", ""}, {"organization", ""}, {"photo", false}}}));
    worker.answer("contact", card());
  }
};

TEST_F(ContactsViewTest, TheCardWithAPhotoLinksAndDelete) {
  ContactsView v(worker, "me@example.com", 2, workspace, &alerts);
  v.resize(1000, 620);
  v.show();
  // Showing the view is what triggers loading, so without it the list would stay empty.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&v));
  settle();
  ASSERT_EQ(v.list()->count(), 2);
  EXPECT_EQ(v.countLabel()->text(), "2");
  EXPECT_EQ(v.newButton()->toolTip(), "New contact");
  EXPECT_EQ(qobject_cast<QLabel*>(v.detail())->text(), "Choose a contact");
  EXPECT_EQ(v.searchField()->placeholderText(), "Search contacts");

  // Changing the current row emits the same signal as a click, which runs the path from the list
  // through the screen to a new card.
  v.list()->setCurrentRow(0);
  settle();
  auto* c = qobject_cast<ContactCardView*>(v.detail());
  ASSERT_TRUE(c);
  ASSERT_EQ(c->model().state(), ContactCardModel::State::loaded);
  auto* photo = c->findChild<QLabel*>("photo");
  ASSERT_TRUE(photo);
  EXPECT_FALSE(photo->property("placeholder").toBool());
  EXPECT_EQ(photo->pixmap().size(), QSize(72, 72));
  QStringList values;
  for (auto* l : c->findChildren<QLabel*>("value")) values << l->text();
  EXPECT_TRUE(values.contains("<a href=\"mailto:ada@example.org\">ada@example.org</a>")) << values.join("\n").toStdString();
  EXPECT_TRUE(values.contains("<a href=\"tel:+442079460001\">+44 20 7946 0001</a>"));
  EXPECT_TRUE(values.contains("javascript:alert(1)")) << "no link for a script address";
  EXPECT_TRUE(values.contains("December 10, 1815"));
  EXPECT_TRUE(values.contains("July 8"));
  for (auto* l : c->findChildren<QLabel*>("value")) {
    // The signal is sent with a meaningless string on purpose: the opened address must come from
    // the card line, not from the label's markup.
    if (l->text().startsWith("<a href=\"tel:")) emit l->linkActivated("ignored");
  }
  // The spaces of the shown number are gone from the address that is opened.
  EXPECT_EQ(workspace.opened, std::vector<QString>{"tel:+442079460001"});
  keep(v, "contact-card");

  // Delete…: asked with the name; cancelled nothing, confirmed "deleteContact" then the placeholder.
  QPushButton* del = nullptr;
  for (auto* b : c->findChildren<QPushButton*>()) {
    if (b->text() == "Delete\u2026") del = b;
  }
  ASSERT_TRUE(del);
  // No answer is set yet, so the question is asked and dismissed: its title is recorded, but
  // nothing reaches the worker.
  del->click();
  EXPECT_EQ(alerts.titles, std::vector<QString>{"Delete Ada Lovelace?"});
  EXPECT_TRUE(worker.sent("deleteContact").empty());
  // Index 0 is the choice that askDelete takes as consent. The same button is clicked again, since
  // a dismissed question leaves the card in place.
  alerts.answer = 0;
  worker.answer("deleteContact", Json{{"version", "1"}, {"archive", ""}, {"client", true}, {"clientFile", ""},
                                      {"signIn", {{"waiting", false}, {"url", ""}, {"error", ""}}},
                                      {"accounts", Json::array()}});
  del->click();
  settle();
  ASSERT_EQ(worker.sent("deleteContact").size(), 1u);
  ASSERT_TRUE(qobject_cast<QLabel*>(v.detail()));
  EXPECT_EQ(qobject_cast<QLabel*>(v.detail())->text(), "Choose a contact");
}

TEST_F(ContactsViewTest, TheEditorFromTheCardAndSave) {
  ContactsView v(worker, "me@example.com", 2, workspace, &alerts);
  v.resize(1000, 900);
  v.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&v));
  settle();
  v.list()->setCurrentRow(0);
  settle();
  auto* c = qobject_cast<ContactCardView*>(v.detail());
  ASSERT_TRUE(c);
  // Calls what the Edit button is connected to; the screen then replaces the card with an editor.
  c->model().edit();
  settle();
  auto* e = qobject_cast<ContactEditorView*>(v.detail());
  ASSERT_TRUE(e);
  QStringList sections;
  for (auto* g : e->findChildren<QGroupBox*>()) sections << g->title();
  // The sections come back in the order in which the editor's constructor adds them.
  EXPECT_EQ(sections, (QStringList{"Name", "Email", "Phone", "Addresses", "Work", "Other", "Web", "Notes"}));
  QComboBox* phoneType = nullptr;
  for (auto* box : e->findChildren<QComboBox*>()) {
    // The phone box is recognized by its six entries, so a change in the number of phone types
    // would make this lookup miss.
    if (box->count() == 6) phoneType = box;
  }
  ASSERT_TRUE(phoneType);
  EXPECT_EQ(phoneType->currentText(), "school");
  EXPECT_EQ(phoneType->width(), 110);
  // Google's two-part words read as words; the word itself is what is kept.
  QComboBox* webType = nullptr;
  for (auto* box : e->findChildren<QComboBox*>()) {
    // Found by the stored word in the item data, so the check on the shown text below is
    // independent of the lookup.
    if (box->currentData().toString() == "homePage") webType = box;
  }
  ASSERT_TRUE(webType);
  EXPECT_EQ(webType->currentText(), "home page");
  QStringList adds;
  for (auto* b : e->findChildren<QPushButton*>()) {
    if (b->text().startsWith("Add ")) adds << b->text();
  }
  // Sorting keeps the comparison free of the order in which the buttons were created; the names of
  // the remove buttons are sorted for the same reason.
  adds.sort();
  EXPECT_EQ(adds, (QStringList{"Add Address", "Add Email", "Add Phone", "Add Web"}));
  bool birthday = false;
  // The form layout turns the field's caption into a label of its own, which is what this looks
  // for.
  for (auto* l : e->findChildren<QLabel*>()) birthday = birthday || l->text() == "Birthday (1990-06-12, or --06-12)";
  EXPECT_TRUE(birthday);
  keep(v, "contact-editor");
  // The remove buttons carry only an icon: each is named by the row it removes, and follows it.
  QStringList removes;
  for (auto* b : e->findChildren<QToolButton*>()) {
    if (b->toolTip() == "Remove") removes << b->accessibleName();
  }
  removes.sort();
  EXPECT_EQ(removes, (QStringList{"Remove Address 12 St James's Square", "Remove Email ada@example.org",
                                  "Remove Phone +44 20 7946 0001", "Remove Web https://ada.example.org"}));
  for (auto* field : e->findChildren<QLineEdit*>()) {
    if (field->text() != "ada@example.org") continue;
    // Real key presses are needed, because setText does not emit textEdited and the button's name
    // would not follow. Selecting everything first makes the typing replace the old address.
    field->selectAll();
    QTest::keyClicks(field, "ada@example.net");
  }
  bool renamed = false;
  for (auto* b : e->findChildren<QToolButton*>()) renamed = renamed || b->accessibleName() == "Remove Email ada@example.net";
  EXPECT_TRUE(renamed);

  // While the worker holds its answers, the editor stays in its saving state long enough to be
  // checked.
  worker.hold(true);
  worker.answer("saveContact", Json{{"resourceName", "people/c1"}});
  // Shortcuts need an active window, and this one also needs focus inside the editor, hence the
  // focus on its first field before Ctrl+S.
  v.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&v));
  auto* first = e->findChild<QLineEdit*>();
  first->setFocus();
  QTest::keyClick(first, Qt::Key_S, Qt::ControlModifier);
  EXPECT_EQ(e->saveButton()->text(), "Saving\u2026");
  EXPECT_FALSE(e->saveButton()->isEnabled());
  // Exactly one request shows that the key triggered a single save.
  ASSERT_EQ(worker.sent("saveContact").size(), 1u);
  EXPECT_EQ(worker.sent("saveContact")[0].body["given"], "Ada");
  EXPECT_EQ(worker.sent("saveContact")[0].body["email"], "me@example.com");
  // The first delivery finishes the save and brings back a card; that card asks for its contact
  // while answers are still held, so a second delivery is needed.
  worker.deliver();
  settle();
  worker.deliver();
  settle();
  EXPECT_TRUE(qobject_cast<ContactCardView*>(v.detail())) << "saved: the card again";
  EXPECT_EQ(v.screen().selection(), QString("people/c1"));
}

TEST_F(ContactsViewTest, APhotoThatIsNoImageShowsThePlaceholder) {
  Json bad = card();
  // This is valid base64 whose content is no image, so it gets as far as the image decoder and
  // fails there.
  bad["photo"] = QByteArray("not a picture").toBase64().toStdString();
  bad["subtitle"] = "";
  // Replaces the fixture's answer and has to come before the view asks for the contact.
  worker.answer("contact", bad);
  ContactsView v(worker, "me@example.com", 2, workspace, &alerts);
  v.show();
  settle();
  // Selects through the screen directly, so the card opens without any click in the list.
  v.screen().select("people/c1");
  settle();
  auto* c = qobject_cast<ContactCardView*>(v.detail());
  ASSERT_TRUE(c);
  auto* photo = c->findChild<QLabel*>("photo");
  ASSERT_TRUE(photo);
  EXPECT_TRUE(photo->property("placeholder").toBool());
  // The empty subtitle must leave no label behind, not merely an empty one.
  EXPECT_FALSE(c->findChild<QLabel*>("subtitle"));
}

}  // namespace
}  // namespace ambervale::contacts
