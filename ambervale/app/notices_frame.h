// The strip of notices around the set-up screens and the account page: the worker's problem, the
// sign-in waiting strip or its error, the login note, then the content and the activity log.
#pragma once

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include "ambervale/app/login_item.h"
#include "ambervale/app/main_routing.h"
#include "ambervale/common/ports.h"

namespace ambervale::app {

// A line of text with a symbol on a light tint of its colour; the text can be selected.
class Banner : public QFrame {
  Q_OBJECT
 public:
  Banner(const QString& symbol, const QColor& tint, QWidget* parent = nullptr);
  void setText(const QString& t) { text_->setText(t); }
  QString text() const { return text_->text(); }

 private:
  QLabel* text_;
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

 private:
  MainRouting& routing_;
  LoginItem& loginItem_;
  common::Workspace& workspace_;
  FrameParts parts_;
  Banner* problem_;
  QFrame* waiting_;
  QPushButton* openAgain_;
  Banner* signInError_;
  QFrame* loginNote_;
  QWidget* content_ = nullptr;
  QVBoxLayout* contentBox_;
  QPlainTextEdit* log_;
  QStringList logLines_;
  QList<QWidget*> rules_;  // the divider under each notice
};

}  // namespace ambervale::app
