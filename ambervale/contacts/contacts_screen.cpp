/*
 * Every change of search text, contact count, edit or delete ends in load(), which sends one list
 * request and lets only the newest reply replace the rows, set the problem text or drop a vanished
 * selection. The pane is worked out from two optionals, editing_ before selection_, so methods
 * change those and then emit paneChanged. opening_ numbers the editors: a report with an old
 * number still reloads the list but leaves the open editor alone.
 */
#include "ambervale/contacts/contacts_screen.h"

#include <algorithm>

#include "ambervale/common/format.h"

namespace ambervale::contacts {

ContactsScreen::ContactsScreen(client::WorkerModelBase& worker, QString email, qint64 changed, QObject* parent)
    : QObject(parent), worker_(worker), email_(std::move(email)), changed_(changed) {}

QString ContactsScreen::countText(const QLocale& locale) const { return common::count(qint64(rows_.size()), locale); }

QString ContactsScreen::secondLine(const api::ContactRow& row) {
  return row.organization.isEmpty() ? row.emails : row.organization;
}

void ContactsScreen::start() { load(); }

void ContactsScreen::setSearch(const QString& text) {
  if (text == search_) return;
  search_ = text;
  load();
}

void ContactsScreen::setChanged(qint64 n) {
  if (n == changed_) return;
  changed_ = n;
  emit paneChanged();
  load();
}

void ContactsScreen::select(std::optional<QString> resourceName) {
  if (resourceName == selection_) return;
  selection_ = std::move(resourceName);
  emit selectionChanged();
  emit paneChanged();
}

ContactsScreen::Pane ContactsScreen::pane() const {
  if (editing_) return Pane::editor;
  return selection_ ? Pane::card : Pane::placeholder;
}

QString ContactsScreen::cardKey() const {
  // At count 3 the key of people/c1 is "people/c1|3"; setChanged(4) turns it into "people/c1|4" at
  // once, before the reload answers.
  return selection_ ? *selection_ + QStringLiteral("|") + QString::number(changed_) : QString();
}

QString ContactsScreen::placeholder() const { return problem_.value_or(QStringLiteral("Choose a contact")); }

void ContactsScreen::newContact() {
  select(std::nullopt);
  if (editing_ && editing_->id() == QLatin1String("new")) return;  // the same editor keeps its form
  editing_ = api::SaveContact{email_, api::ContactEdit{}};
  // The number goes up before paneChanged, so a listener that reads opening() in that signal gets
  // the new editor's number.
  ++opening_;
  emit paneChanged();
}

void ContactsScreen::edit(const api::SaveContact& contact) {
  editing_ = contact;
  ++opening_;
  emit paneChanged();
}

void ContactsScreen::editorDone(uint64_t opening, std::optional<QString> resourceName) {
  if (editing_ && opening == opening_) {
    editing_.reset();
    emit paneChanged();
  }
  // The name is chosen after the reply has been handled, so it is not checked against the new
  // rows: a saved contact that the search hides stays chosen until a later load drops it.
  load([this, resourceName] {
    if (resourceName) select(resourceName);
  });
}

void ContactsScreen::deleted() {
  select(std::nullopt);
  load();
}

void ContactsScreen::load(std::function<void()> then) {
  auto ticket = loads_.begin();
  worker_.call(api::ContactsList{email_, search_}, false, this,
               [this, ticket, then = std::move(then)](
                   std::expected<api::List<api::ContactRow>, client::ZumbrelError> reply) {
                 // A superseded reply sets nothing; what was asked after it still happens.
                 if (loads_.current(ticket)) {
                   if (reply) {
                     rows_ = std::move(*reply);
                     problem_.reset();
                     // A contact the list no longer holds (filtered out, or gone) has no card.
                     if (selection_ && std::ranges::none_of(rows_, [&](const api::ContactRow& r) {
                           return r.resourceName == *selection_;
                         })) {
                       // Cleared here and not through select(), which would emit paneChanged a
                       // second time for the same reply.
                       selection_.reset();
                       emit selectionChanged();
                     }
                   } else {
                     // The old rows and the selection stay, so the text shows only while no card
                     // or editor is open.
                     problem_ = reply.error().description();
                   }
                   emit rowsChanged();
                   emit paneChanged();
                 }
                 if (then) then();
               });
}

}  // namespace ambervale::contacts
