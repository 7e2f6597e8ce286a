// One message shown alone: fetched with "message", marked read after a second on screen, its
// header lines, the pictures notice, the attachments and the commands on it (answers through
// "answer", attachments through "attachment"). QtCore only: the viewer widget renders this
// model and tests drive it with a scripted worker, scripted panels and fake timers.
//
//   MessageViewerModel m(zumbrel, row, /*marksRead=*/true, perform, ports);
//   m.start();             // "message", then "act" "read" 1 s later
//   m.answer("replyAll");  // "answer", then ports.answered(account, reply)
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include <QLocale>
#include <QObject>

#include "ambervale/api/messages.h"
#include "ambervale/api/status.h"
#include "ambervale/client/timers.h"
#include "ambervale/client/worker_model.h"
#include "ambervale/common/ports.h"
#include "ambervale/common/text_fit.h"
#include "ambervale/mail/attachment_files.h"
#include "ambervale/mail/message_commands.h"

namespace ambervale::mail {

inline constexpr std::chrono::milliseconds kMarkReadAfter{1000};

// How the header's texts meet a narrow pane: the subject whole, wrapped; the sender whole,
// wrapped only where its words end (an address piece wider than the pane cut in its middle,
// never broken inside); To and Cc on two lines at most, cut at the end; the account on one line, cut in the
// middle. A cut text shows whole in its tooltip.
inline constexpr common::Fit kSubjectFit = common::kWhole;
inline constexpr common::Fit kSenderFit = common::kWholeWords;
inline constexpr common::Fit kRecipientsFit{2, Qt::ElideRight};
inline constexpr common::Fit kAccountFit = common::kOneLineMiddle;

// Where the account name goes in the row of answer buttons: beside them while the row has room
// for it, else on a line of its own below them, cut only when even that line is too short.
struct AccountPlace {
  bool below = false;
  bool cut = false;
  bool operator==(const AccountPlace&) const = default;
};
// room: the row's width; buttons: the answer buttons' width with the gap after them; name: the
// account name's width on one line.
AccountPlace placeAccount(int room, int buttons, int name);

// Whether the action bar stays beside the subject: only while that leaves the subject room for
// its widest word, so the subject wraps between words rather than inside them. Otherwise the
// bar takes a line of its own above the subject. room: the line's width; bar: the bar's width
// with the gap before it; word: the subject's widest word.
bool barBesideSubject(int room, int bar, int word);

// How many of the action bar's count buttons (each button wide, gap apart, within margins) a row
// room wide holds; the rest wrap onto the rows below, so every one stays in the viewer.
int barColumns(int room, int count, int button, int gap, int margins);

// Whether Reply, Reply All and Forward keep their titles: while they fit the row together (titled:
// their widths with the gaps between); else they show their icons alone, named by their titles.
bool answersWithTitles(int room, int titled);

// The plain body as the viewer's label shows it (rich text only for the line spacing): escaped,
// its spaces kept, each line ending in a line break within one paragraph.
QString plainBodyHtml(const QString& text);

// The worker's prepared answer for the message of account; the host opens the compose sheet on it.
using OpenAnswer = std::function<void(const QString& account, const api::Answer::Reply& reply)>;

// What the commands reach beyond the worker. Each pointer outlives every viewer (the window's).
struct ViewerPorts {
  common::Workspace* workspace = nullptr;
  common::Panels* panels = nullptr;
  client::Timers* timers = nullptr;  // none: the real ones
  OpenAnswer answered;
  // The folder the save panel starts in; none: the user's Downloads folder.
  std::optional<QString> downloads;
  // Where a failed save is told; none: it goes untold.
  common::Alerts* alerts = nullptr;
  // A mailto: link clicked in the message of account: a new message to its address.
  std::function<void(const QString& account, const QUrl& mailto)> writeTo;
};

class MessageViewerModel : public QObject {
  Q_OBJECT
 public:
  using Model = client::WorkerModel<api::Status>;

  MessageViewerModel(Model& zumbrel, MessageRow row, bool marksRead, Perform perform, ViewerPorts ports,
                     QObject* parent = nullptr);

  // The viewer came on screen: fetch once; mark read a second after an unread row arrived.
  void start();
  // The list's updated copy of the same row (after an action): nothing is fetched or marked again.
  void setRow(MessageRow row);
  const MessageRow& row() const { return row_; }

  const std::optional<api::MessageView>& message() const { return message_; }
  const std::optional<QString>& problem() const { return problem_; }
  bool loading() const { return !message_ && !problem_; }

  // Header texts of the loaded message.
  QString subject() const;                                   // or "(no subject)"
  QString dateText(const QLocale& locale = QLocale()) const;  // abbreviated date, short time
  std::optional<QString> toLine() const;                     // "To: …", none when empty
  std::optional<QString> ccLine() const;                     // "Cc: …", none when empty
  bool showsDeleted() const;

  // The pictures notice shows while the message refers to web pictures they are not loaded.
  bool showsPicturesNotice() const;
  bool loadImages() const { return loadImages_; }
  // "Load Pictures": stays on for this viewer's life.
  void loadPictures();

  std::vector<Attachment> attachments() const;

  // Commands. Each runs on by itself even when the viewer goes meanwhile.
  void answer(const QString& kind);  // "reply", "replyAll", "forward"
  void open(const Attachment& a);
  void saveAs(const Attachment& a);
  // A mailto: link clicked in the message: a new message from this row's account.
  void writeTo(const QUrl& mailto);

 signals:
  void changed();

 private:
  Model& zumbrel_;
  MessageRow row_;
  const MessageRow received_;
  const bool marksRead_;
  Perform perform_;
  ViewerPorts ports_;
  bool started_ = false;
  std::optional<api::MessageView> message_;
  std::optional<QString> problem_;
  bool loadImages_ = false;
};

}  // namespace ambervale::mail
