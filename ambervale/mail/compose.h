// The compose sheet's rules: which fields and buttons it shows and enables, the attachment chips,
// and the one "send" request. QtCore only; compose_widgets.h renders it.
//
// A sheet belongs to one composition: closing it (Cancel, a successful send) clears the composer
// only while the composer still holds that composition, so a send that ends after Cancel cannot
// close a newer sheet.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <QObject>
#include <QPointer>

#include "ambervale/client/worker_model.h"
#include "ambervale/common/ports.h"
#include "ambervale/mail/navigation.h"

namespace ambervale::mail {

// One attachment chip: the path it removes and the name it shows.
struct Chip {
  QString path, name;
  bool operator==(const Chip&) const = default;
};

// The chips of a composition, one per entry of files in order; the name is the worker's for a
// forwarded file, else the path's last component.
std::vector<Chip> chips(const Composition& c);
// The name of a chip's remove button, for the keyboard and screen readers.
QString removeName(const Chip& c);

// Where a chip goes in the strip: its row, its left edge and its width.
struct ChipPlace {
  int row = 0, x = 0, width = 0;
  bool operator==(const ChipPlace&) const = default;
};
// The chips laid out left to right in rows room wide, gap apart, a new row when the next does not
// fit; a chip wider than a row has a row of its own, as wide as the row (its name elided), so every
// remove button stays inside the strip.
std::vector<ChipPlace> placeChips(int room, const std::vector<int>& widths, int gap);
// Send is offered while nothing is in flight and to, cc and bcc together hold more than spaces
// and tabs (line breaks count as text).
bool sendEnabled(const api::SendMail& mail, bool sending);
// What the viewer's Reply, Reply All and Forward hand their answer to (its ports' answered):
// each answer replaces the composer's sheet in the order the replies arrive.
std::function<void(const QString& account, const api::Answer::Reply& reply)> answerInto(Composer& composer);
// What the viewer's mailto: links hand their address to (its ports' writeTo): a new message from
// account with the address's recipients, subject and body.
std::function<void(const QString& account, const QUrl& mailto)> mailtoInto(Composer& composer);

class ComposeModel : public QObject {
  Q_OBJECT
 public:
  ComposeModel(client::WorkerModelBase& worker, Composer& composer, Composition composition,
               common::Panels& panels, QObject* parent = nullptr);

  const Composition& composition() const { return composition_; }
  const api::SendMail& mail() const { return composition_.mail; }
  // Edits of the message; they stay in this sheet's copy.
  void setTo(const QString& v) { edit(composition_.mail.to, v); }
  void setCc(const QString& v) { edit(composition_.mail.cc, v); }
  void setBcc(const QString& v) { edit(composition_.mail.bcc, v); }
  void setSubject(const QString& v) { edit(composition_.mail.subject, v); }
  void setText(const QString& v) { edit(composition_.mail.text, v); }

  bool bccFieldShown() const { return showBcc_ || !composition_.mail.bcc.isEmpty(); }
  bool bccButtonEnabled() const { return !showBcc_; }
  void showBcc();

  std::vector<Chip> chips() const { return mail::chips(composition_); }
  // Removes every entry equal to path; the names stay.
  void removeFile(const QString& path);
  // The open panel (several files, no folders); its paths are appended as chosen.
  void attach();

  QString from() const;  // "From " and the sending account
  const std::optional<QString>& problem() const { return problem_; }
  bool sending() const { return sending_; }
  bool canSend() const { return sendEnabled(composition_.mail, sending_); }
  QString sendTitle() const;
  // Sends the message as it stands; a success closes the sheet, a failure shows its text.
  void send();
  // Anything typed, attached or removed since the sheet opened: then Cancel, Escape or closing
  // the window ask before the message is let go.
  bool touched() const;
  // That question: its title and its buttons, Discard (destructive: Return never presses it)
  // and Cancel, back to the sheet.
  static QString discardTitle() { return QStringLiteral("Discard this message?"); }
  static common::Choices discardChoices();
  static constexpr int kDiscard = 0;
  // The sheet goes (Cancel, Escape or the window closed, untouched or discarded); a send in
  // flight runs on.
  void cancel() { done(); }

 signals:
  void changed();

 private:
  void edit(QString& field, const QString& v);
  void done();
  client::WorkerModelBase& worker_;
  QPointer<Composer> composer_;
  common::Panels& panels_;
  Composition composition_;
  const api::SendMail opened_;  // the message as the sheet opened on it
  bool showBcc_ = false;
  bool sending_ = false;
  std::optional<QString> problem_;
};

}  // namespace ambervale::mail
