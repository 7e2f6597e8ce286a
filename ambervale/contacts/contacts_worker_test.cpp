// The contact views over the real ambervale-worker, through the real bridge, against the fake
// Google: a contact created in the editor, changed from its card and deleted from its card, each
// step seen at Google and in the account's contacts.vcf.
#include <gtest/gtest.h>

#include <QFile>

#include "ambervale/api/api.h"
#include "testing/app/signed_in_worker.h"
#include "ambervale/client/zumbrel_model.h"
#include "ambervale/contacts/contact_card.h"
#include "ambervale/contacts/contact_editor.h"
#include "ambervale/contacts/contacts_screen.h"
#include "testing/fakegoogle/models.h"
#include "testing/secret_service.h"

namespace ambervale::contacts {
namespace {

using api::testing::until;

constexpr const char* kEmail = "me@example.com";

QString vcf(const client::ZumbrelModel<api::Status>& model) {
  if (!model.state() || model.state()->accounts.empty()) return {};
  QFile f(model.state()->accounts[0].dir + "/contacts.vcf");
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

TEST(ContactsOverTheWorker, CreateEditAndDeleteAContact) {
  AMBERVALE_NEED_SECRET_SERVICE(::ambervale::testing::KeyringScriptMissing());
  fakegoogle::FakeGoogle google;
  auto account = fakegoogle::ServeAccount(google, kEmail);
  account.contacts->addContact({{"names", {{{"displayName", "Ada Lovelace"}, {"givenName", "Ada"}}}},
                                {"emailAddresses", {{{"value", "ada@example.org"}, {"type", "work"}}}}});

  api::testing::WorkerHome home(google.base());
  client::ZumbrelModel<api::Status> model(QStringLiteral(AMBERVALE_WORKER), {"-quiet"});
  api::testing::signIn(model, home, kEmail);
  if (HasFatalFailure()) return;

  ContactsScreen screen(model, kEmail, model.state()->accounts[0].counts.contacts);
  screen.start();
  ASSERT_TRUE(until([&] { return screen.rows().size() == 1; }));
  EXPECT_EQ(screen.rows()[0].name, "Ada Lovelace");

  // Create: "New Contact", the form filled in, saved; the list then chooses it.
  screen.newContact();
  ASSERT_TRUE(screen.editing());
  auto editor = [&] {
    const uint64_t opening = screen.opening();
    return std::make_unique<ContactEditorModel>(
        model, *screen.editing(), [&screen, opening](std::optional<QString> rn) { screen.editorDone(opening, rn); },
        &screen);
  };
  auto created = editor();
  created->setText(Text::given, "Grace");
  created->setText(Text::family, "Hopper");
  created->setText(Text::birthday, "1906-12-09");
  created->addRow(Rows::emails);
  created->setRowValue(Rows::emails, created->rows(Rows::emails)[0].id, "grace@example.org");
  created->save();
  ASSERT_TRUE(until([&] { return (!screen.editing() && screen.selection()) || created->problem(); }));
  ASSERT_FALSE(created->problem()) << created->problem()->toStdString();
  const QString rn = *screen.selection();
  EXPECT_TRUE(rn.startsWith("people/")) << rn.toStdString();
  auto person = account.contacts->person(rn.toStdString());
  ASSERT_FALSE(person.is_null());
  EXPECT_EQ(person["names"][0]["givenName"], "Grace");
  EXPECT_EQ(person["emailAddresses"][0]["value"], "grace@example.org");
  EXPECT_EQ(person["birthdays"][0]["date"]["year"], 1906);
  ASSERT_TRUE(until([&] { return vcf(model).contains("Hopper"); }, 60000)) << vcf(model).toStdString();
  EXPECT_TRUE(until([&] { return screen.rows().size() == 2; }));

  // Edit from the card: a job title and a birthday without a year.
  created.reset();
  auto card = [&] {
    return std::make_unique<ContactCardModel>(
        model, kEmail, rn, [&screen](const api::SaveContact& c) { screen.edit(c); }, [&screen] { screen.deleted(); },
        &screen);
  };
  auto shown = card();
  shown->load();
  ASSERT_TRUE(until([&] { return shown->state() != ContactCardModel::State::loading; }));
  ASSERT_EQ(shown->state(), ContactCardModel::State::loaded) << shown->problem().value_or("").toStdString();
  EXPECT_EQ(shown->contact()->edit.given, "Grace");
  EXPECT_EQ(shown->contact()->edit.family, "Hopper");
  // Saved without a display name: Google's (and the fake's) is made from the parts, and the card
  // shows the name, not the address.
  EXPECT_EQ(account.contacts->person(rn.toStdString())["names"][0]["displayName"], "Grace Hopper");
  EXPECT_EQ(shown->contact()->name, "Grace Hopper");
  bool mailto = false;
  for (const auto& line : shown->lines()) mailto = mailto || (line.link && line.link->toString() == "mailto:grace@example.org");
  EXPECT_TRUE(mailto);
  shown->edit();
  ASSERT_EQ(screen.pane(), ContactsScreen::Pane::editor);
  EXPECT_EQ(screen.editorKey(), rn);
  auto changed = editor();
  changed->setText(Text::title, "Rear Admiral");
  changed->setText(Text::birthday, "--12-09");
  changed->save();
  ASSERT_TRUE(until([&] { return !screen.editing() || changed->problem(); }));
  ASSERT_FALSE(changed->problem()) << changed->problem()->toStdString();
  EXPECT_EQ(screen.selection(), rn);
  person = account.contacts->person(rn.toStdString());
  EXPECT_EQ(person["organizations"][0]["title"], "Rear Admiral");
  EXPECT_FALSE(person["birthdays"][0]["date"].contains("year")) << person.dump();
  ASSERT_TRUE(until([&] { return vcf(model).contains("Rear Admiral"); }, 60000)) << vcf(model).toStdString();

  // Delete from a fresh card: gone at Google, from the list and from the .vcf.
  changed.reset();
  shown = card();
  shown->load();
  ASSERT_TRUE(until([&] { return shown->state() == ContactCardModel::State::loaded; }));
  shown->confirmDelete();
  ASSERT_TRUE(until([&] { return !screen.selection() || shown->problem(); }));
  ASSERT_FALSE(shown->problem()) << shown->problem()->toStdString();
  person = account.contacts->person(rn.toStdString());
  EXPECT_TRUE(person.is_null() || person.dump().find("\"deleted\":true") != std::string::npos) << person.dump();
  ASSERT_TRUE(until([&] { return !vcf(model).contains("Hopper"); }, 60000));
  EXPECT_TRUE(vcf(model).contains("Lovelace"));
  EXPECT_TRUE(until([&] { return screen.rows().size() == 1; }));
  EXPECT_EQ(screen.placeholder(), "Choose a contact");
}

}  // namespace
}  // namespace ambervale::contacts
