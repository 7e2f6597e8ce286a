/*
 * Fetches one message through the worker and holds what its viewer shows, beside free functions
 * for its texts and layout. start() brings the message with its first attachments; later calls
 * fill in the rest: moreText() appends slices of the body, whole() replaces one header field and
 * goToPage() swaps the held part of the attachment list. Those replies write into message_ and
 * then emit changed or textCame. Answers and attachment files are asked for without tying the call
 * to the model. row_ follows the list, while received_ stays the row the viewer was opened with.
 */
#include "ambervale/mail/message_viewer.h"

#include <algorithm>

#include <QDateTime>
#include <QPointer>
#include <QStandardPaths>

#include "ambervale/common/format.h"

namespace ambervale::mail {

QString plainBody(const QString& text) {
  QString body = text;
  // The pair goes first; replacing a lone \r before it would turn each \r\n into two line feeds.
  body.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
  QString out;
  out.reserve(body.size() + body.size() / kLongestLine + 1);
  qsizetype line = 0;  // where the current line starts in body
  // Runs one step past the end so that the last line, which has no line feed, is put out too.
  for (qsizetype i = 0; i <= body.size(); ++i) {
    if (i < body.size() && body[i] != QLatin1Char('\n')) continue;
    QStringView rest = QStringView(body).mid(line, i - line);
    while (rest.size() > kLongestLine) {
      // Looks at one character beyond the limit, so a blank right after 4,000 characters still
      // lets the line fill them all. With no blank, or only one at the very start, the cut is at
      // 4,000.
      qsizetype cut = rest.left(kLongestLine + 1).lastIndexOf(QLatin1Char(' '));
      if (cut <= 0) cut = kLongestLine;
      // Never between the halves of a pair.
      if (rest[cut - 1].isHighSurrogate()) --cut;
      out += rest.left(cut);
      out += QLatin1Char('\n');
      // A blank at the break gives way to the line feed: a cut at 4,000 goes on from 4,001. A cut
      // inside a word goes on from 4,000 and loses nothing.
      rest = rest.mid(cut < rest.size() && rest[cut] == QLatin1Char(' ') ? cut + 1 : cut);
    }
    out += rest;
    if (i < body.size()) out += QLatin1Char('\n');
    line = i + 1;
  }
  return out;
}

// others is the addresses found in list less those put in the line: 12 found and 5 shown leave 7.
// Each address is shortened on its own, before they are joined.
std::optional<RecipientsLine> recipientsLine(const QString& prefix, const QString& list) {
  const AddressParts parts = firstAddresses(list, kRecipientsShown);
  if (parts.total == 0) return std::nullopt;
  QStringList shown;
  for (const QString& p : parts.first) shown << common::cutAt(p, kSenderShown);
  return RecipientsLine{prefix + shown.join(QStringLiteral(", ")), parts.total - parts.first.size()};
}

QString othersText(qint64 others, const QLocale& locale) {
  return QStringLiteral("and ") + common::count(others, locale) +
         (others == 1 ? QStringLiteral(" other") : QStringLiteral(" others"));
}

// page counts from 0 and is clamped, so one beyond the end gives the last page. For 120
// attachments, page 2 starts at index 100 and holds 20, and its text reads 101–120 of 120.
AttachmentPage attachmentPage(qsizetype total, int page, const QLocale& locale) {
  if (total <= kAttachmentPage) return {0, total, QString(), false, false};
  // Less one, so that 100 attachments end at page 1 and not at an empty page 2.
  const qsizetype last = (total - 1) / kAttachmentPage;
  const qsizetype p = std::clamp<qsizetype>(page, 0, last);
  const qsizetype first = p * kAttachmentPage;
  const qsizetype count = std::min<qsizetype>(kAttachmentPage, total - first);
  const QString text = QStringLiteral("Attachments ") + common::count(first + 1, locale) + QStringLiteral("\u2013") +
                       common::count(first + count, locale) + QStringLiteral(" of ") + common::count(total, locale);
  return {first, count, text, p > 0, p < last};
}

QString pageFailedText(qsizetype first, qsizetype count, const QString& why, const QLocale& locale) {
  return QStringLiteral("Attachments ") + common::count(first + 1, locale) + QStringLiteral("\u2013") +
         common::count(first + count, locale) + QStringLiteral(" could not be shown: ") + why;
}

AccountPlace placeAccount(int room, int buttons, int name) {
  if (buttons + name <= room) return {};
  return {true, name > room};
}

// A word wider than the room asks for the whole room, which no bar of positive width leaves, so
// the bar moves above.
bool barBesideSubject(int room, int bar, int word) { return bar == 0 || room - bar >= std::min(word, room); }

// n buttons have n - 1 gaps, so one gap is added to the room before dividing by button plus gap.
// Room 320, margins 16, buttons 40 and gap 8 give 312 / 48 = 6 columns, 296 wide with the margins.
// A row too narrow for even one button still gets one column.
int barColumns(int room, int count, int button, int gap, int margins) {
  if (count <= 0) return 1;
  const int fits = button + gap > 0 ? (room - margins + gap) / (button + gap) : count;
  return std::clamp(fits, 1, count);
}

bool answersWithTitles(int room, int titled) { return titled <= room; }

// row_ is copied before received_ takes the parameter by move. Members are initialised in the
// order the class declares them, so row_ must stay declared ahead of received_.
MessageViewerModel::MessageViewerModel(Model& zumbrel, MessageRow row, bool marksRead, Perform perform,
                                       ViewerPorts ports, QObject* parent)
    : QObject(parent),
      zumbrel_(zumbrel),
      row_(row),
      received_(std::move(row)),
      marksRead_(marksRead),
      perform_(std::move(perform)),
      ports_(std::move(ports)) {
  if (!ports_.timers) ports_.timers = &client::Timers::Real();
}

void MessageViewerModel::start() {
  if (started_) return;
  started_ = true;
  api::GetMessage req{received_.account, received_.messageID, 0, kAttachmentPage};
  zumbrel_.call(req, false, this, [this](std::expected<api::MessageView, client::ZumbrelError> r) {
    if (!r) {
      if (!message_) problem_ = r.error().description();
      emit changed();
      return;
    }
    message_ = std::move(*r);
    placeRecipients();
    shown_ = shownAttachments(*message_);
    emit changed();
    if (wantsText_) moreText();
    // Asks the row as it arrived, not row_, which setRow() may have changed while the message was
    // on its way.
    if (!received_.unread || !marksRead_) return;
    // Bound to this model: a viewer gone within the second marks nothing.
    ports_.timers->after(kMarkReadAfter, this, [this] {
      if (perform_) perform_({received_}, QStringLiteral("read"), QString());
    });
  });
}

void MessageViewerModel::placeRecipients() {
  to_ = recipientsLine(QStringLiteral("To: "), message_->to);
  cc_ = recipientsLine(QStringLiteral("Cc: "), message_->cc);
  // A cut list counts the others of the whole one.
  const auto& cut = message_->cut;
  // toCount is for the whole list and firstAddresses counts the part held, so the difference is
  // what the cut left off. Of 100,000 recipients with 200 held and 10 shown, 190 + 99,800 gives
  // 99,990. The floor at 0 keeps a part that counts higher from lowering the number.
  if (to_ && cut && cut->toCount) to_->others += std::max<qint64>(0, *cut->toCount - firstAddresses(message_->to, 0).total);
  if (cc_ && cut && cut->ccCount) cc_->others += std::max<qint64>(0, *cut->ccCount - firstAddresses(message_->cc, 0).total);
}

namespace {

// The cut length of a field, by its name in the reply.
std::optional<qint64>* cutOf(api::MessageView::Cut& c, const QString& field) {
  if (field == QLatin1String("subject")) return &c.subject;
  if (field == QLatin1String("from")) return &c.from;
  if (field == QLatin1String("to")) return &c.to;
  if (field == QLatin1String("cc")) return &c.cc;
  return nullptr;
}

// Must know the same names as cutOf: whole() dereferences the result unchecked once cutOf has
// accepted the field.
QString* fieldOf(api::MessageView& m, const QString& field) {
  if (field == QLatin1String("subject")) return &m.subject;
  if (field == QLatin1String("from")) return &m.from;
  if (field == QLatin1String("to")) return &m.to;
  if (field == QLatin1String("cc")) return &m.cc;
  return nullptr;
}

}  // namespace

// Without a message, then is dropped. A field that is not cut, or a name cutOf does not know, runs
// then at once, before this returns.
void MessageViewerModel::whole(const QString& field, std::function<void()> then) {
  if (!message_) return;
  std::optional<qint64>* cut = message_->cut ? cutOf(*message_->cut, field) : nullptr;
  if (!cut || !*cut) return then();
  if (fetchingWhole_.contains(field)) return;
  fetchingWhole_ << field;
  api::GetMessage req{received_.account, received_.messageID};
  req.whole = field;
  zumbrel_.call(req, false, this,
                [this, field, then = std::move(then)](std::expected<api::MessageView, client::ZumbrelError> r) {
                  // Cleared before the error check, so a failed field can be asked for again.
                  fetchingWhole_.removeAll(field);
                  if (!r) {
                    problem_ = r.error().description();
                    emit changed();
                    return;
                  }
                  *fieldOf(*message_, field) = std::move(*fieldOf(*r, field));
                  // An empty length marks the field as whole: the next whole() runs then without a
                  // fetch.
                  cutOf(*message_->cut, field)->reset();
                  placeRecipients();
                  emit changed();
                  then();
                });
}

void MessageViewerModel::wantText() {
  wantsText_ = true;
  if (message_) moreText();
}

// Fetches one slice, and its reply calls this again until textEnd reaches textSize. A failed or
// unfitting slice ends the chain with the text so far kept; a later wantText() takes it up from
// the same textEnd.
void MessageViewerModel::moreText() {
  if (fetchingText_ || !message_ || !message_->cut) return;
  const auto& cut = *message_->cut;
  if (!cut.textEnd || !cut.textSize || *cut.textEnd >= *cut.textSize) return;
  fetchingText_ = true;
  api::GetMessage req{received_.account, received_.messageID};
  req.textFrom = *cut.textEnd;
  zumbrel_.call(req, false, this, [this, was = *cut.textEnd](std::expected<api::MessageView, client::ZumbrelError> r) {
    fetchingText_ = false;
    if (!r) {
      problem_ = QStringLiteral("The rest of the text could not be shown: ") + r.error().description();
      emit changed();
      return;
    }
    // Only a slice that carries the text on is taken: nothing is shown twice or out of order.
    if (!r->cut || r->cut->textFrom != was || !r->cut->textEnd || *r->cut->textEnd <= was) return;
    // textEnd moves before moreText() runs again, or the same slice would be asked for twice.
    message_->cut->textEnd = r->cut->textEnd;
    message_->text += r->text;
    emit textCame(r->text);
    moreText();
  });
}

// Answers, attachments and mailto: links use the new row from here on; the message fetches keep to
// received_.
void MessageViewerModel::setRow(MessageRow row) {
  if (row == row_) return;
  row_ = std::move(row);
  emit changed();
}

QString MessageViewerModel::subject() const { return common::cutAt(wholeSubject(), kSubjectShown); }

QString MessageViewerModel::wholeSubject() const {
  if (!message_ || message_->subject.isEmpty()) return QStringLiteral("(no subject)");
  return message_->subject;
}

// Either the display shortens the text or the worker sent only its start; after whole() the first
// can still hold.
bool MessageViewerModel::subjectCut() const {
  return wholeSubject().size() > kSubjectShown || (message_ && message_->cut && message_->cut->subject);
}

QString MessageViewerModel::sender() const { return common::cutAt(wholeSender(), kSenderShown); }

QString MessageViewerModel::wholeSender() const { return message_ ? message_->from : QString(); }

bool MessageViewerModel::senderCut() const {
  return wholeSender().size() > kSenderShown || (message_ && message_->cut && message_->cut->from);
}

QString MessageViewerModel::dateText(const QLocale& locale) const {
  if (!message_) return {};
  return common::dateAndTime(QDateTime::fromMSecsSinceEpoch(message_->date, Qt::UTC), locale);
}

std::optional<QString> MessageViewerModel::toLine() const {
  if (!to_) return std::nullopt;
  return to_->text;
}

std::optional<QString> MessageViewerModel::ccLine() const {
  if (!cc_) return std::nullopt;
  return cc_->text;
}

// Any field but cc gives the To list. A cut list gives only the part held, so whole() has to
// finish first for all of them.
QStringList MessageViewerModel::recipients(const QString& field) const {
  if (!message_) return {};
  return addressParts(field == QLatin1String("cc") ? message_->cc : message_->to);
}

bool MessageViewerModel::showsDeleted() const { return message_ && message_->deleted; }

bool MessageViewerModel::showsPicturesNotice() const { return message_ && message_->remote && !loadImages_; }

void MessageViewerModel::loadPictures() {
  if (loadImages_) return;
  loadImages_ = true;
  emit changed();
}

AttachmentPage MessageViewerModel::page(const QLocale& locale) const {
  return attachmentPage(message_ ? message_->attachmentTotal() : 0, page_, locale);
}

// p.first counts from the start of the whole list, attachmentList from listFirst_. With listFirst_
// 50 and page 1 showing, 50 - 50 gives entry 0; the clamps give an empty result when the page is
// not held.
std::vector<Attachment> MessageViewerModel::pageAttachments() const {
  if (!message_) return {};
  const AttachmentPage p = page();
  const auto& list = message_->attachmentList;
  const qsizetype held = static_cast<qsizetype>(list.size());
  const qsizetype from = std::clamp<qsizetype>(p.first - listFirst_, 0, held);
  const qsizetype to = std::clamp<qsizetype>(p.first + p.count - listFirst_, from, held);
  std::vector<Attachment> out;
  for (qsizetype i = from; i < to; ++i) {
    // Inline parts are left out only when there is an HTML body; a message with text alone lists
    // them too.
    if (message_->html.isEmpty() || !list[i].inline_) out.push_back(list[i]);
  }
  return out;
}

// A page may hold nothing but inline parts; the strip still shows then if there are other pages,
// so that they can be reached.
bool MessageViewerModel::hasAttachments() const {
  const AttachmentPage p = page();
  return p.previous || p.next || !pageAttachments().empty();
}

// Counts from the page being fetched, if there is one: on page 0 with page 1 on its way, another
// click asks for page 2.
void MessageViewerModel::nextPage() {
  if (attachmentPage(message_ ? message_->attachmentTotal() : 0, fetching_.value_or(page_)).next)
    goToPage(fetching_.value_or(page_) + 1);
}

void MessageViewerModel::previousPage() {
  if (fetching_.value_or(page_) > 0) goToPage(fetching_.value_or(page_) - 1);
}

void MessageViewerModel::goToPage(int page) {
  if (!message_) return;
  const qsizetype first = static_cast<qsizetype>(page) * kAttachmentPage;
  const qsizetype count = std::min<qsizetype>(kAttachmentPage, message_->attachmentTotal() - first);
  const qsizetype held = static_cast<qsizetype>(message_->attachmentList.size());
  const bool told = pageProblem_.has_value();
  pageProblem_.reset();
  // The page is held already, so it shows at once. Clearing fetching_ also makes the reply to an
  // earlier fetch count as stale.
  if (first >= listFirst_ && first + count <= listFirst_ + held) {
    fetching_.reset();
    page_ = page;
    emit changed();
    return;
  }
  fetching_ = page;
  if (told) emit changed();
  // The message is on screen already: only the page comes, without the bodies.
  api::GetMessage req{received_.account, received_.messageID, first, kAttachmentPage, true};
  zumbrel_.call(req, false, this, [this, page, first, count](std::expected<api::MessageView, client::ZumbrelError> r) {
    // A later click asked for another page meanwhile.
    if (fetching_ != page) return;
    fetching_.reset();
    if (!r) {
      // The strip stays at the page it showed, and says why it did not move.
      pageProblem_ = pageFailedText(first, count, r.error().description());
      emit changed();
      return;
    }
    // The list is replaced, not extended, so listFirst_ has to move with it or pageAttachments()
    // would pick the wrong entries. The bodies stay those of the first reply.
    message_->attachmentList = std::move(r->attachmentList);
    if (r->attachmentCount) message_->attachmentCount = r->attachmentCount;
    listFirst_ = first;
    shown_ = shownAttachments(*message_);
    page_ = page;
    emit changed();
  });
}

// The callback holds its own copy of the port, so a prepared answer is handed to the host without
// needing the model. Only a failure is written into the model, and the QPointer is null by then if
// the viewer was destroyed.
void MessageViewerModel::answer(const QString& kind) {
  api::Answer req{row_.account, row_.messageID, kind};
  QPointer<MessageViewerModel> self(this);
  const QString account = row_.account;
  zumbrel_.call(req, true, nullptr,
                [self, account, open = ports_.answered](std::expected<api::Answer::Reply, client::ZumbrelError> r) {
                  if (r) {
                    if (open) open(account, *r);
                    return;
                  }
                  if (!self) return;
                  self->problem_ = r.error().description();
                  emit self->changed();
                });
}

namespace {

// The attachment's file as the worker wrote it, or none on any failure (dropped silently).
void fetchFile(MessageViewerModel::Model& zumbrel, const MessageRow& row, qint64 index,
               std::function<void(std::optional<QString>)> done) {
  api::GetAttachment req{row.account, row.messageID, index};
  zumbrel.call(req, false, nullptr,
               [done = std::move(done)](std::expected<api::GetAttachment::Reply, client::ZumbrelError> r) {
                 if (!r || r->path.isEmpty()) return done(std::nullopt);
                 done(r->path);
               });
}

// Does nothing without panels or when no path is chosen. The panel proposes safeFileName(name),
// while the alert is given the attachment's name as it came.
void saveThrough(const ViewerPorts& ports, const QString& file, const QString& name) {
  if (!ports.panels) return;
  const QString folder = ports.downloads ? *ports.downloads
                                         : QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  auto chosen = ports.panels->save(QString(), folder, safeFileName(name));
  if (!chosen || chosen->isEmpty()) return;
  // A failure leaves the chosen file as it was, and is told.
  if (auto saved = saveCopy(file, *chosen); !saved && ports.alerts) {
    ports.alerts->ask(QString::fromUtf8(kNotSavedTitle), notSavedText(name, *chosen, saved.error()),
                      {{QStringLiteral("OK"), common::Choice::Role::cancel}});
  }
}

}  // namespace

// The callback takes its own copies of the ports and the name and does not touch the model, so it
// can finish after the viewer is gone.
void MessageViewerModel::open(const Attachment& a) {
  fetchFile(zumbrel_, row_, a.index, [ports = ports_, name = a.name](std::optional<QString> file) {
    if (!file) return;
    // Programs, desktop entries and scripts are only ever saved: opening one could run it.
    if (!opensSafely(*file, name)) return saveThrough(ports, *file, name);
    if (ports.workspace) ports.workspace->openFile(*file);
  });
}

// Skips the opensSafely check, since this path only copies the file to the chosen place and opens
// nothing.
void MessageViewerModel::saveAs(const Attachment& a) {
  fetchFile(zumbrel_, row_, a.index, [ports = ports_, name = a.name](std::optional<QString> file) {
    if (file) saveThrough(ports, *file, name);
  });
}

void MessageViewerModel::writeTo(const QUrl& mailto) {
  if (ports_.writeTo) ports_.writeTo(row_.account, mailto);
}

}  // namespace ambervale::mail
