/*
 * Builds the notices frame from self-contained widgets: a tinted banner, the browser sign-in
 * strip, the login offer and the activity log. The frame's refresh() runs on each change of the
 * worker model or the login item, takes a fresh FrameParts and passes each widget its text or
 * address before setting its visibility. The sign-in strip and the log leave their decisions to
 * WaitingStrip and LogFollow, and only apply the result to Qt widgets. The log also reports its
 * show and hide events to LogFollow, because following the newest line depends on being on screen.
 */
#include "ambervale/app/notices_frame_widgets.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QProgressBar>
#include <QScrollBar>
#include <QVBoxLayout>

#include "ambervale/app/texts.h"
#include "ambervale/common/format.h"
#include "ambervale/common/ports_widgets.h"

namespace ambervale::app {

namespace {

// Every notice: 14 at the leading and trailing edges, 8 above and below.
constexpr int kSide = 14, kEnds = 8;

// The alpha changes only this copy of the colour. Filling must be switched on, since a child
// widget otherwise lets its parent's background through.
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

// Installs the layout on w with the shared margins. A negative spacing, the default, keeps the
// style's own gap, while 0 is a real value and closes it.
QHBoxLayout* strip(QWidget* w, int spacing = -1) {
  auto* h = new QHBoxLayout(w);
  h->setContentsMargins(kSide, kEnds, kSide, kEnds);
  if (spacing >= 0) h->setSpacing(spacing);
  return h;
}

}  // namespace

Banner::Banner(const QString& symbol, const QColor& color, QWidget* parent) : QFrame(parent), text_(new QLabel) {
  setObjectName(QStringLiteral("Banner"));
  tint(this, color);
  auto* h = strip(this);
  auto* icon = new QLabel;
  icon->setPixmap(common::icon(symbol).pixmap(16, 16));
  text_->setWordWrap(true);
  text_->setTextFormat(Qt::PlainText);
  text_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  QPalette p = text_->palette();
  // A factor of 115 divides the colour's brightness by 1.15, so 255 becomes about 222. The text
  // stands out from the tint while keeping its hue.
  p.setColor(QPalette::WindowText, color.darker(115));
  text_->setPalette(p);
  h->addWidget(icon, 0, Qt::AlignTop);
  h->addWidget(text_, 1);
}

WaitingForGoogle::WaitingForGoogle(client::WorkerModelBase& model, common::Workspace& workspace, QWidget* parent)
    : QFrame(parent), model_(model), workspace_(workspace) {
  setObjectName(QStringLiteral("WaitingForGoogle"));
  tint(this, QColor(0, 122, 255));
  auto* h = strip(this, 10);
  auto* busy = new QProgressBar;
  busy->setRange(0, 0);
  busy->setMaximumWidth(48);
  busy->setMaximumHeight(10);
  busy->setTextVisible(false);
  h->addWidget(busy, 0, Qt::AlignVCenter);
  h->addWidget(new QLabel(QString::fromUtf8(kWaitingForGoogle)), 0, Qt::AlignVCenter);
  h->addStretch(1);
  openAgain_ = new QPushButton(QString::fromUtf8(kOpenAgain));
  connect(openAgain_, &QPushButton::clicked, this, [this] {
    // strip_ is read at the click, so the address is the one last given to setUrl(). The check
    // covers a strip with nothing to open.
    if (strip_.openAgain) workspace_.openUrl(*strip_.openAgain);
  });
  cancel_ = new QPushButton(QString::fromUtf8(kCancelSignIn));
  connect(cancel_, &QPushButton::clicked, this, [this] { WaitingStrip::cancel(model_); });
  h->addWidget(openAgain_);
  h->addWidget(cancel_);
  // Starts with no address, which hides Open Again until a usable one arrives. It has to follow
  // the creation of openAgain_.
  setUrl({});
}

// The button shows only when forUrl() yields a link: an https sign-in page does, an empty string
// or a file address does not. Cancel stays available either way.
void WaitingForGoogle::setUrl(const QString& url) {
  strip_ = WaitingStrip::forUrl(url);
  openAgain_->setVisible(strip_.openAgain.has_value());
}

// Both callbacks are moved into the click handlers and called without a check, so each must hold a
// function.
LoginNote::LoginNote(std::function<void()> turnOn, std::function<void()> dismiss, QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("LoginNote"));
  auto* h = strip(this);
  auto* q = new QLabel(QString::fromUtf8(kLoginQuestion));
  q->setWordWrap(true);
  h->addWidget(q, 1, Qt::AlignVCenter);
  auto* on = new QPushButton(QString::fromUtf8(text::kOpenAtLogin));
  connect(on, &QPushButton::clicked, this, [turnOn = std::move(turnOn)] { turnOn(); });
  auto* no = new QPushButton(QString::fromUtf8(kNotNow));
  connect(no, &QPushButton::clicked, this, [dismiss = std::move(dismiss)] { dismiss(); });
  h->addWidget(on);
  h->addWidget(no);
}

// Two pages share the space: a centred label for no lines and a text view for the rest. setLines()
// chooses between them.
ActivityLog::ActivityLog(QWidget* parent) : QStackedWidget(parent) {
  setObjectName(QStringLiteral("ActivityLog"));
  empty_ = new QLabel(QString::fromUtf8(kNoActivity));
  empty_->setAlignment(Qt::AlignCenter);
  QFont callout = empty_->font();
  // Scales the default font, so a 10 point font becomes 9.2 and a larger system font stays
  // proportionally larger.
  callout.setPointSizeF(callout.pointSizeF() * 0.92);
  empty_->setFont(callout);
  QPalette p = empty_->palette();
  QColor tertiary = p.color(QPalette::WindowText);
  tertiary.setAlphaF(0.3);
  p.setColor(QPalette::WindowText, tertiary);
  empty_->setPalette(p);
  rows_ = new QPlainTextEdit;
  rows_->setReadOnly(true);
  rows_->setFrameShape(QFrame::NoFrame);
  // Lines wrap at the viewport's width, and a bar that is always present keeps that width constant
  // as the log grows.
  rows_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // A long line (a folder, an error) wraps at the log's width rather than running past its edge.
  rows_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  rows_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  rows_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  rows_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  rows_->document()->setDocumentMargin(8);
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setPointSize(11);
  rows_->setFont(mono);
  QPalette rp = rows_->palette();
  QColor secondary = rp.color(QPalette::Text);
  secondary.setAlphaF(0.6);
  rp.setColor(QPalette::Text, secondary);
  rows_->setPalette(rp);
  addWidget(empty_);
  addWidget(rows_);
  setCurrentWidget(empty_);
}

// LogFollow compares the lines as received and decides both whether to rewrite and whether to
// scroll. On screen, a, b followed by a, b, c scrolls to the newest; b, c, d after that rewrites
// but keeps the position. Off screen nothing is followed.
void ActivityLog::setLines(const QStringList& lines) {
  const LogFollow::Step step = follow_.update(lines);
  // Leaving unchanged text alone also keeps the user's selection, which setPlainText() would
  // clear.
  if (!step.rewrite) return;
  setCurrentWidget(lines.isEmpty() ? static_cast<QWidget*>(empty_) : rows_);
  const int at = rows_->verticalScrollBar()->value();
  // Only the displayed text is localised: in German, 20,003 messages reads 20.003 messages, while
  // times and addresses stay as written.
  rows_->setPlainText(common::localCounts(lines.join(QLatin1Char('\n')), locale()));
  QScrollBar* bar = rows_->verticalScrollBar();
  // maximum() is read after the new text is in place, so it covers the added lines. An old
  // position beyond a shorter log is clamped by the scroll bar.
  bar->setValue(step.scrollToNewest ? bar->maximum() : at);
}

void ActivityLog::showEvent(QShowEvent* e) {
  QStackedWidget::showEvent(e);
  follow_.setOnScreen(true);
}

// Lines arriving while hidden are written without scrolling, so the view is still at the top when
// it is next shown.
void ActivityLog::hideEvent(QHideEvent* e) {
  QStackedWidget::hideEvent(e);
  follow_.setOnScreen(false);
  // Back on screen it starts at its top again.
  rows_->verticalScrollBar()->setValue(0);
}

NoticesFrame::NoticesFrame(MainRouting& routing, LoginItem& loginItem, common::Workspace& workspace, QWidget* parent)
    : QWidget(parent), routing_(routing), loginItem_(loginItem) {
  setObjectName(QStringLiteral("NoticesFrame"));
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);

  problem_ = new Banner(QString::fromLatin1(text::kProblemIcon), QColor(255, 149, 0));
  waiting_ = new WaitingForGoogle(routing_.model(), workspace);
  signInError_ = new Banner(QString::fromLatin1(text::kSignInErrorIcon), QColor(255, 59, 48));
  // The callbacks capture this frame, which becomes the note's parent through the layout, so the
  // note does not outlive it. Dismissing needs its own refresh(), as routing_ is not among the
  // signals connected below.
  loginNote_ = new LoginNote([this] { loginItem_.set(true); },
                             [this] {
                               routing_.dismissLoginNote();
                               refresh();
                             });
  // The position in this list is the index of the strip's divider in rules_, and refresh() relies
  // on the same order.
  for (QWidget* w : {static_cast<QWidget*>(problem_), static_cast<QWidget*>(waiting_),
                     static_cast<QWidget*>(signInError_), static_cast<QWidget*>(loginNote_)}) {
    v->addWidget(w);
    rules_ << rule();
    v->addWidget(rules_.back());
  }
  contentBox_ = new QVBoxLayout;
  contentBox_->setContentsMargins(0, 0, 0, 0);
  v->addLayout(contentBox_, 1);
  v->addWidget(rule());
  log_ = new ActivityLog;
  log_->setFixedHeight(120);
  v->addWidget(log_);

  connect(&routing_.model(), &client::WorkerModelBase::changed, this, &NoticesFrame::refresh);
  connect(&loginItem_, &LoginItem::changed, this, &NoticesFrame::refresh);
  // The first refresh sets what is visible at the start, and needs all widgets and dividers to
  // exist.
  refresh();
}

void NoticesFrame::setContent(QWidget* content) {
  // The same widget again is left in place, since the delete below would destroy it.
  if (content_ == content) return;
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
  signInError_->setText(QString::fromUtf8(text::kNotSignedIn) + parts_.signInError.value_or(QString()));
  // No waiting sign-in becomes an empty address, which also clears the link kept from an earlier
  // one.
  waiting_->setUrl(parts_.waitingUrl.value_or(QString()));
  QWidget* notices[] = {problem_, waiting_, signInError_, loginNote_};
  for (int i = 0; i < 4; ++i) {
    notices[i]->setVisible(shown[i]);
    rules_[i]->setVisible(shown[i]);
  }
  log_->setLines(routing_.activity());
}

}  // namespace ambervale::app
