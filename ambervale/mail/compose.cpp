/*
 * Holds the state behind a compose sheet and turns it into what the view shows and the worker
 * sends. An answer or a mailto link becomes a composition in the composer; the model then edits
 * its own copy and announces each change with one signal, from which the view draws itself again.
 * Sending passes that copy to the worker, and the reply finds its sheet by the composition's id,
 * so it does no harm when the sheet is already closed or replaced.
 */
#include "ambervale/mail/compose.h"

#include <algorithm>

#include <QFileInfo>

#include "ambervale/mail/mail_links.h"

namespace ambervale::mail {

namespace {

// Spaces and tabs only: a line break is text to the send rule.
bool blank(const QString& s) {
  for (QChar c : s) {
    if (c != u' ' && c != u'\t') return false;
  }
  return true;
}

// Closes the sheet of composition id, when it is still the one shown.
void closeSheet(Composer* composer, const QUuid& id) {
  if (composer && composer->current() && composer->current()->id == id) composer->setCurrent(std::nullopt);
}

}  // namespace

// The new id is what later tells this sheet from another with the same content. A reply without
// names leaves fileNames empty, and the chips then take their names from the paths.
Composition Composition::answer(const QString& email, const api::Answer::Reply& reply) {
  Composition c;
  c.id = QUuid::createUuid();
  c.mail = reply.toSendMail(email);
  c.fileNames = reply.names.value_or(QMap<QString, QString>{});
  return c;
}

std::vector<Chip> chips(const Composition& c) {
  std::vector<Chip> out;
  out.reserve(c.mail.files.size());
  for (const QString& path : c.mail.files) {
    auto it = c.fileNames.find(path);
    out.push_back({path, it != c.fileNames.end() ? *it : QFileInfo(path).fileName()});
  }
  return out;
}

QString removeName(const Chip& c) { return QStringLiteral("Remove ") + c.name; }

// The gap after a chip counts only when another follows it. With widths 100, 120, 100 and gap 8
// the third chip starts at 236 and ends at 336, so it fits a room of 336 and wraps at 335. Room is
// raised to at least 1 because std::clamp needs its upper bound not below its lower one, and the
// test for x > 0 keeps a wide chip from leaving an empty row above it.
std::vector<ChipPlace> placeChips(int room, const std::vector<int>& widths, int gap) {
  std::vector<ChipPlace> out;
  out.reserve(widths.size());
  room = std::max(room, 1);
  int row = 0, x = 0;
  for (const int natural : widths) {
    const int w = std::clamp(natural, 0, room);
    if (x > 0 && x + w > room) {
      ++row;
      x = 0;
    }
    out.push_back({row, x, w});
    x += w + gap;
  }
  return out;
}

bool sendEnabled(const api::SendMail& mail, bool sending) {
  return !sending && !blank(mail.to + mail.cc + mail.bcc);
}

std::function<void(const QString&, const api::Answer::Reply&)> answerInto(Composer& composer) {
  return [c = QPointer<Composer>(&composer)](const QString& account, const api::Answer::Reply& reply) {
    if (c) c->setCurrent(Composition::answer(account, reply));
  };
}

std::function<void(const QString&, const QUrl&)> mailtoInto(Composer& composer) {
  return [c = QPointer<Composer>(&composer)](const QString& account, const QUrl& mailto) {
    const auto fields = mailtoFields(mailto);
    // When the composer is gone or the link gives no fields, the sheet now open is left as it is.
    if (!c || !fields) return;
    Composition m = Composition::fresh(account);
    m.mail.to = fields->to;
    m.mail.cc = fields->cc;
    m.mail.bcc = fields->bcc;
    m.mail.subject = fields->subject;
    m.mail.text = fields->body;
    c->setCurrent(std::move(m));
  };
}

// opened_ is copied from the member, not from the parameter, which has been moved from by then.
// This relies on composition_ being declared before opened_.
ComposeModel::ComposeModel(client::WorkerModelBase& worker, Composer& composer, Composition composition,
                           common::Panels& panels, QObject* parent)
    : QObject(parent), worker_(worker), composer_(&composer), panels_(panels),
      composition_(std::move(composition)),
      opened_(composition_.mail) {}

// Compares with the opening state instead of recording edits, so text typed and deleted again
// counts as untouched. The account and the thread fields are left out because the sheet has no way
// to change them.
bool ComposeModel::touched() const {
  const api::SendMail& m = composition_.mail;
  return m.to != opened_.to || m.cc != opened_.cc || m.bcc != opened_.bcc || m.subject != opened_.subject ||
         m.text != opened_.text || m.files != opened_.files;
}

// The order matters: kDiscard is the index of the first entry.
common::Choices ComposeModel::discardChoices() {
  return {{QStringLiteral("Discard"), common::Choice::Role::destructive},
          {QStringLiteral("Cancel"), common::Choice::Role::cancel}};
}

void ComposeModel::edit(QString& field, const QString& v) {
  if (field == v) return;
  field = v;
  emit changed();
}

void ComposeModel::showBcc() {
  if (showBcc_) return;
  showBcc_ = true;
  emit changed();
}

void ComposeModel::removeFile(const QString& path) {
  if (composition_.mail.files.removeAll(path) > 0) emit changed();
}

void ComposeModel::attach() {
  common::Panels::Open o;
  o.several = true;
  auto chosen = panels_.open(o);
  if (!chosen || chosen->isEmpty()) return;
  composition_.mail.files.append(*chosen);
  emit changed();
}

QString ComposeModel::from() const { return QStringLiteral("From ") + composition_.mail.email; }

QString ComposeModel::sendTitle() const {
  return sending_ ? QStringLiteral("Sending\u2026") : QStringLiteral("Send");
}

void ComposeModel::send() {
  if (!canSend()) return;  // a disabled button also ignores its shortcut
  // Set before the call, so a reply that came before the call returned would have its reset of the
  // flag stand. After a success the flag stays true, and this model cannot send the message twice.
  sending_ = true;
  problem_.reset();
  emit changed();
  // The send outlives the sheet: it answers through the composer, which lives with the window.
  QObject* context = composer_ ? static_cast<QObject*>(composer_.data()) : this;
  worker_.call(composition_.mail, true, context,
               [self = QPointer<ComposeModel>(this), composer = composer_, id = composition_.id](
                   std::expected<api::SendMail::Reply, client::ZumbrelError> reply) {
                 // Success needs only the composer and the id, so it works after the model is
                 // destroyed; a failure has no one left to tell and is dropped.
                 if (reply) return closeSheet(composer, id);
                 if (!self) return;
                 self->problem_ = reply.error().description();
                 self->sending_ = false;
                 emit self->changed();
               });
}

void ComposeModel::done() { closeSheet(composer_, composition_.id); }

}  // namespace ambervale::mail
