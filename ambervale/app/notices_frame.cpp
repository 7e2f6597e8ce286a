/*
 * Builds the frame around the main content and keeps its notices in step with the worker. The
 * constructor lays out four notice strips, each with a divider below it, then a slot for the
 * content and a read-only log. Changes in the worker model or the login item run refresh(), which
 * asks frameParts() what applies, stores the answer in parts_ and fills, shows and hides the
 * strips from it. The order of the strips is fixed in both the constructor and refresh(), and the
 * two must agree.
 */
#include "ambervale/app/notices_frame.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QProgressBar>
#include <QScrollBar>
#include <QVBoxLayout>

#include "ambervale/api/account_requests.h"
#include "ambervale/app/texts.h"
#include "ambervale/common/links.h"
#include "ambervale/common/ports_widgets.h"

namespace ambervale::app {

namespace {

constexpr const char* kWaiting = "Waiting for you to sign in to Google in your browser…";
constexpr const char* kOpenAgain = "Open Again";
constexpr const char* kCancel = "Cancel";
constexpr const char* kLoginQuestion = "ambervale syncs only while it is running. Open it when you log in?";
constexpr const char* kNotNow = "Not Now";
constexpr const char* kNoActivity = "Activity will appear here";

// Takes the colour by value, so setting the alpha leaves the caller's colour as it was. Without
// autoFillBackground a child frame does not paint its Window colour, and the tint would not show.
void tint(QFrame* f, QColor c) {
  c.setAlphaF(0.08);
  f->setAutoFillBackground(true);
  QPalette p = f->palette();
  p.setColor(QPalette::Window, c);
  f->setPalette(p);
}

QFrame* rule() {
  auto* r = new QFrame;
  r->setFrameShape(QFrame::HLine);
  r->setFrameShadow(QFrame::Sunken);
  return r;
}

}  // namespace

Banner::Banner(const QString& symbol, const QColor& color, QWidget* parent) : QFrame(parent), text_(new QLabel) {
  setObjectName(QStringLiteral("Banner"));
  tint(this, color);
  auto* h = new QHBoxLayout(this);
  h->setContentsMargins(12, 8, 12, 8);
  auto* icon = new QLabel;
  icon->setPixmap(common::icon(symbol).pixmap(16, 16));
  text_->setWordWrap(true);
  // The text can come from the worker, so it is shown literally; Qt would otherwise guess whether
  // it is rich text.
  text_->setTextFormat(Qt::PlainText);
  text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  h->addWidget(icon, 0, Qt::AlignTop);
  h->addWidget(text_, 1);
}

NoticesFrame::NoticesFrame(MainRouting& routing, LoginItem& loginItem, common::Workspace& workspace, QWidget* parent)
    : QWidget(parent), routing_(routing), loginItem_(loginItem), workspace_(workspace) {
  setObjectName(QStringLiteral("NoticesFrame"));
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);

  problem_ = new Banner(QString::fromLatin1(text::kProblemIcon), QColor(255, 149, 0));
  waiting_ = new QFrame;
  tint(waiting_, QColor(0, 122, 255));
  {
    auto* h = new QHBoxLayout(waiting_);
    h->setContentsMargins(12, 8, 12, 8);
    auto* busy = new QProgressBar;
    // A minimum and maximum both 0 make Qt draw a moving busy bar instead of a percentage.
    busy->setRange(0, 0);
    busy->setMaximumWidth(60);
    busy->setMaximumHeight(10);
    busy->setTextVisible(false);
    h->addWidget(busy);
    h->addWidget(new QLabel(QString::fromUtf8(kWaiting)), 1);
    openAgain_ = new QPushButton(QString::fromUtf8(kOpenAgain));
    connect(openAgain_, &QPushButton::clicked, this, [this] {
      // The address is read from parts_ at the click, so it is the one from the latest refresh.
      // The same test decides in refresh() whether the button is visible.
      if (auto url = common::openableLink(parts_.waitingUrl.value_or(QString()), {"https", "http"})) {
        workspace_.openUrl(*url);
      }
    });
    auto* cancel = new QPushButton(QString::fromUtf8(kCancel));
    connect(cancel, &QPushButton::clicked, this, [this] { routing_.model().fire(api::CancelSignIn{}, true); });
    h->addWidget(openAgain_);
    h->addWidget(cancel);
  }
  signInError_ = new Banner(QString::fromLatin1(text::kSignInErrorIcon), QColor(255, 59, 48));
  loginNote_ = new QFrame;
  {
    auto* h = new QHBoxLayout(loginNote_);
    h->setContentsMargins(12, 8, 12, 8);
    auto* q = new QLabel(QString::fromUtf8(kLoginQuestion));
    q->setWordWrap(true);
    h->addWidget(q, 1);
    auto* on = new QPushButton(QString::fromUtf8(text::kOpenAtLogin));
    connect(on, &QPushButton::clicked, this, [this] { loginItem_.set(true); });
    auto* no = new QPushButton(QString::fromUtf8(kNotNow));
    connect(no, &QPushButton::clicked, this, [this] {
      // The signals connected below come from the model and the login item, not from routing_, so
      // refresh() is called here to take the strip away.
      routing_.dismissLoginNote();
      refresh();
    });
    h->addWidget(on);
    h->addWidget(no);
  }
  // rules_ fills in the order of the strips: index 0 belongs to problem_, index 3 to loginNote_.
  // refresh() pairs them by that index.
  for (QWidget* w : {static_cast<QWidget*>(problem_), static_cast<QWidget*>(waiting_),
                     static_cast<QWidget*>(signInError_), static_cast<QWidget*>(loginNote_)}) {
    v->addWidget(w);
    rules_ << rule();
    v->addWidget(rules_.back());
  }
  contentBox_ = new QVBoxLayout;
  contentBox_->setContentsMargins(0, 0, 0, 0);
  v->addLayout(contentBox_, 1);
  // This divider stays out of rules_, so it remains visible whatever notices are shown.
  v->addWidget(rule());
  log_ = new QPlainTextEdit;
  log_->setObjectName(QStringLiteral("ActivityLog"));
  log_->setReadOnly(true);
  log_->setFixedHeight(120);
  log_->setFrameShape(QFrame::NoFrame);
  log_->setPlaceholderText(QString::fromUtf8(kNoActivity));
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setPointSize(11);
  log_->setFont(mono);
  v->addWidget(log_);

  connect(&routing_.model(), &client::WorkerModelBase::changed, this, &NoticesFrame::refresh);
  connect(&loginItem_, &LoginItem::changed, this, &NoticesFrame::refresh);
  // Must come last: refresh() touches every strip, the dividers and the log.
  refresh();
}

void NoticesFrame::setContent(QWidget* content) {
  // Without this return, passing the current widget again would delete it and then add the dead
  // pointer to the layout.
  if (content_ == content) return;
  // Deleting a widget also removes it from its layout and its parent. Passing null therefore just
  // empties the middle.
  delete content_;
  content_ = content;
  if (content_) {
    contentBox_->addWidget(content_);
    content_->show();  // a child added to a shown frame stays hidden otherwise
  }
}

void NoticesFrame::refresh() {
  const auto& s = routing_.model().state();
  parts_ = frameParts(routing_.model().problem(), s, loginItem_.enabled(), routing_.loginNoteDismissed());
  const bool shown[] = {parts_.problem.has_value(), parts_.waitingUrl.has_value(), parts_.signInError.has_value(),
                        parts_.loginNote};
  problem_->setText(parts_.problem.value_or(QString()));
  // The prefix is set even when there is no error; the strip is hidden then, so it is not seen.
  signInError_->setText(QString::fromUtf8(text::kNotSignedIn) + parts_.signInError.value_or(QString()));
  openAgain_->setVisible(common::openableLink(parts_.waitingUrl.value_or(QString()), {"https", "http"}).has_value());
  QWidget* notices[] = {problem_, waiting_, signInError_, loginNote_};
  for (int i = 0; i < 4; ++i) {
    notices[i]->setVisible(shown[i]);
    rules_[i]->setVisible(shown[i]);
  }
  // The log: written only when its lines change, scrolled to the newest only when their count does.
  const QStringList lines = s && s->log ? *s->log : QStringList();
  if (lines != logLines_) {
    // Must be worked out before logLines_ is replaced. Going from a, b to a, b, c changes the
    // count from 2 to 3 and scrolls to the end; going on to b, c, d keeps it at 3, so the old
    // position is put back. A shrinking log counts as a change too.
    const bool more = lines.size() != logLines_.size();
    // Read before setPlainText(), which replaces the document and loses the scroll position.
    const int at = log_->verticalScrollBar()->value();
    log_->setPlainText(lines.join(QLatin1Char('\n')));
    if (more) {
      log_->verticalScrollBar()->setValue(log_->verticalScrollBar()->maximum());
    } else {
      log_->verticalScrollBar()->setValue(at);
    }
    logLines_ = lines;
  }
}

}  // namespace ambervale::app
