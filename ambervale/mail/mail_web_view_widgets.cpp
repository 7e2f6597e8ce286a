#include "ambervale/mail/mail_web_view_widgets.h"

#include <unistd.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>

#include "ambervale/common/menus_widgets.h"
#include "ambervale/mail/mail_links.h"
#include "ambervale/mail/mail_page.h"

namespace ambervale::mail {

namespace {

// WebEngine takes custom schemes only before it starts; a static initializer runs before main.
const bool schemeRegistered = [] {
  QWebEngineUrlScheme scheme(kPageScheme);
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
  // No flags: a local scheme could not show pictures from the web even once they are allowed, and
  // a secure one would have the engine rewrite http pictures to https. Only this view's own
  // profile serves it, and nothing else ever loads there.
  scheme.setFlags({});
  QWebEngineUrlScheme::registerScheme(scheme);
  return true;
}();

Navigation kindOf(QWebEnginePage::NavigationType t) {
  switch (t) {
    case QWebEnginePage::NavigationTypeLinkClicked: return Navigation::linkClicked;
    case QWebEnginePage::NavigationTypeTyped: return Navigation::typed;
    case QWebEnginePage::NavigationTypeFormSubmitted: return Navigation::formSubmitted;
    case QWebEnginePage::NavigationTypeBackForward: return Navigation::backForward;
    case QWebEnginePage::NavigationTypeReload: return Navigation::reload;
    case QWebEnginePage::NavigationTypeRedirect: return Navigation::redirect;
    case QWebEnginePage::NavigationTypeOther: return Navigation::other;
  }
  return Navigation::other;
}

}  // namespace

// Serves the one page this view shows; any other address of the scheme is not found.
class PageSchemeHandler : public QWebEngineUrlSchemeHandler {
 public:
  using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
  void set(QUrl url, QByteArray page) {
    url_ = std::move(url);
    page_ = std::move(page);
  }
  void requestStarted(QWebEngineUrlRequestJob* job) override {
    if (job->requestUrl() != url_) return job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    auto* body = new QBuffer(job);
    body->setData(page_);
    job->reply("text/html;charset=utf-8", body);
  }

 private:
  QUrl url_;
  QByteArray page_;
};

// A second line behind the page's policy: nothing leaves for the web but pictures, and those only
// once they are allowed.
class PageRequestGuard : public QWebEngineUrlRequestInterceptor {
 public:
  using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
  void setRemote(bool on) { remote_ = on; }
  void interceptRequest(QWebEngineUrlRequestInfo& info) override {
    const bool picture = info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeImage;
    if (!requestAllowed(info.requestUrl(), remote_, picture)) info.block(true);
  }

 private:
  std::atomic<bool> remote_ = false;  // read on WebEngine's IO thread
};

// A page a link with a target would open in: it hands the address on and is gone.
class LinkCatcher : public QWebEnginePage {
 public:
  LinkCatcher(QWebEngineProfile* profile, std::function<void(const QUrl&)> hand, QObject* parent)
      : QWebEnginePage(profile, parent), hand_(std::move(hand)) {}

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool) override {
    if (!done_ && type == NavigationTypeLinkClicked && !url.isEmpty()) hand_(url);
    done_ = true;
    deleteLater();
    return false;
  }

 private:
  std::function<void(const QUrl&)> hand_;
  bool done_ = false;
};

class MessagePage : public QWebEnginePage {
 public:
  MessagePage(QWebEngineProfile* profile, std::function<void(const QUrl&)> hand, QObject* parent)
      : QWebEnginePage(profile, parent), hand_(std::move(hand)) {}
  // The one navigation to allow next: this page's own load.
  void expect(QUrl url) { expected_ = std::move(url); }

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override {
    NavigationVerdict v = decide(kindOf(type), url, isMainFrame, expected_);
    if (v.allow) expected_.reset();
    if (v.open) hand_(*v.open);
    return v.allow;
  }
  QWebEnginePage* createWindow(WebWindowType) override {
    return new LinkCatcher(profile(), hand_, this);
  }

 private:
  std::function<void(const QUrl&)> hand_;
  std::optional<QUrl> expected_;
};

MailWebView::MailWebView(common::Workspace& workspace, QWidget* parent)
    : QWebEngineView(parent), workspace_(workspace) {
  (void)schemeRegistered;
  // No storage name: off the record, so cookies, caches and storage end with this view.
  profile_ = new QWebEngineProfile(this);
  profile_->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
  profile_->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
  profile_->setSpellCheckEnabled(false);
  handler_ = new PageSchemeHandler(this);
  profile_->installUrlSchemeHandler(kPageScheme, handler_);
  guard_ = new PageRequestGuard(this);
  profile_->setUrlRequestInterceptor(guard_);

  auto* s = profile_->settings();
  for (auto off : {QWebEngineSettings::JavascriptEnabled, QWebEngineSettings::JavascriptCanOpenWindows,
                   QWebEngineSettings::JavascriptCanAccessClipboard, QWebEngineSettings::JavascriptCanPaste,
                   QWebEngineSettings::LocalStorageEnabled, QWebEngineSettings::PluginsEnabled,
                   QWebEngineSettings::LocalContentCanAccessRemoteUrls,
                   QWebEngineSettings::LocalContentCanAccessFileUrls, QWebEngineSettings::AutoLoadIconsForPage,
                   QWebEngineSettings::DnsPrefetchEnabled, QWebEngineSettings::WebGLEnabled,
                   QWebEngineSettings::Accelerated2dCanvasEnabled, QWebEngineSettings::PdfViewerEnabled,
                   QWebEngineSettings::NavigateOnDropEnabled, QWebEngineSettings::ScreenCaptureEnabled,
                   QWebEngineSettings::HyperlinkAuditingEnabled, QWebEngineSettings::FullScreenSupportEnabled,
                   QWebEngineSettings::FocusOnNavigationEnabled, QWebEngineSettings::ErrorPageEnabled,
                   QWebEngineSettings::AllowRunningInsecureContent,
                   QWebEngineSettings::AllowGeolocationOnInsecureOrigins}) {
    s->setAttribute(off, false);
  }
  // A clicked mailto: (a scheme the engine has no handler of its own for) reaches the page's
  // navigation check like any link, which never lets the engine follow it or hand it to the
  // desktop itself; without a click, none is even asked about.
  s->setUnknownUrlSchemePolicy(QWebEngineSettings::AllowUnknownUrlSchemesFromUserInteraction);

  page_ = new MessagePage(profile_, [this](const QUrl& url) { hand(url); }, this);
  setPage(page_);
  // The page's own widget comes with its first load; Tab is watched on it from then on.
  connect(this, &QWebEngineView::loadFinished, this, [this] {
    if (QWidget* inner = focusProxy()) inner->installEventFilter(this);
  });
  connect(page_, &QWebEnginePage::renderProcessTerminated, this,
          [this](QWebEnginePage::RenderProcessTerminationStatus status, int) {
            if (status != QWebEnginePage::NormalTerminationStatus) emit failed(QString::fromUtf8(kPlainAfterFailure));
          });
}

std::optional<QString> MailWebView::blocked() {
  return webViewBlocked(::geteuid() == 0, qEnvironmentVariable("QTWEBENGINE_DISABLE_SANDBOX"),
                        qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS"), QCoreApplication::arguments());
}

MailWebView::~MailWebView() {
  // The page goes before its profile.
  setPage(nullptr);
  delete page_;
  page_ = nullptr;
}

bool MailWebView::eventFilter(QObject* watched, QEvent* e) {
  // The message is one stop for Tab: the key goes on through the window's order at once, rather
  // than into the page, whose engine hands the focus back through the widgets' own chain (and
  // turns Shift+Tab into Tab).
  if (watched == focusProxy() && e->type() == QEvent::KeyPress) {
    const auto* k = static_cast<QKeyEvent*>(e);
    const bool back = k->key() == Qt::Key_Backtab || (k->key() == Qt::Key_Tab && (k->modifiers() & Qt::ShiftModifier));
    if ((k->key() == Qt::Key_Tab || back) && !(k->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
      QWidget::focusNextPrevChild(!back);
      return true;
    }
  }
  return QWebEngineView::eventFilter(watched, e);
}

void MailWebView::showHtml(const QString& html, bool remote) {
  if (QWidget* inner = focusProxy()) inner->installEventFilter(this);
  const QString key = pageKey(html, remote);
  if (key == loaded_) return;
  loaded_ = key;
  ++loads_;
  const QUrl url = pageUrl(key);
  guard_->setRemote(remote);
  handler_->set(url, pageFor(html, remote).toUtf8());
  links_ = writtenLinks(html);
  page_->expect(url);
  page_->load(url);
}

void MailWebView::hand(const QUrl& clicked) {
  const auto link = linkToHand(clicked, links_);
  if (!link) return;
  if (writeTo_ && mailtoFields(*link)) return writeTo_(*link);
  workspace_.openUrl(*link);
}

void MailWebView::contextMenuEvent(QContextMenuEvent* event) {
  // Copy and Select All only: no "open in new window", "save page" or "view source".
  auto* menu = new QMenu(this);
  menu->addAction(page_->action(QWebEnginePage::Copy));
  menu->addAction(page_->action(QWebEnginePage::SelectAll));
  common::popUp(menu, event->globalPos());
}

}  // namespace ambervale::mail
