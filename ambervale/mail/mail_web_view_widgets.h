// A message's HTML on screen: a web view in a profile of its own that keeps nothing once the view
// is gone, runs no scripts, serves the page from a private scheme and lets only that page's own
// load navigate. Clicked links go to the workspace's allow-list, never into the view. The rules
// are mail_page.h's; this only wires them into Qt WebEngine.
#pragma once

#include <functional>
#include <optional>

#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QWebEngineView>

#include "ambervale/common/ports.h"

class QWebEngineProfile;

namespace ambervale::mail {

class PageSchemeHandler;
class PageRequestGuard;
class MessagePage;

class MailWebView : public QWebEngineView {
  Q_OBJECT
 public:
  explicit MailWebView(common::Workspace& workspace, QWidget* parent = nullptr);
  ~MailWebView() override;

  // Loads the page for html again only when html or remote changed since the last load.
  void showHtml(const QString& html, bool remote);
  // The key of the page last loaded; "" before the first.
  const QString& loaded() const { return loaded_; }
  // How many pages were loaded into this view.
  int loads() const { return loads_; }
  QWebEngineProfile* ownProfile() const { return profile_; }
  // Where a clicked mailto: link goes; none: to the workspace like any other.
  void setWriteTo(std::function<void(const QUrl&)> writeTo) { writeTo_ = std::move(writeTo); }

  // Why no web view may be made in this process (mail_page.h's webViewBlocked with this
  // process's user, environment and arguments); none when one may.
  static std::optional<QString> blocked();

 signals:
  // The engine's page process did not start or ended without being asked: the view shows nothing.
  void failed(const QString& why);

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  // A click on a link: handed over only as the message wrote it (mail_links.h).
  void hand(const QUrl& clicked);

  common::Workspace& workspace_;
  std::function<void(const QUrl&)> writeTo_;
  QStringList links_;  // the page's links as its HTML writes them
  QString loaded_;
  int loads_ = 0;
  QWebEngineProfile* profile_;
  PageSchemeHandler* handler_;
  PageRequestGuard* guard_;
  MessagePage* page_;
};

}  // namespace ambervale::mail
