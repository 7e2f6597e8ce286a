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
#include "ambervale/mail/mailbox_list.h"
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

// A message may hold anything its sender chose: the header shows the start of a long subject or
// sender (kSubjectShown, kSenderShown) with the whole a click away, the first kRecipientsShown of
// each address list with "and 99,990 others" that opens the rest, and the attachments a page at a
// time.
inline constexpr int kAttachmentPage = 50;

// An address line of the header: "To: " or "Cc: " with the first recipients, and how many follow.
struct RecipientsLine {
  QString text;
  qint64 others = 0;
  bool operator==(const RecipientsLine&) const = default;
};
// none when list holds no one.
std::optional<RecipientsLine> recipientsLine(const QString& prefix, const QString& list);
// "and 99,990 others", "and 1 other", in the locale's digits.
QString othersText(qint64 others, const QLocale& locale = QLocale());

// Which page of a message's attachments the strip shows: its first index and how many, and the
// text over the pager ("Attachments 51–100 of 200,000"), empty when one page holds them all.
struct AttachmentPage {
  qsizetype first = 0, count = 0;
  QString text;
  bool previous = false, next = false;
  bool operator==(const AttachmentPage&) const = default;
};
AttachmentPage attachmentPage(qsizetype total, int page, const QLocale& locale = QLocale());
// What the strip says when the page from first on (count of them) could not be had of the worker:
// "Attachments 51–100 could not be shown: <why>", the strip staying at the page it showed.
QString pageFailedText(qsizetype first, qsizetype count, const QString& why, const QLocale& locale = QLocale());

// The plain body as the viewer's text view holds it: every line end ("\r\n", "\r") one line feed,
// and a line longer than kLongestLine broken after its last blank within it (else at that length),
// since the view lays out a line whole before it shows any of it.
inline constexpr qsizetype kLongestLine = 4000;
QString plainBody(const QString& text);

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

  // Header texts of the loaded message. The subject and the sender as shown (cut after their
  // first characters), and whole.
  QString subject() const;       // or "(no subject)"
  QString wholeSubject() const;  // the same, never cut
  bool subjectCut() const;
  QString sender() const;
  QString wholeSender() const;
  bool senderCut() const;
  QString dateText(const QLocale& locale = QLocale()) const;  // abbreviated date, short time
  std::optional<QString> toLine() const;                     // "To: …", none when empty
  std::optional<QString> ccLine() const;                     // "Cc: …", none when empty
  // The recipients after the first few of each line, and every one of the list.
  qint64 toOthers() const { return to_ ? to_->others : 0; }
  qint64 ccOthers() const { return cc_ ? cc_->others : 0; }
  QStringList recipients(const QString& field) const;  // "to" or "cc"
  // A mail of megabytes comes cut: the header texts hold their start, the text its first part.
  // whole() fetches one field whole ("subject", "from", "to", "cc") unless it came so, then runs
  // then; a failure is told as the problem. A second ask while the field is on its way does nothing.
  void whole(const QString& field, std::function<void()> then);
  // The body is shown as text: the rest of a cut text is fetched a slice at a time, each told by
  // textCame as it is added to the message's text.
  void wantText();
  bool showsDeleted() const;

  // The pictures notice shows while the message refers to web pictures they are not loaded.
  bool showsPicturesNotice() const;
  bool loadImages() const { return loadImages_; }
  // "Load Pictures": stays on for this viewer's life.
  void loadPictures();

  // The attachments the strip lists of those the worker sent, and the page of them it shows.
  // The worker sends a page of the list at a time: Next and Previous fetch the page they show
  // unless it came already, and show it when it comes.
  const std::vector<Attachment>& attachments() const { return shown_; }
  // Whether the strip shows: attachments on this page, or pages to go to.
  bool hasAttachments() const;
  AttachmentPage page(const QLocale& locale = QLocale()) const;
  std::vector<Attachment> pageAttachments() const;
  void nextPage();
  void previousPage();
  // Why the page last asked for did not come (pageFailedText); none once a page comes or is asked.
  const std::optional<QString>& pageProblem() const { return pageProblem_; }

  // Commands. Each runs on by itself even when the viewer goes meanwhile.
  void answer(const QString& kind);  // "reply", "replyAll", "forward"
  void open(const Attachment& a);
  void saveAs(const Attachment& a);
  // A mailto: link clicked in the message: a new message from this row's account.
  void writeTo(const QUrl& mailto);

 signals:
  void changed();
  void textCame(const QString& more);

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
  // Worked out once when the message comes: the lists may hold hundreds of thousands.
  std::optional<RecipientsLine> to_, cc_;
  void placeRecipients();
  bool wantsText_ = false, fetchingText_ = false;
  QStringList fetchingWhole_;  // the fields asked for whole, until they come
  void moreText();
  void goToPage(int page);
  // message_->attachmentList holds the list's entries from listFirst_ on.
  qsizetype listFirst_ = 0;
  std::vector<Attachment> shown_;
  int page_ = 0;
  std::optional<int> fetching_;  // the page asked of the worker, until it comes
  std::optional<QString> pageProblem_;
};

}  // namespace ambervale::mail
