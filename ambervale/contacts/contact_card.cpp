/*
 * Turns a contact into display lines and runs the card's load and delete through the worker. A
 * reply to load fills either contact_ or problem_, state is derived from those two, and changed is
 * emitted once one of them is set. A successful delete is reported through the deleted callback
 * instead.
 */
#include "ambervale/contacts/contact_card.h"

namespace ambervale::contacts {

std::vector<CardLine> cardLines(const api::ContactCard& card, const QLocale& locale) {
  std::vector<CardLine> out;
  out.reserve(card.fields.size());
  for (const auto& f : card.fields) {
    CardLine l{f.label.toLower(), f.text(locale), std::nullopt};
    if (!f.value.isEmpty()) l.link = f.link();
    out.push_back(std::move(l));
  }
  return out;
}

ContactCardModel::ContactCardModel(client::WorkerModelBase& worker, QString email, QString resourceName, Edit edit,
                                   Deleted deleted, QObject* lifetime, QObject* parent)
    : QObject(parent),
      worker_(worker),
      email_(std::move(email)),
      resourceName_(std::move(resourceName)),
      edit_(std::move(edit)),
      deleted_(std::move(deleted)),
      lifetime_(lifetime) {}

ContactCardModel::State ContactCardModel::state() const {
  // A loaded contact outranks a problem: a failed delete sets problem_, yet the card stays in the
  // loaded state with its lines.
  if (contact_) return State::loaded;
  return problem_ ? State::failed : State::loading;
}

void ContactCardModel::load() {
  // The flag is not reset when the load fails, so one model sends this request at most once.
  if (loadStarted_) return;
  loadStarted_ = true;
  worker_.call(api::GetContact{email_, resourceName_}, false, this,
               [this](std::expected<api::ContactCard, client::ZumbrelError> reply) {
                 if (reply) contact_ = std::move(*reply);
                 else problem_ = reply.error().description();
                 emit changed();
               });
}

void ContactCardModel::edit() {
  if (contact_ && edit_) edit_(api::SaveContact{email_, contact_->edit});
}

QString ContactCardModel::deleteTitle() const {
  return QStringLiteral("Delete ") + (contact_ ? contact_->name : QStringLiteral("this contact")) + QStringLiteral("?");
}

QString ContactCardModel::deleteMessage() {
  return QStringLiteral("It is deleted from Google Contacts. Backups made before keep it.");
}

common::Choices ContactCardModel::deleteChoices() {
  return {{QStringLiteral("Delete"), common::Choice::Role::destructive},
          {QStringLiteral("Cancel"), common::Choice::Role::cancel}};
}

void ContactCardModel::confirmDelete() {
  // With a lifetime object the reply is bound to that object and can arrive after this card is
  // gone. The callback is therefore copied into the lambda, and the card is reached only through a
  // QPointer.
  QObject* context = lifetime_ ? lifetime_.data() : this;
  worker_.call(api::DeleteContact{email_, resourceName_}, true, context,
               [self = QPointer<ContactCardModel>(this), deleted = deleted_](
                   std::expected<api::Status, client::ZumbrelError> reply) {
                 if (reply) {
                   if (deleted) deleted();
                   return;
                 }
                 // Only the failure path needs the card, as it has nowhere else to put the
                 // message.
                 if (!self) return;
                 self->problem_ = reply.error().description();
                 emit self->changed();
               });
}

}  // namespace ambervale::contacts
