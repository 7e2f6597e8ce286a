// The strip of notices around the set-up screens and the account page: the worker's problem, the
// sign-in waiting strip or its error, the login note, then the content and the activity log.
// The rules live in main_routing.h (which notices) and notices.h (what each does).
#pragma once

#include <functional>

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QWidget>

#include "ambervale/app/login_item.h"
#include "ambervale/app/main_routing.h"
#include "ambervale/app/notices.h"
#include "ambervale/common/ports.h"

namespace ambervale::app {

// A line of text with a symbol, both in one colour, on a light tint of it; the text can be selected.
class Banner : public QFrame {
  Q_OBJECT
 public:
  Banner(const QString& symbol, const QColor& tint, QWidget* parent = nullptr);
  void setText(const QString& t) { text_->setText(t); }
  QString text() const { return text_->text(); }
  QLabel* label() const { return text_; }

 private:
  QLabel* text_;
};

// The strip shown while a Google sign-in waits for the user in the browser.
class WaitingForGoogle : public QFrame {
  Q_OBJECT
 public:
  WaitingForGoogle(client::WorkerModelBase& model, common::Workspace& workspace, QWidget* parent = nullptr);
  void setUrl(const QString& url);
  QPushButton* openAgainButton() const { return openAgain_; }
  QPushButton* cancelButton() const { return cancel_; }

 private:
  client::WorkerModelBase& model_;
  common::Workspace& workspace_;
  WaitingStrip strip_;
  QPushButton* openAgain_;
  QPushButton* cancel_;
};

// The offer to open the program when the user logs in.
class LoginNote : public QFrame {
  Q_OBJECT
 public:
  LoginNote(std::function<void()> turnOn, std::function<void()> dismiss, QWidget* parent = nullptr);
};

// The worker's recent log lines, oldest first; a quiet line while there are none.
class ActivityLog : public QStackedWidget {
  Q_OBJECT
 public:
  explicit ActivityLog(QWidget* parent = nullptr);
  void setLines(const QStringList& lines);
  QPlainTextEdit* rows() const { return rows_; }
  bool showsEmpty() const { return currentWidget() == empty_; }

 protected:
  void showEvent(QShowEvent* e) override;
  void hideEvent(QHideEvent* e) override;

 private:
  LogFollow follow_;
  QLabel* empty_;
  QPlainTextEdit* rows_;
};

class NoticesFrame : public QWidget {
  Q_OBJECT
 public:
  NoticesFrame(MainRouting& routing, LoginItem& loginItem, common::Workspace& workspace, QWidget* parent = nullptr);
  // Puts content in the middle (the frame owns it; an earlier one is deleted).
  void setContent(QWidget* content);
  QWidget* content() const { return content_; }
  void refresh();
  const FrameParts& parts() const { return parts_; }
  WaitingForGoogle* waiting() const { return waiting_; }
  ActivityLog* log() const { return log_; }

 private:
  MainRouting& routing_;
  LoginItem& loginItem_;
  FrameParts parts_;
  Banner* problem_;
  WaitingForGoogle* waiting_;
  Banner* signInError_;
  LoginNote* loginNote_;
  QWidget* content_ = nullptr;
  QVBoxLayout* contentBox_;
  ActivityLog* log_;
  QList<QWidget*> rules_;  // the divider under each notice
};

}  // namespace ambervale::app
