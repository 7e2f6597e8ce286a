#include "ambervale/mail/message_viewer_widgets.h"

#include <cmath>
#include <tuple>

#include <QDialog>
#include <QDialogButtonBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStringListModel>
#include <QTextCursor>
#include <QTimer>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QStackedLayout>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QToolButton>

#include "ambervale/common/fitted_text_widgets.h"
#include "ambervale/common/format.h"
#include "ambervale/common/menu_text.h"
#include "ambervale/common/menus_widgets.h"
#include "ambervale/common/ports_widgets.h"
#include "ambervale/mail/action_bar_widgets.h"
#include "ambervale/mail/compose.h"
#include "ambervale/mail/mail_web_view_widgets.h"

namespace ambervale::mail {
namespace {

const QColor kOrange(0xd9, 0x6c, 0x00);

QFrame* divider() {
  auto* line = new QFrame;
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  line->setStyleSheet(QStringLiteral("color: palette(mid);"));
  return line;
}

QLabel* label(const QString& text, QWidget* parent = nullptr) {
  auto* l = new QLabel(text, parent);
  l->setTextFormat(Qt::PlainText);
  return l;
}

void tone(QLabel* l, QColor color) {
  QPalette p = l->palette();
  p.setColor(QPalette::WindowText, color);
  l->setPalette(p);
}

QColor secondary(const QWidget* w) { return w->palette().color(QPalette::PlaceholderText); }

void scaleFont(QWidget* w, double factor, int weight = -1) {
  QFont f = w->font();
  f.setPointSizeF(f.pointSizeF() * factor);
  if (weight >= 0) f.setWeight(static_cast<QFont::Weight>(weight));
  w->setFont(f);
}

// The message's text; for a message of HTML alone, the text of its HTML.
QString textOf(const api::MessageView& m) {
  if (!m.text.isEmpty() || m.html.isEmpty()) return m.text;
  return QTextDocumentFragment::fromHtml(m.html).toPlainText();
}

// The plain body: a read-only text view, which lays out only the lines it shows, so a body of
// megabytes opens at once. Its text stands at most 720 px wide, padded as the page is.
class PlainBody : public QPlainTextEdit {
 public:
  explicit PlainBody(const QString& text) {
    setObjectName(QStringLiteral("PlainPane"));
    setReadOnly(true);
    setFrameShape(QFrame::NoFrame);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // The body is one stop for Tab; its keys scroll it.
    setTabChangesFocus(true);
    setFocusPolicy(Qt::StrongFocus);
    setUndoRedoEnabled(false);
    // The margins around the text are the page's too.
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
    setPlainText(plainBody(text));
    placeMargins();
  }

  // More of the text, added at its end a piece at a time between events, so the window answers
  // while megabytes come in.
  void append(const QString& more) {
    pending_ += plainBody(more);
    if (!feeding_) feed();
  }

 protected:
  void resizeEvent(QResizeEvent* e) override {
    placeMargins();
    QPlainTextEdit::resizeEvent(e);
  }

 private:
  static constexpr int kSide = 28, kEnd = 20, kWidest = 720;
  static constexpr qsizetype kPiece = 64 * 1024;
  QString pending_;
  qsizetype taken_ = 0;  // of pending_, added already
  bool feeding_ = false;
  void feed() {
    feeding_ = taken_ < pending_.size();
    if (!feeding_) {
      pending_.clear();
      taken_ = 0;
      return;
    }
    qsizetype n = std::min(kPiece, pending_.size() - taken_);
    // A piece ends at a line's end where it can, a pair of surrogates never parted.
    if (taken_ + n < pending_.size()) {
      const qsizetype lf = pending_.lastIndexOf(QLatin1Char('\n'), taken_ + n - 1);
      if (lf >= taken_ + n / 2) n = lf + 1 - taken_;
      else if (pending_[taken_ + n - 1].isHighSurrogate()) --n;
    }
    QTextCursor end(document());
    end.movePosition(QTextCursor::End);
    end.insertText(pending_.mid(taken_, n));
    taken_ += n;
    QTimer::singleShot(0, this, [this] { feed(); });
  }
  void placeMargins() {
    const int bar = verticalScrollBar()->isVisible() ? verticalScrollBar()->width() : 0;
    const int right = std::max(kSide, width() - bar - kSide - kWidest);
    if (viewportMargins() != QMargins(kSide, kEnd, right, kEnd)) setViewportMargins(kSide, kEnd, right, kEnd);
  }
};

// The message as plain text, under the line that says why when its HTML could not be shown.
QWidget* plainPane(const QString& body, const QString& why) {
  auto* text = new PlainBody(body);
  if (why.isEmpty()) return text;
  auto* pane = new QWidget;
  auto* p = new QVBoxLayout(pane);
  p->setContentsMargins(0, 0, 0, 0);
  p->setSpacing(0);
  auto* reason = label(why);
  reason->setObjectName(QStringLiteral("PlainTextReason"));
  reason->setWordWrap(true);
  reason->setContentsMargins(28, 20, 28, 0);
  tone(reason, secondary(reason));
  p->addWidget(reason);
  p->addWidget(text, 1);
  return pane;
}

// A flat button in the header that opens the whole of what it stands for.
QToolButton* linkButton(const QString& text) {
  auto* b = new QToolButton;
  b->setText(text);
  b->setAutoRaise(true);
  b->setCursor(Qt::PointingHandCursor);
  QPalette p = b->palette();
  p.setColor(QPalette::ButtonText, p.color(QPalette::Link));
  b->setPalette(p);
  b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  return b;
}

// A window of its own over the viewer holding view, with a Close button.
void showAside(QWidget* parent, const char* name, const QString& title, QWidget* view, QSize size) {
  auto* d = new QDialog(parent);
  d->setObjectName(QString::fromLatin1(name));
  d->setAttribute(Qt::WA_DeleteOnClose);
  d->setWindowTitle(title);
  auto* v = new QVBoxLayout(d);
  v->addWidget(view, 1);
  auto* close = new QDialogButtonBox(QDialogButtonBox::Close);
  QObject::connect(close, &QDialogButtonBox::rejected, d, &QDialog::close);
  v->addWidget(close);
  d->resize(size);
  d->show();
}

// The whole of a long subject or sender, in a view that lays it out lazily.
void showWhole(QWidget* parent, const QString& title, const QString& text) {
  auto* view = new QPlainTextEdit;
  view->setObjectName(QStringLiteral("WholeTextView"));
  view->setReadOnly(true);
  view->setPlainText(plainBody(text));
  showAside(parent, "WholeText", title, view, {640, 420});
}

// Every recipient of a list, one a row, in a list that draws only the rows it shows.
void showRecipients(QWidget* parent, const QString& title, const QStringList& all) {
  auto* list = new QListView;
  list->setObjectName(QStringLiteral("RecipientList"));
  list->setUniformItemSizes(true);
  list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list->setModel(new QStringListModel(all, list));
  showAside(parent, "Recipients", title, list, {520, 480});
}

// The attachments under the message, left to right in rows as wide as the pane: a button whose
// name is wider than a row gets a row of its own with its name elided in the middle (the tooltip
// and the accessible name keep it whole), so none runs past the window's edge.
class AttachmentStrip : public QWidget {
 public:
  void add(QToolButton* b) {
    b->setParent(this);
    b->setProperty("fullText", b->text());
    buttons_.push_back(b);
  }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int w) const override { return placed(w, false); }
  QSize sizeHint() const override { return {width(), placed(std::max(width(), 1), false)}; }
  QSize minimumSizeHint() const override { return {1, 0}; }

 protected:
  void resizeEvent(QResizeEvent* e) override {
    QWidget::resizeEvent(e);
    // The rows this width takes are the least height the pane must give the strip.
    const int h = placed(width(), true);
    if (minimumHeight() != h) setMinimumHeight(h);
  }

 private:
  static constexpr int kSide = 20, kEnd = 12, kGap = 8;
  // The height the buttons take at width w; with place, also puts them there.
  int placed(int w, bool place) const {
    if (buttons_.empty()) return 0;
    const int room = std::max(1, w - 2 * kSide);
    std::vector<int> widths;
    int tall = 0;
    for (QToolButton* b : buttons_) {
      if (place) b->setText(b->property("fullText").toString());
      QToolButton probe;
      probe.setToolButtonStyle(b->toolButtonStyle());
      probe.setIcon(b->icon());
      probe.setFont(b->font());
      probe.setText(b->property("fullText").toString());
      widths.push_back(probe.sizeHint().width());
      tall = std::max(tall, probe.sizeHint().height());
    }
    const auto places = placeChips(room, widths, kGap);
    int rows = 0;
    for (size_t i = 0; i < buttons_.size(); ++i) {
      const ChipPlace& p = places[i];
      rows = std::max(rows, p.row + 1);
      if (!place) continue;
      QToolButton* b = buttons_[i];
      if (p.width < widths[i]) {
        const QString full = b->property("fullText").toString();
        const int textRoom = std::max(0, b->fontMetrics().horizontalAdvance(full) - (widths[i] - p.width));
        b->setText(b->fontMetrics().elidedText(full, Qt::ElideMiddle, textRoom));
      }
      b->setGeometry(kSide + p.x, kEnd + p.row * (tall + kGap), p.width, tall);
    }
    return 2 * kEnd + rows * tall + std::max(0, rows - 1) * kGap;
  }
  std::vector<QToolButton*> buttons_;
};

}  // namespace

MessageViewer::MessageViewer(MessageViewerModel::Model& zumbrel, MessageRow row, api::Mailbox mailbox,
                             Perform perform, bool marksRead, FoldersOf folders, ViewerPorts ports, QWidget* parent)
    : QWidget(parent),
      model_(zumbrel, row, marksRead, perform, ports),
      mailbox_(std::move(mailbox)),
      perform_(std::move(perform)),
      folders_(std::move(folders)),
      workspace_(*ports.workspace) {
  stack_ = new QStackedLayout(this);
  auto* waiting = new QWidget;
  auto* w = new QVBoxLayout(waiting);
  auto* spinner = new QProgressBar;
  spinner->setRange(0, 0);
  spinner->setTextVisible(false);
  spinner->setMaximumWidth(120);
  w->addStretch();
  w->addWidget(spinner, 0, Qt::AlignCenter);
  w->addStretch();
  stack_->addWidget(waiting);

  auto* failed = new QWidget;
  auto* f = new QVBoxLayout(failed);
  problem_ = label(QString());
  problem_->setWordWrap(true);
  tone(problem_, kOrange);
  f->setContentsMargins(16, 16, 16, 16);
  f->addWidget(problem_);
  f->addStretch();
  stack_->addWidget(failed);

  connect(&model_, &MessageViewerModel::changed, this, &MessageViewer::refresh);
  connect(&model_, &MessageViewerModel::textCame, this, [this](const QString& more) {
    if (!content_) return;
    if (auto* body = content_->findChild<PlainBody*>(QStringLiteral("PlainPane"))) body->append(more);
  });
  model_.start();
  refresh();
}

MessageViewer::~MessageViewer() = default;

void MessageViewer::setRow(MessageRow row) { model_.setRow(std::move(row)); }

void MessageViewer::foldersChanged() {
  if (bar_) showBar();
}

void MessageViewer::showBar() {
  bar_->show({model_.row()}, mailbox_.actions, folders_, perform_);
  placeActionBar();
  orderTabs();
}

// Tab goes in screen order: the action bar at the top, the answers, "Load Pictures", the body,
// then the attachments below it.
void MessageViewer::orderTabs() {
  if (!built_) return;
  std::vector<QWidget*> stops;
  for (auto* b : bar_->findChildren<QToolButton*>(QString(), Qt::FindDirectChildrenOnly)) stops.push_back(b);
  for (const auto& [kind, b] : answerButtons_) stops.push_back(b);
  if (load_) stops.push_back(load_);
  // The page's own widget is where the focus goes in a web view.
  if (web_) stops.push_back(web_->focusProxy() ? web_->focusProxy() : web_);
  else if (auto* plain = content_->findChild<QPlainTextEdit*>(QStringLiteral("PlainPane"))) stops.push_back(plain);
  if (pager_ && pager_->isVisibleTo(this)) {
    stops.push_back(previous_);
    stops.push_back(next_);
  }
  for (auto* b : attachmentButtons_) stops.push_back(b);
  for (size_t i = 1; i < stops.size(); ++i) QWidget::setTabOrder(stops[i - 1], stops[i]);
}

QToolButton* MessageViewer::answerButton(const QString& kind) const {
  for (const auto& [k, b] : answerButtons_) {
    if (k == kind) return b;
  }
  return nullptr;
}

std::vector<QToolButton*> MessageViewer::attachmentButtons() const { return attachmentButtons_; }

QBoxLayout* MessageViewer::withWhole(QWidget* text, const char* what, QToolButton** button, const char* field,
                                     std::function<QString()> whole) {
  // A text cut after its start has its whole a click away, under it.
  auto* column = new QVBoxLayout;
  column->setSpacing(0);
  column->addWidget(text);
  const QString title = QString::fromLatin1(what);
  *button = linkButton(QStringLiteral("Show Whole ") + title);
  (*button)->setObjectName(QStringLiteral("Whole") + title);
  // A mail of megabytes came with the start alone: the whole is fetched first.
  connect(*button, &QToolButton::clicked, this, [this, title, field, whole] {
    model_.whole(QString::fromLatin1(field), [this, title, whole] { showWhole(this, title, whole()); });
  });
  column->addWidget(*button, 0, Qt::AlignLeft);
  return column;
}

void MessageViewer::showsText() {
  // The text of a mail of megabytes comes on after its start.
  model_.wantText();
}

void MessageViewer::build() {
  const api::MessageView& m = *model_.message();
  content_ = new QWidget;
  auto* v = new QVBoxLayout(content_);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);

  auto* header = new QWidget;
  header_ = header;
  auto* h = new QVBoxLayout(header);
  h->setContentsMargins(24, 16, 24, 16);
  h->setSpacing(6);
  {
    subjectLine_ = new QBoxLayout(QBoxLayout::LeftToRight);
    subject_ = new common::FittedText(kSubjectFit);
    scaleFont(subject_, 1.4, QFont::DemiBold);
    bar_ = new ActionBar;
    subjectLine_->addLayout(withWhole(subject_, "Subject", &wholeSubject_, "subject", [this] { return model_.wholeSubject(); }), 1);
    subjectLine_->addWidget(bar_, 0, Qt::AlignTop);
    h->addLayout(subjectLine_);
  }
  {
    // The sender wraps beside the date, which keeps its width on the first line.
    auto* line = new QHBoxLayout;
    from_ = new common::FittedText(kSenderFit);
    scaleFont(from_, 1.0, QFont::Medium);
    date_ = label(QString());
    tone(date_, secondary(this));
    line->addLayout(withWhole(from_, "Sender", &wholeSender_, "from", [this] { return model_.wholeSender(); }), 1);
    line->addWidget(date_, 0, Qt::AlignTop);
    h->addLayout(line);
  }
  for (auto [l, others, field] : {std::tuple{&to_, &toOthers_, "to"}, std::tuple{&cc_, &ccOthers_, "cc"}}) {
    // The first recipients, and "and 99,990 others" beside them, which lists every one.
    auto* line = new QHBoxLayout;
    line->setSpacing(4);
    *l = new common::FittedText(kRecipientsFit);
    scaleFont(*l, 0.92);
    (*l)->setColor(secondary(this));
    *others = linkButton(QString());
    (*others)->setObjectName(QString::fromLatin1(field) + QStringLiteral("Others"));
    scaleFont(*others, 0.92);
    const QString which = QString::fromLatin1(field);
    connect(*others, &QToolButton::clicked, this, [this, which] {
      model_.whole(which, [this, which] {
        const QStringList all = model_.recipients(which);
        const QString title = (which == QLatin1String("cc") ? QStringLiteral("Cc: ") : QStringLiteral("To: ")) +
                              common::count(all.size()) +
                              (all.size() == 1 ? QStringLiteral(" recipient") : QStringLiteral(" recipients"));
        showRecipients(this, title, all);
      });
    });
    line->addWidget(*l, 1);
    line->addWidget(*others, 0, Qt::AlignTop);
    h->addLayout(line);
  }
  {
    deleted_ = new QWidget;
    auto* d = new QHBoxLayout(deleted_);
    d->setContentsMargins(0, 0, 0, 0);
    d->setSpacing(4);
    auto* icon = new QLabel;
    icon->setPixmap(common::icon(QStringLiteral("trash")).pixmap(12, 12));
    auto* text = label(QStringLiteral("Deleted in Gmail - kept in the archive"));
    scaleFont(text, 0.85);
    tone(text, kOrange);
    d->addWidget(icon);
    d->addWidget(text);
    d->addStretch();
    h->addWidget(deleted_);
  }
  {
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 4, 0, 0);
    buttons->setSpacing(6);
    struct B {
      const char* title;
      const char* symbol;
      QKeySequence keys;
      const char* kind;
    };
    for (const B& b : {B{"Reply", "arrowshape.turn.up.left", QKeySequence(Qt::CTRL | Qt::Key_R), "reply"},
                       B{"Reply All", "arrowshape.turn.up.left.2", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R),
                         "replyAll"},
                       B{"Forward", "arrowshape.turn.up.right", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F),
                         "forward"}}) {
      auto* button = new QToolButton;
      button->setText(QString::fromUtf8(b.title));
      button->setIcon(common::icon(QString::fromLatin1(b.symbol)));
      button->setIconSize(QSize(14, 14));
      button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
      // The answers keep their titles in a narrow pane; the account name gives way instead.
      button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
      // A window shortcut, so it works while the message page has the focus.
      button->setShortcut(b.keys);
      // Named by its title also when it shows its icon alone.
      button->setToolTip(button->text());
      button->setAccessibleName(button->text());
      button->setProperty("titledWidth", button->sizeHint().width());
      const QString kind = QString::fromLatin1(b.kind);
      connect(button, &QToolButton::clicked, this, [this, kind] { model_.answer(kind); });
      buttons->addWidget(button);
      answerButtons_.emplace_back(kind, button);
    }
    // An answer that failed: the message stays on screen, so its text shows here.
    answerProblem_ = label(QString());
    tone(answerProblem_, kOrange);
    scaleFont(answerProblem_, 0.85);
    buttons->addWidget(answerProblem_);
    buttons->addStretch();
    QColor tertiary = secondary(this);
    tertiary.setAlphaF(0.6);
    for (common::FittedText** a : {&accountBeside_, &accountBelow_}) {
      *a = new common::FittedText(kAccountFit);
      scaleFont(*a, 0.85);
      (*a)->setColor(tertiary);
      (*a)->setText(model_.row().account);
    }
    buttons->addWidget(accountBeside_, 0, Qt::AlignVCenter);
    h->addLayout(buttons);
    answers_ = buttons;
    accountLine_ = new QWidget;
    auto* below = new QHBoxLayout(accountLine_);
    below->setContentsMargins(0, 0, 0, 0);
    below->addStretch();
    below->addWidget(accountBelow_);
    accountLine_->hide();
    h->addWidget(accountLine_);
  }
  v->addWidget(header);
  v->addWidget(divider());

  notice_ = new QWidget;
  notice_->setAutoFillBackground(true);
  {
    QPalette p = notice_->palette();
    QColor tint = secondary(this);
    tint.setAlphaF(0.08);
    QColor base = p.color(QPalette::Window);
    p.setColor(QPalette::Window, QColor::fromRgbF(base.redF() * 0.92 + tint.redF() * 0.08,
                                                  base.greenF() * 0.92 + tint.greenF() * 0.08,
                                                  base.blueF() * 0.92 + tint.blueF() * 0.08));
    notice_->setPalette(p);
    auto* n = new QHBoxLayout(notice_);
    n->setContentsMargins(20, 8, 20, 8);
    auto* icon = new QLabel;
    icon->setPixmap(common::icon(QStringLiteral("photo")).pixmap(14, 14));
    auto* text = label(QStringLiteral("Pictures from the web are not shown, so the sender cannot tell you opened this."));
    text->setWordWrap(true);
    scaleFont(text, 0.92);
    auto* load = new QPushButton(QStringLiteral("Load Pictures"));
    load_ = load;
    connect(load, &QPushButton::clicked, this, [this] { model_.loadPictures(); });
    n->addWidget(icon);
    n->addWidget(text, 1);
    n->addWidget(load);
  }
  v->addWidget(notice_);
  noticeLine_ = divider();
  v->addWidget(noticeLine_);

  const std::optional<QString> blocked = m.html.isEmpty() ? std::nullopt : MailWebView::blocked();
  if (!m.html.isEmpty() && !blocked) {
    web_ = new MailWebView(workspace_);
    web_->setWriteTo([this](const QUrl& mailto) { model_.writeTo(mailto); });
    v->addWidget(web_, 1);
    // The page's own widget, which takes the focus, comes with the load.
    connect(web_, &QWebEngineView::loadFinished, this, [this] { orderTabs(); });
    // A web view that cannot show the page gives way to the message's text: never a blank pane.
    connect(web_, &MailWebView::failed, this, [this, v](const QString& why) {
      if (!web_) return;
      const api::MessageView& shown = *model_.message();
      QWidget* pane = plainPane(textOf(shown), why);
      delete v->replaceWidget(web_, pane);
      web_->hide();
      web_->deleteLater();
      web_ = nullptr;
      showsText();
      orderTabs();
    });
  } else {
    v->addWidget(plainPane(textOf(m), blocked.value_or(QString())), 1);
    showsText();
  }

  if (model_.hasAttachments()) {
    v->addWidget(divider());
    attachmentsBox_ = new QVBoxLayout;
    attachmentsBox_->setContentsMargins(0, 0, 0, 0);
    attachmentsBox_->setSpacing(0);
    v->addLayout(attachmentsBox_);
    // More than a page: the place in words, and the ways to the pages before and after.
    pager_ = new QWidget;
    auto* pg = new QHBoxLayout(pager_);
    pg->setContentsMargins(20, 8, 20, 0);
    pageText_ = label(QString());
    tone(pageText_, secondary(this));
    scaleFont(pageText_, 0.92);
    previous_ = new QToolButton;
    previous_->setObjectName(QStringLiteral("PreviousAttachments"));
    previous_->setText(QStringLiteral("Previous"));
    next_ = new QToolButton;
    next_->setObjectName(QStringLiteral("NextAttachments"));
    next_->setText(QStringLiteral("Next"));
    connect(previous_, &QToolButton::clicked, this, [this] { model_.previousPage(); });
    connect(next_, &QToolButton::clicked, this, [this] { model_.nextPage(); });
    pg->addWidget(pageText_);
    pg->addStretch();
    pg->addWidget(previous_);
    pg->addWidget(next_);
    attachmentsBox_->addWidget(pager_);
    pageProblem_ = label(QString());
    pageProblem_->setObjectName(QStringLiteral("AttachmentPageProblem"));
    pageProblem_->setWordWrap(true);
    pageProblem_->setContentsMargins(20, 4, 20, 0);
    tone(pageProblem_, kOrange);
    scaleFont(pageProblem_, 0.92);
    pageProblem_->hide();
    attachmentsBox_->addWidget(pageProblem_);
    showAttachmentPage();
  }
  stack_->addWidget(content_);
  built_ = true;
  orderTabs();
}

void MessageViewer::showAttachmentPage() {
  if (!attachmentsBox_) return;
  const AttachmentPage page = model_.page();
  pageProblem_->setText(model_.pageProblem().value_or(QString()));
  pageProblem_->setVisible(model_.pageProblem().has_value());
  if (strip_ && shownPage_ == page.first) return;
  shownPage_ = page.first;
  pager_->setVisible(!page.text.isEmpty());
  pageText_->setText(page.text);
  previous_->setEnabled(page.previous);
  next_->setEnabled(page.next);
  if (strip_) {
    attachmentsBox_->removeWidget(strip_);
    strip_->deleteLater();
    attachmentButtons_.clear();
  }
  {
    auto* strip = new AttachmentStrip;
    strip_ = strip;
    strip->setFocusPolicy(Qt::NoFocus);  // its chips are the stops
    QSizePolicy grows(QSizePolicy::Preferred, QSizePolicy::Fixed);
    grows.setHeightForWidth(true);
    strip->setSizePolicy(grows);
    for (const Attachment& a : model_.pageAttachments()) {
      auto* b = new QToolButton;
      b->setText(common::menuText(attachmentLabel(a)));
      b->setIcon(common::icon(attachmentSymbol(a.type)));
      b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
      b->setToolTip(QStringLiteral("Open ") + visibleName(a.name));
      b->setAccessibleName(attachmentLabel(a));
      b->setContextMenuPolicy(Qt::CustomContextMenu);
      connect(b, &QToolButton::clicked, this, [this, a] { model_.open(a); });
      connect(b, &QWidget::customContextMenuRequested, this, [this, a, b](const QPoint& at) {
        auto* menu = new QMenu(b);
        menu->setObjectName(QStringLiteral("AttachmentMenu"));
        menu->addAction(QStringLiteral("Open"), this, [this, a] { model_.open(a); });
        menu->addAction(QStringLiteral("Save As…"), this, [this, a] { model_.saveAs(a); });
        common::popUp(menu, b->mapToGlobal(at));
      });
      strip->add(b);
      attachmentButtons_.push_back(b);
    }
    attachmentsBox_->addWidget(strip);
  }
  orderTabs();
}

void MessageViewer::refresh() {
  if (!model_.message()) {
    if (model_.problem()) {
      problem_->setText(*model_.problem());
      stack_->setCurrentIndex(1);
    } else {
      stack_->setCurrentIndex(0);
    }
    return;
  }
  if (!built_) build();
  const api::MessageView& m = *model_.message();
  subject_->setText(model_.subject());
  wholeSubject_->setVisible(model_.subjectCut());
  from_->setText(model_.sender());
  wholeSender_->setVisible(model_.senderCut());
  date_->setText(model_.dateText());
  to_->setText(model_.toLine().value_or(QString()));
  to_->setVisible(model_.toLine().has_value());
  toOthers_->setText(othersText(model_.toOthers()));
  toOthers_->setVisible(model_.toOthers() > 0);
  cc_->setText(model_.ccLine().value_or(QString()));
  cc_->setVisible(model_.ccLine().has_value());
  ccOthers_->setText(othersText(model_.ccOthers()));
  ccOthers_->setVisible(model_.ccOthers() > 0);
  showAttachmentPage();
  deleted_->setVisible(model_.showsDeleted());
  answerProblem_->setText(model_.problem().value_or(QString()));
  showBar();
  notice_->setVisible(model_.showsPicturesNotice());
  noticeLine_->setVisible(model_.showsPicturesNotice());
  if (web_) web_->showHtml(m.html, model_.loadImages());
  placeAccountName();
  placeActionBar();
  stack_->setCurrentWidget(content_);
}

common::FittedText* MessageViewer::accountText() const {
  if (!accountLine_) return nullptr;
  return accountLine_->isHidden() ? accountBeside_ : accountBelow_;
}

void MessageViewer::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  placeAccountName();
  placeActionBar();
}

void MessageViewer::placeActionBar() {
  if (!subjectLine_) return;
  const QMargins m = header_->layout()->contentsMargins();
  const int room = width() - m.left() - m.right();
  // The font the text is drawn in, emoji and other fallbacks included.
  const QFontMetricsF fm(subject_->document()->defaultFont());
  int word = 0;
  for (const QString& w : subject_->text().split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)) {
    word = std::max(word, static_cast<int>(std::ceil(fm.horizontalAdvance(w))) + 2);
  }
  const int line = bar_->isHidden() ? 0 : bar_->lineWidth();
  const int bar = line == 0 ? 0 : line + subjectLine_->spacing();
  const bool beside = barBesideSubject(room, bar, word);
  // On a line of its own the bar wraps into rows as wide as the viewer: no button lies outside it.
  const int count = static_cast<int>(bar_->controls().size());
  bar_->setColumns(beside ? count : barColumns(room, count, bar_->buttonWidth(), bar_->gap(), bar_->margins()));
  const auto direction = beside ? QBoxLayout::LeftToRight : QBoxLayout::BottomToTop;
  if (subjectLine_->direction() == direction) return;
  subjectLine_->setDirection(direction);
  subjectLine_->setAlignment(bar_, beside ? Qt::AlignTop : Qt::AlignRight | Qt::AlignTop);
}

void MessageViewer::placeAccountName() {
  if (!answers_) return;
  const QMargins m = header_->layout()->contentsMargins();
  const int room = width() - m.left() - m.right();
  // The answers keep their titles while all three fit the row; else their icons, named.
  int titled = 0;
  for (const auto& [kind, b] : answerButtons_) titled += b->property("titledWidth").toInt() + answers_->spacing();
  const auto style = answersWithTitles(room, titled) ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonIconOnly;
  for (const auto& [kind, b] : answerButtons_) {
    if (b->toolButtonStyle() != style) b->setToolButtonStyle(style);
  }
  int buttons = 0;
  for (int i = 0; i < answers_->count(); ++i) {
    QWidget* w = answers_->itemAt(i)->widget();
    if (!w || w == accountBeside_ || w->isHidden()) continue;
    buttons += w->sizeHint().width() + answers_->spacing();
  }
  const AccountPlace place = placeAccount(room, buttons, accountBeside_->sizeHint().width());
  accountBeside_->setVisible(!place.below);
  accountLine_->setVisible(place.below);
}

}  // namespace ambervale::mail
