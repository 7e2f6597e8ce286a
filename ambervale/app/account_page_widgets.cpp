/*
 * Builds the account page as a scrolling column and keeps it in step with an AccountPage, which
 * holds the state and sends the requests. The constructor makes the fixed widgets once and
 * connects their clicks to the page. The way back is render(), run by setAccount and by the page's
 * changed signal: it computes a fresh accountPageLook and copies it into the widgets, so what is
 * shown or enabled is decided there and not here. The removal question stands apart, as a message
 * box opened by the Remove button, whose answer goes back to the page.
 */
#include "ambervale/app/account_page_widgets.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QStyle>
#include <QResizeEvent>

#include "ambervale/common/label_widgets.h"
#include "ambervale/app/room_check.h"
#include "ambervale/app/texts.h"
#include "ambervale/common/ports_widgets.h"

namespace ambervale::app {

namespace {

QString u(const char* s) { return QString::fromUtf8(s); }

const QColor kOrange(230, 126, 0);

using common::plain;

// Works from the widget's present size, so a second call compounds: 0.85 twice gives about 0.72.
// The font must be sized in points, because pointSizeF() is -1 for one sized in pixels.
void scaleFont(QWidget* w, double by) {
  QFont f = w->font();
  f.setPointSizeF(f.pointSizeF() * by);
  w->setFont(f);
}

// The secondary style: the text colour, faded.
void secondary(QWidget* w) {
  QPalette p = w->palette();
  QColor c = p.color(QPalette::WindowText);
  // Sets the alpha rather than multiplying it, so a second call does not fade the text further.
  c.setAlphaF(0.62);
  p.setColor(QPalette::WindowText, c);
  w->setPalette(p);
}

void tint(QWidget* w, const QColor& c) {
  QPalette p = w->palette();
  p.setColor(QPalette::WindowText, c);
  w->setPalette(p);
}

QLabel* wrapping(const QString& text) {
  auto* l = plain(text);
  l->setWordWrap(true);
  // With a Minimum height policy the layout may not squeeze the label below its hint, which would
  // cut off wrapped lines.
  l->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
  return l;
}

QLabel* caption(const QString& text) {
  auto* l = wrapping(text);
  scaleFont(l, 0.85);
  secondary(l);
  return l;
}

QLabel* callout(const QString& text) {
  auto* l = wrapping(text);
  scaleFont(l, 0.95);
  return l;
}

// The group box comes back without a parent; adding it to a layout gives it one. The inner layout
// belongs to the box, and the caller only fills it.
QGroupBox* box(const QString& title, QVBoxLayout*& inner, int spacing) {
  auto* g = new QGroupBox(title);
  inner = new QVBoxLayout(g);
  inner->setContentsMargins(6, 6, 6, 6);
  inner->setSpacing(spacing);
  return g;
}

// A box that opens with its explanation, then a row of controls (returned, for the caller to fill).
QGroupBox* textBox(const QString& title, const QString& explanation, QVBoxLayout*& inner, QHBoxLayout*& controls,
                   QLabel** text = nullptr) {
  auto* g = box(title, inner, 8);
  auto* t = callout(explanation);
  // Handed out only on request, for a box whose explanation changes later, as the import box's
  // does.
  if (text) *text = t;
  secondary(t);
  inner->addWidget(t);
  controls = new QHBoxLayout;
  inner->addLayout(controls);
  return g;
}

// The folder, cut in the middle to the width it has; the whole path stays in its tooltip.
class MiddleElided : public QLabel {
 public:
  using QLabel::QLabel;
  // The full path is kept apart because the label's own text holds the cut form, from which the
  // path could not be restored when the label grows.
  void setFull(const QString& t) {
    full_ = t;
    setToolTip(t);
    elide();
  }
  // A narrow minimum lets the layout shrink the label under the length of its text; the cut then
  // makes the text fit.
  QSize minimumSizeHint() const override { return {40, QLabel::minimumSizeHint().height()}; }
  // Measured on the full path, not on the text shown. Otherwise a label once cut would ask only
  // for the cut width and never get its room back.
  QSize sizeHint() const override {
    return {fontMetrics().horizontalAdvance(full_) + 4, QLabel::sizeHint().height()};
  }

 protected:
  void resizeEvent(QResizeEvent* e) override {
    // Cutting again sets a new text during the resize. The width hints do not depend on that text,
    // so this does not lead to another width.
    QLabel::resizeEvent(e);
    elide();
  }

 private:
  void elide() { setText(fontMetrics().elidedText(full_, Qt::ElideMiddle, width())); }
  QString full_;
};

}  // namespace

AccountDetailView::AccountDetailView(StatusModel& model, common::Panels& panels, common::Workspace& workspace,
                                     RoomCheck room, Tell tell, QObject* app, QWidget* parent)
    : QScrollArea(parent) {
  setObjectName(QStringLiteral("AccountDetail"));
  // The page is a child of the view and dies with it; app is passed along for the work that has to
  // outlast both.
  page_ = new AccountPage(model, panels, workspace, std::move(room), std::move(tell), app, this);
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  // With the bar always there, the column keeps its width when the content outgrows the window,
  // and wrapped text does not reflow.
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

  column_ = new QWidget;
  auto* col = new QVBoxLayout(column_);
  col->setContentsMargins(24, 24, 24, 24);
  col->setSpacing(20);
  col->setAlignment(Qt::AlignTop | Qt::AlignLeft);

  // The header.
  auto* header = new QVBoxLayout;
  header->setSpacing(4);
  email_ = plain();
  email_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  {
    QFont f = email_->font();
    f.setPointSizeF(f.pointSizeF() * 1.5);
    f.setWeight(QFont::DemiBold);
    email_->setFont(f);
  }
  line_ = plain();
  secondary(line_);
  bar_ = new QProgressBar;
  bar_->setMaximumWidth(420);
  bar_->setTextVisible(false);
  rate_ = plain();
  scaleFont(rate_, 0.85);
  secondary(rate_);
  note_ = wrapping({});
  note_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  tint(note_, kOrange);
  // The casts give the list one element type, which the compiler cannot deduce from labels and a
  // progress bar together.
  for (QWidget* w : {static_cast<QWidget*>(email_), static_cast<QWidget*>(line_), static_cast<QWidget*>(bar_),
                     static_cast<QWidget*>(rate_), static_cast<QWidget*>(note_)}) {
    header->addWidget(w);
  }
  col->addLayout(header);

  // The status grid: the location first, then the rows of the look.
  grid_ = new QGridLayout;
  grid_->setHorizontalSpacing(24);
  grid_->setVerticalSpacing(8);
  grid_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  auto* locationLabel = plain(u(text::kLocation));
  secondary(locationLabel);
  // Row 0 belongs to the location for good; render() puts its own rows from 1 on and never touches
  // this one.
  grid_->addWidget(locationLabel, 0, 0, Qt::AlignLeft | Qt::AlignVCenter);
  auto* location = new QHBoxLayout;
  location->setSpacing(8);
  dir_ = new MiddleElided;
  dir_->setTextFormat(Qt::PlainText);
  dir_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  dir_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  change_ = new QPushButton(u(text::kChange));
  connect(change_, &QPushButton::clicked, page_, &AccountPage::move);
  location->addWidget(dir_);
  location->addWidget(change_);
  location->addStretch(1);
  grid_->addLayout(location, 0, 1, Qt::AlignLeft);
  grid_->setColumnStretch(1, 1);
  col->addLayout(grid_);

  // The actions row.
  auto* actions = new QHBoxLayout;
  syncNow_ = new QPushButton(u(text::kSyncNow));
  middle_ = new QPushButton(u(text::kPause));
  reveal_ = new QPushButton(u(text::kShowInFileManager));
  remove_ = new QPushButton(u(text::kRemoveEllipsis));
  {
    QPalette p = remove_->palette();
    p.setColor(QPalette::ButtonText, QColor(200, 40, 40));
    remove_->setPalette(p);
  }
  connect(syncNow_, &QPushButton::clicked, page_, &AccountPage::syncNow);
  // One button serves three actions. middleKind_ is what render() last painted, so a click does
  // what the button said at that moment.
  connect(middle_, &QPushButton::clicked, this, [this] {
    if (middleKind_ == AccountPageLook::Middle::signInAgain) page_->signInAgain();
    else page_->pauseOrResume();
  });
  connect(reveal_, &QPushButton::clicked, page_, &AccountPage::showInFileManager);
  connect(remove_, &QPushButton::clicked, this, [this] {
    // The order matters: the question must be open in the page first, or showRemoveQuestion()
    // returns without showing anything.
    page_->askRemove();
    showRemoveQuestion();
  });
  for (auto* b : {syncNow_, middle_, reveal_, remove_}) actions->addWidget(b);
  actions->addStretch();
  col->addLayout(actions);

  // The sign-in-again strip.
  strip_ = new QFrame;
  strip_->setObjectName(QStringLiteral("SignInAgainStrip"));
  // The name selector keeps the background on the frame itself; without it the label and button
  // inside would take it too.
  strip_->setStyleSheet(QStringLiteral("#SignInAgainStrip { background: rgba(230, 126, 0, 26); border-radius: 8px; }"));
  {
    auto* h = new QHBoxLayout(strip_);
    h->setContentsMargins(10, 10, 10, 10);
    auto* icon = new QLabel;
    icon->setPixmap(common::icon(u(text::kSignInStripIcon)).pixmap(16, 16));
    auto* label = wrapping(u(text::kSignInStrip));
    auto* again = new QPushButton(u(text::kSignInAgain));
    connect(again, &QPushButton::clicked, page_, &AccountPage::signInAgain);
    h->addWidget(icon);
    h->addWidget(label, 1);
    h->addWidget(again);
  }
  col->addWidget(strip_);

  // Settings.
  {
    QVBoxLayout* inner = nullptr;
    auto* g = box(u(text::kSettings), inner, 2);
    spam_ = new QCheckBox(u(text::kKeepSpam));
    // The toggle shows the status alone: a click asks for the new setting and shows the old one
    // until a status brings it.
    connect(spam_, &QCheckBox::clicked, this, [this](bool on) {
      page_->setSpam(on);
      // With spamShown_ false, a click asks for true and the box goes straight back to unticked;
      // the tick appears when render() runs with a status that has spam on. The blocker keeps this
      // reset from sending signals of its own.
      QSignalBlocker b(spam_);
      spam_->setChecked(spamShown_);
    });
    auto* c = caption(u(text::kKeepSpamCaption));
    // Indents the caption by the width of the tick box and a gap, so that it lines up with the
    // setting's text.
    c->setContentsMargins(spam_->style()->pixelMetric(QStyle::PM_IndicatorWidth) + 6, 0, 0, 0);
    inner->addWidget(spam_);
    inner->addWidget(c);
    col->addWidget(g);
  }

  // The "History and Backups" and "Export as a Google Takeout" boxes take this place.
  boxes_ = new QVBoxLayout;
  boxes_->setSpacing(20);
  col->addLayout(boxes_);

  // Takeout import.
  {
    QVBoxLayout* inner = nullptr;
    QHBoxLayout* h = nullptr;
    // Starts with the usual rate; render() replaces the text with the one for the account shown.
    auto* g = textBox(u(text::kImportBox), u(text::kImportUsualRate) + u(text::kImportText), inner, h, &importText_);
    import_ = new QPushButton(u(text::kImportButton));
    auto* menu = new QMenu(import_);
    menu->addAction(u(text::kImportFiles), page_, &AccountPage::importTakeoutFiles);
    menu->addAction(u(text::kImportFolder), page_, &AccountPage::importTakeoutFolder);
    // A button with a menu opens it when pressed, so it needs no click handler of its own.
    import_->setMenu(menu);
    // The href is only a token that makes the text a link. The real address is in the tooltip and
    // is opened by the page through the workspace.
    auto* link = new QLabel(QStringLiteral("<a href=\"takeout\">%1</a>").arg(takeoutLinkTitle().toHtmlEscaped()));
    link->setTextFormat(Qt::RichText);
    link->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    // linkActivated is sent only while the label does not open links itself.
    link->setOpenExternalLinks(false);
    link->setToolTip(takeoutLink().toString());
    connect(link, &QLabel::linkActivated, page_, [this] { page_->openTakeoutLink(); });
    h->addWidget(import_);
    h->addWidget(link);
    h->addStretch();
    inner->addWidget(caption(u(text::kImportCaption)));
    col->addWidget(g);
  }

  // mbox export.
  {
    QVBoxLayout* inner = nullptr;
    QHBoxLayout* h = nullptr;
    auto* g = textBox(u(text::kMboxBox), u(text::kMboxText), inner, h);
    exportLabel_ = new QLineEdit;
    exportLabel_->setPlaceholderText(u(text::kMboxPlaceholder));
    exportLabel_->setMaximumWidth(260);
    // textEdited comes from typing alone, so a text set by render() does not travel back to the
    // page.
    connect(exportLabel_, &QLineEdit::textEdited, page_, [this](const QString& t) { page_->setExportLabel(t); });
    export_ = new QPushButton(u(text::kExport));
    connect(export_, &QPushButton::clicked, page_, &AccountPage::exportMbox);
    connect(exportLabel_, &QLineEdit::returnPressed, export_, [this] {
      // A disabled button ignores clicks, but Return in the field still arrives, so the check has
      // to be made here.
      if (export_->isEnabled()) page_->exportMbox();
    });
    h->addWidget(exportLabel_, 1);
    h->addWidget(export_);
    h->addStretch();
    exportNote_ = callout({});
    exportNote_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    inner->addWidget(exportNote_);
    col->addWidget(g);
  }
  col->addStretch(1);
  // Set after the layout is filled, so the scroll area sizes a finished column; it also takes
  // ownership of it.
  setWidget(column_);

  connect(page_, &AccountPage::changed, this, &AccountDetailView::render);
}

void AccountDetailView::setAccount(const api::Account& a) {
  page_->setAccount(a);
  render();
}

void AccountDetailView::render() {
  // The clock is read at each render, so "5 minutes ago" is as old as the last render and does not
  // count on by itself.
  const AccountPageLook l = accountPageLook(page_->account(), QDateTime::currentDateTimeUtc());
  email_->setText(l.email);
  line_->setText(l.line);
  bar_->setVisible(l.progress.has_value());
  if (l.progress) {
    // QProgressBar counts in int: large totals are scaled to thousandths.
    const auto [done, total] = *l.progress;
    bar_->setRange(0, 1000);
    // 6,000 of 48,000 gives 125. The clamp holds a count that runs past its total at the full bar.
    // No pair is given for a total of 0, so the division has a divisor.
    bar_->setValue(static_cast<int>(std::clamp<double>(1000.0 * static_cast<double>(done) / static_cast<double>(total), 0, 1000)));
  }
  rate_->setVisible(l.rate.has_value());
  rate_->setText(l.rate.value_or(QString()));
  note_->setVisible(l.note.has_value());
  note_->setText(l.note.value_or(QString()));

  // The cast holds because the constructor makes dir_ as a MiddleElided. Plain setText would lose
  // the full path and the tooltip.
  static_cast<MiddleElided*>(dir_)->setFull(l.dir);
  change_->setEnabled(l.changeEnabled);
  QStringList labels;
  for (const auto& r : l.rows) labels << r.first;
  // While the labels stay the same, the widgets stay too and only get new values; a row that comes
  // or goes rebuilds all of them.
  if (labels != shownLabels_) {
    for (auto [k, v] : rows_) {
      // Deleting a widget also takes it out of the grid. The list is cleared right after, so no
      // pointer to a deleted label remains.
      delete k;
      delete v;
    }
    rows_.clear();
    int at = 1;
    for (const auto& r : l.rows) {
      auto* k = plain(r.first);
      secondary(k);
      auto* v = plain();
      v->setTextInteractionFlags(Qt::TextSelectableByMouse);
      grid_->addWidget(k, at, 0, Qt::AlignLeft | Qt::AlignTop);
      grid_->addWidget(v, at, 1, Qt::AlignLeft | Qt::AlignTop);
      rows_.emplace_back(k, v);
      ++at;
    }
    shownLabels_ = labels;
  }
  // The two lists match by index: equal labels mean an equal number of rows, and changed labels
  // have just been rebuilt from the same look.
  for (size_t i = 0; i < rows_.size(); ++i) rows_[i].second->setText(l.rows[i].second);

  syncNow_->setEnabled(l.syncNowEnabled);
  // Kept for the click handlers, which run between renders and must go by what is on the screen.
  middleKind_ = l.middle;
  spamShown_ = l.spam;
  middle_->setText(l.middle == AccountPageLook::Middle::signInAgain ? u(text::kSignInAgain)
                   : l.middle == AccountPageLook::Middle::resume    ? u(text::kResume)
                                                                    : u(text::kPause));
  strip_->setVisible(l.signInStrip);
  {
    QSignalBlocker b(spam_);
    spam_->setChecked(l.spam);
  }
  import_->setEnabled(l.importEnabled);
  if (importText_->text() != l.importText) importText_->setText(l.importText);
  export_->setEnabled(l.exportEnabled);
  // Written only when it differs, since setText would move the cursor to the end while the person
  // is typing.
  if (exportLabel_->text() != page_->exportLabel()) exportLabel_->setText(page_->exportLabel());
  const auto note = page_->exportNote();
  exportNote_->setVisible(note.has_value());
  exportNote_->setText(note.value_or(QString()));
}

void AccountDetailView::showRemoveQuestion() {
  // Needs an open question in the page, and allows one box at a time.
  if (!page_->confirmingRemove() || question_) return;
  auto* q = new QMessageBox(QMessageBox::Warning, page_->removeTitle(), page_->removeTitle(), QMessageBox::NoButton, this);
  q->setInformativeText(page_->removeMessage());
  QPushButton* yes = common::addChoices(*q, removeChoices()).front();
  q->setAttribute(Qt::WA_DeleteOnClose);
  // Only the first choice removes the account; any other way of closing the box counts as no. With
  // page_ as the context, the connection ends if the page goes first.
  connect(q, &QMessageBox::finished, page_, [this, q, yes] { page_->answerRemove(q->clickedButton() == yes); });
  question_ = q;
  // Returns at once and blocks only this window, so statuses go on arriving while the question is
  // open.
  q->open();
}

}  // namespace ambervale::app
