#include "ambervale/mail/message_viewer.h"

#include <algorithm>

#include <QDateTime>
#include <QPointer>
#include <QStandardPaths>

#include "ambervale/common/format.h"

namespace ambervale::mail {

QString plainBodyHtml(const QString& text) {
  // Rich text only for the line spacing; the text itself is escaped and kept as written. Its lines
  // break inside one paragraph: a paragraph per line (as a raw "\n" under pre-wrap gives, and
  // twice over for "\r\n") reads as double-spaced.
  QString body = text;
  body.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
  body = body.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>"));
  return QStringLiteral("<div style=\"line-height:125%;white-space:pre-wrap\">") + body + QStringLiteral("</div>");
}

AccountPlace placeAccount(int room, int buttons, int name) {
  if (buttons + name <= room) return {};
  return {true, name > room};
}

bool barBesideSubject(int room, int bar, int word) { return bar == 0 || room - bar >= std::min(word, room); }

int barColumns(int room, int count, int button, int gap, int margins) {
  if (count <= 0) return 1;
  const int fits = button + gap > 0 ? (room - margins + gap) / (button + gap) : count;
  return std::clamp(fits, 1, count);
}

bool answersWithTitles(int room, int titled) { return titled <= room; }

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
  api::GetMessage req{received_.account, received_.messageID};
  zumbrel_.call(req, false, this, [this](std::expected<api::MessageView, client::ZumbrelError> r) {
    if (!r) {
      if (!message_) problem_ = r.error().description();
      emit changed();
      return;
    }
    message_ = std::move(*r);
    emit changed();
    if (!received_.unread || !marksRead_) return;
    // Bound to this model: a viewer gone within the second marks nothing.
    ports_.timers->after(kMarkReadAfter, this, [this] {
      if (perform_) perform_({received_}, QStringLiteral("read"), QString());
    });
  });
}

void MessageViewerModel::setRow(MessageRow row) {
  if (row == row_) return;
  row_ = std::move(row);
  emit changed();
}

QString MessageViewerModel::subject() const {
  if (!message_ || message_->subject.isEmpty()) return QStringLiteral("(no subject)");
  return message_->subject;
}

QString MessageViewerModel::dateText(const QLocale& locale) const {
  if (!message_) return {};
  return common::dateAndTime(QDateTime::fromMSecsSinceEpoch(message_->date, Qt::UTC), locale);
}

std::optional<QString> MessageViewerModel::toLine() const {
  if (!message_ || message_->to.isEmpty()) return std::nullopt;
  return QStringLiteral("To: ") + message_->to;
}

std::optional<QString> MessageViewerModel::ccLine() const {
  if (!message_ || message_->cc.isEmpty()) return std::nullopt;
  return QStringLiteral("Cc: ") + message_->cc;
}

bool MessageViewerModel::showsDeleted() const { return message_ && message_->deleted; }

bool MessageViewerModel::showsPicturesNotice() const { return message_ && message_->remote && !loadImages_; }

void MessageViewerModel::loadPictures() {
  if (loadImages_) return;
  loadImages_ = true;
  emit changed();
}

std::vector<Attachment> MessageViewerModel::attachments() const {
  return message_ ? shownAttachments(*message_) : std::vector<Attachment>{};
}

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

void MessageViewerModel::open(const Attachment& a) {
  fetchFile(zumbrel_, row_, a.index, [ports = ports_, name = a.name](std::optional<QString> file) {
    if (!file) return;
    // Programs, desktop entries and scripts are only ever saved: opening one could run it.
    if (!opensSafely(*file, name)) return saveThrough(ports, *file, name);
    if (ports.workspace) ports.workspace->openFile(*file);
  });
}

void MessageViewerModel::saveAs(const Attachment& a) {
  fetchFile(zumbrel_, row_, a.index, [ports = ports_, name = a.name](std::optional<QString> file) {
    if (file) saveThrough(ports, *file, name);
  });
}

void MessageViewerModel::writeTo(const QUrl& mailto) {
  if (ports_.writeTo) ports_.writeTo(row_.account, mailto);
}

}  // namespace ambervale::mail
