// The message viewer on screen: a spinner while the message comes, the failure in orange, or the
// header (with the message's action bar and Reply, Reply All, Forward), the pictures notice, the
// body (the message page, or the plain text) and the attachment strip. It renders
// MessageViewerModel; every rule and command is the model's.
#pragma once

#include <functional>
#include <memory>

#include <QPointer>
#include <QWidget>

#include "ambervale/mail/message_viewer.h"

class QBoxLayout;
class QHBoxLayout;
class QLabel;
class QStackedLayout;
class QToolButton;
class QVBoxLayout;

namespace ambervale::common {
class FittedText;
}

namespace ambervale::mail {

class ActionBar;
class MailWebView;

class MessageViewer : public QWidget {
  Q_OBJECT
 public:
  // ports.workspace must be set: links and attachments go through it.
  MessageViewer(MessageViewerModel::Model& zumbrel, MessageRow row, api::Mailbox mailbox, Perform perform,
                bool marksRead, FoldersOf folders, ViewerPorts ports, QWidget* parent = nullptr);
  ~MessageViewer() override;

  // The list's updated copy of the same row: the action bar follows it, nothing loads again.
  void setRow(MessageRow row);
  // The sidebars were reloaded: the action bar's folders menu follows, nothing else moves.
  void foldersChanged();

  MessageViewerModel& model() { return model_; }
  MailWebView* webView() const { return web_; }
  ActionBar* actionBar() const { return bar_; }
  QToolButton* answerButton(const QString& kind) const;
  QWidget* picturesNotice() const { return notice_; }
  common::FittedText* senderText() const { return from_; }
  common::FittedText* subjectText() const { return subject_; }
  common::FittedText* toText() const { return to_; }
  // "and 99,990 others" beside the To line, which lists every recipient; the pager of attachments.
  QToolButton* toOthers() const { return toOthers_; }
  QToolButton* ccOthers() const { return ccOthers_; }
  QToolButton* wholeSubject() const { return wholeSubject_; }
  QToolButton* nextAttachments() const { return next_; }
  QToolButton* previousAttachments() const { return previous_; }
  // Why the page asked for did not come, under the pager; hidden while there is nothing to say.
  QLabel* attachmentPageProblem() const { return pageProblem_; }
  // The account name as it shows now: beside the answer buttons or on the line below them.
  common::FittedText* accountText() const;
  std::vector<QToolButton*> attachmentButtons() const;

 protected:
  void resizeEvent(QResizeEvent* e) override;

 private:
  void refresh();
  void build();
  void showBar();
  // The account name beside the answer buttons or on its own line below them, as the width says.
  void placeAccountName();
  // The action bar beside the subject or above it, as the subject's words need.
  void placeActionBar();
  void orderTabs();
  // text over a "Show Whole …" button (made into *button, hidden until the text is cut) that opens
  // whole() in a window of its own, once the model has the whole of field.
  QBoxLayout* withWhole(QWidget* text, const char* what, QToolButton** button, const char* field,
                        std::function<QString()> whole);
  // A plain pane shows the body: the rest of a cut text is asked for and added as it comes.
  void showsText();
  // The strip of the attachments' page the model is at, made anew when the page changes.
  void showAttachmentPage();

  MessageViewerModel model_;
  api::Mailbox mailbox_;
  Perform perform_;
  FoldersOf folders_;
  common::Workspace& workspace_;
  QStackedLayout* stack_;
  QLabel* problem_;
  QWidget* content_ = nullptr;
  bool built_ = false;
  common::FittedText* subject_ = nullptr;
  common::FittedText* from_ = nullptr;
  QLabel* date_ = nullptr;
  common::FittedText* to_ = nullptr;
  common::FittedText* cc_ = nullptr;
  QToolButton* wholeSubject_ = nullptr;
  QToolButton* wholeSender_ = nullptr;
  QToolButton* toOthers_ = nullptr;
  QToolButton* ccOthers_ = nullptr;
  QVBoxLayout* attachmentsBox_ = nullptr;
  QWidget* pager_ = nullptr;
  QLabel* pageText_ = nullptr;
  QToolButton* previous_ = nullptr;
  QToolButton* next_ = nullptr;
  QLabel* pageProblem_ = nullptr;
  QWidget* strip_ = nullptr;
  qsizetype shownPage_ = -1;
  QWidget* header_ = nullptr;
  QBoxLayout* subjectLine_ = nullptr;
  QHBoxLayout* answers_ = nullptr;
  common::FittedText* accountBeside_ = nullptr;
  QWidget* accountLine_ = nullptr;  // the line below the answers, holding accountBelow_
  common::FittedText* accountBelow_ = nullptr;
  QWidget* deleted_ = nullptr;
  QLabel* answerProblem_ = nullptr;
  ActionBar* bar_ = nullptr;
  QWidget* notice_ = nullptr;
  QWidget* load_ = nullptr;
  QWidget* noticeLine_ = nullptr;
  MailWebView* web_ = nullptr;
  std::vector<std::pair<QString, QToolButton*>> answerButtons_;
  std::vector<QToolButton*> attachmentButtons_;
};

}  // namespace ambervale::mail
