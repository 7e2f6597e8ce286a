/*
 * Builds the widgets of the box once, in the constructor, and afterwards copies the model's state
 * into them. Clicks and picks go out to the model or the workspace; the model's changed signal
 * leads back to render(), which asks for a fresh view and sets texts, visibility and enabled state
 * from it. The snapshot rows are the part rebuilt at run time, by renderSnapshots(), and only when
 * the list differs from the one last shown. Every widget that render() touches must exist before
 * its first call, which ends the constructor.
 */
#include "ambervale/app/history_box_widgets.h"

#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace ambervale::app {

using namespace backup_text;

namespace {

// The frame has no parent yet; the layout it is added to hands it to the box.
QFrame* divider() {
  auto* r = new QFrame;
  r->setFrameShape(QFrame::HLine);
  r->setFrameShadow(QFrame::Sunken);
  return r;
}

// Returns the label it was given, so it can wrap a creation in place; the two error lines use it
// so that their text can be marked and copied.
QLabel* selectable(QLabel* l) {
  l->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  return l;
}

// The capsule behind a snapshot's kind.
QLabel* badge(const QString& t) {
  auto* l = new QLabel(t);
  style::setFont(l, style::Font::caption2);
  l->setContentsMargins(5, 1, 5, 1);
  // The grey is translucent (alpha 0.18), so it tints whatever background the row has.
  l->setStyleSheet(QStringLiteral("QLabel { background: rgba(128,128,128,0.18); border-radius: 7px; }"));
  return l;
}

}  // namespace

// The model is a member, built from the ports before any widget exists. The workspace is held by
// reference and must outlive the box.
BackupBox::BackupBox(client::WorkerModelBase& model, BoxPorts ports, const api::Account& account, QWidget* parent)
    : QGroupBox(QString::fromUtf8(kTitle), parent),
      model_(model, ports.panels, ports.alerts, ports.lifetime, account),
      workspace_(ports.workspace) {
  setObjectName(QStringLiteral("BackupBox"));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(10, 10, 10, 10);
  v->setSpacing(8);

  v->addWidget(style::text(style::Font::callout, style::Tone::secondary, QString::fromUtf8(kHistoryExplained)));

  // A widget of its own, so that render() can hide the history line and its error together.
  historyRow_ = new QWidget;
  {
    auto* col = new QVBoxLayout(historyRow_);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(4);
    auto* h = new QHBoxLayout;
    h->setSpacing(6);
    h->addWidget(style::text(style::Font::body, style::Tone::secondary, QString::fromUtf8(kHistory)));
    historyLine_ = style::text();
    h->addWidget(historyLine_, 1);
    col->addLayout(h);
    historyError_ = selectable(style::text(style::Font::callout, style::Tone::orange));
    col->addWidget(historyError_);
  }
  v->addWidget(historyRow_);
  v->addWidget(divider());
  v->addWidget(style::text(style::Font::callout, style::Tone::secondary, QString::fromUtf8(kBackupExplained)));

  start_ = new QPushButton(QString::fromUtf8(kBackUpToAnotherDisk));
  connect(start_, &QPushButton::clicked, this, [this] { model_.choose(); });
  v->addWidget(start_, 0, Qt::AlignLeft);

  backupPart_ = new QWidget;
  {
    auto* col = new QVBoxLayout(backupPart_);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(8);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(4);
    grid->setAlignment(Qt::AlignLeft);
    to_ = new style::ElidedLabel;
    last_ = style::text();
    last_->setWordWrap(false);
    thirdLabel_ = style::text(style::Font::body, style::Tone::secondary);
    thirdValue_ = style::text();
    grid->addWidget(style::text(style::Font::body, style::Tone::secondary, QString::fromUtf8(kTo)), 0, 0);
    grid->addWidget(to_, 0, 1);
    grid->addWidget(style::text(style::Font::body, style::Tone::secondary, QString::fromUtf8(kLast)), 1, 0);
    grid->addWidget(last_, 1, 1);
    grid->addWidget(thirdLabel_, 2, 0);
    grid->addWidget(thirdValue_, 2, 1);
    grid->setColumnStretch(1, 1);
    col->addLayout(grid);
    backupError_ = selectable(style::text(style::Font::callout, style::Tone::orange));
    col->addWidget(backupError_);
    auto* row = new QHBoxLayout;
    schedule_ = new QComboBox;
    schedule_->setFixedWidth(kSchedulePickerWidth);
    // Items are added in the order of kSchedules, so an item's index is also its index there; the
    // handler below and view.schedule both depend on that.
    for (const auto& s : kSchedules) schedule_->addItem(QString::fromUtf8(s.name), QVariant::fromValue(s.hours));
    // Only the user's choice sends; the picker follows the status otherwise.
    connect(schedule_, &QComboBox::activated, this, [this](int i) {
      model_.pickSchedule(kSchedules[i].hours);
      // The picker has already moved to the chosen item; rendering again sets it to what the
      // model's view now says.
      render();
    });
    backupNow_ = new QPushButton(QString::fromUtf8(kBackUpNow));
    connect(backupNow_, &QPushButton::clicked, this, [this] { model_.backupNow(); });
    auto* show = new QPushButton(QString::fromUtf8(kShowInFileManager));
    connect(show, &QPushButton::clicked, this, [this] {
      // The account can change after this button is made, so the backup is looked up at the click,
      // and without one the click does nothing.
      if (model_.account().backup) workspace_.openFile(model_.account().backup->dir);
    });
    auto* change = new QPushButton(QString::fromUtf8(kChange));
    connect(change, &QPushButton::clicked, this, [this] { model_.choose(); });
    auto* stop = new QPushButton(QString::fromUtf8(kStop));
    connect(stop, &QPushButton::clicked, this, [this] { model_.stop(); });
    row->addWidget(schedule_);
    row->addWidget(backupNow_);
    row->addWidget(show);
    row->addWidget(change);
    row->addWidget(stop);
    row->addStretch(1);
    col->addLayout(row);
  }
  v->addWidget(backupPart_);

  past_ = new QToolButton;
  past_->setText(QString::fromUtf8(kPastSnapshots));
  past_->setCheckable(true);
  past_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  past_->setArrowType(Qt::RightArrow);
  past_->setAutoRaise(true);
  // toggled also fires for changes made in code, which is why render() blocks it while it sets the
  // button.
  connect(past_, &QToolButton::toggled, this, [this](bool on) { model_.setShowingPast(on); });
  v->addWidget(past_, 0, Qt::AlignLeft);
  pastBox_ = new QWidget;
  {
    auto* col = new QVBoxLayout(pastBox_);
    col->setContentsMargins(0, 4, 0, 0);
    col->setSpacing(4);
    note_ = new QWidget;
    auto* h = new QHBoxLayout(note_);
    h->setContentsMargins(0, 0, 0, 0);
    noteText_ = new style::ElidedLabel;
    style::setFont(noteText_, style::Font::caption);
    noteReveal_ = new QPushButton(QString::fromUtf8(kShowInFileManager));
    style::small(noteReveal_);
    connect(noteReveal_, &QPushButton::clicked, this, [this] {
      if (model_.exportedPath()) workspace_.reveal(*model_.exportedPath());
    });
    h->addWidget(noteText_, 1);
    h->addWidget(noteReveal_);
    col->addWidget(note_);
  }
  v->addWidget(pastBox_);

  // Connected before the first render below, which also creates the initial snapshot rows.
  connect(&model_, &BackupBoxModel::changed, this, &BackupBox::render);
  render();
}

void BackupBox::render() {
  // The view is computed for the current UTC time. No timer runs here, so whatever depends on the
  // time moves on with the next render.
  const BackupBoxView view = model_.view(QDateTime::currentDateTimeUtc());
  historyRow_->setVisible(view.history);
  historyLine_->setText(view.historyLine);
  historyError_->setText(view.historyError);
  historyError_->setVisible(!view.historyError.isEmpty());
  // The start button and the backup part exclude each other: exactly one of them is set visible.
  start_->setVisible(!view.backupPart);
  backupPart_->setVisible(view.backupPart);
  to_->setFullText(view.to);
  last_->setText(view.last);
  // The label alone decides whether the third row shows; a value without a label stays hidden.
  thirdLabel_->setVisible(view.thirdLabel.has_value());
  thirdValue_->setVisible(view.thirdLabel.has_value());
  thirdLabel_->setText(view.thirdLabel.value_or(QString()));
  thirdValue_->setText(view.thirdValue.value_or(QString()));
  backupError_->setText(view.backupError);
  backupError_->setVisible(!view.backupError.isEmpty());
  schedule_->setCurrentIndex(view.schedule);
  backupNow_->setEnabled(view.backupNow);

  const bool open = model_.showingPast();
  if (past_->isChecked() != open) {
    // Without the blocker, setChecked() would emit toggled and call back into the model in the
    // middle of this render.
    const QSignalBlocker quiet(past_);
    past_->setChecked(open);
  }
  past_->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
  pastBox_->setVisible(open);
  renderSnapshots();
  note_->setVisible(model_.exported().has_value());
  noteText_->setFullText(model_.exported().value_or(QString()));
  // The note and its path are separate optionals, so a note can show without the button.
  noteReveal_->setVisible(model_.exportedPath().has_value());
}

// Replaces the whole row widget when the model's list differs from shown_. An unchanged list keeps
// its widgets, so the frequent renders cost little and leave a button's focus alone.
void BackupBox::renderSnapshots() {
  // shown_ starts empty and so equals an empty first list; rowsBuilt_ makes that first call go on
  // and build the line for no snapshots.
  if (rowsBuilt_ && shown_ == model_.snapshots()) return;
  rowsBuilt_ = true;
  shown_ = model_.snapshots();
  // Deleting the widget removes it from its layout and destroys its rows and buttons with it. On
  // the first call rows_ is null and this does nothing.
  delete rows_;
  rows_ = new QWidget;
  auto* col = new QVBoxLayout(rows_);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(4);
  const auto rows = snapshotRows(shown_);
  if (rows.empty()) col->addWidget(style::text(style::Font::body, style::Tone::secondary, QString::fromUtf8(kNoneYet)));
  for (const auto& r : rows) {
    auto* line = new QWidget;
    line->setObjectName(QStringLiteral("snapshot:") + r.id);
    auto* h = new QHBoxLayout(line);
    h->setContentsMargins(0, 0, 0, 0);
    auto* time = new QLabel(r.time);
    // A fixed-width font lines up the times of successive rows.
    time->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    h->addWidget(time);
    auto* counts = style::text(style::Font::caption, style::Tone::secondary, r.counts);
    counts->setWordWrap(false);
    h->addWidget(counts);
    h->addWidget(badge(r.badge));
    h->addStretch(1);
    auto* exp = new QPushButton(QString::fromUtf8(kExport));
    style::small(exp);
    // The snapshot's info is copied into the handler, because rows is local and gone by the time
    // of a click.
    connect(exp, &QPushButton::clicked, this, [this, info = r.info] { model_.exportSnapshot(info); });
    h->addWidget(exp);
    col->addWidget(line);
  }
  // Index 0 puts the rows above the export note. The cast holds because the constructor gave
  // pastBox_ a QVBoxLayout.
  static_cast<QVBoxLayout*>(pastBox_->layout())->insertWidget(0, rows_);
}

}  // namespace ambervale::app
