/*
 * Builds the calendar's widgets and keeps them in step with a CalendarScreen, which holds the
 * state. Clicks and picks go to the screen's methods; the screen answers with changed(), and
 * render() then sets the header, picker, grid and calendar list from its values. The detail and
 * editor dialogs follow sheetsChanged() in the same way, through renderSheets(). Some setters used
 * while drawing send signals back to the screen, so the guards against unchanged values are what
 * ends each round. Becoming visible asks for the load and for the scroll of the time grid.
 */
#include "ambervale/calendar/calendar_view_widgets.h"

#include <QButtonGroup>
#include <QCalendarWidget>
#include <QTextCharFormat>
#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "ambervale/calendar/event_sheets_widgets.h"
#include "ambervale/calendar/grids_widgets.h"
#include "ambervale/common/ports_widgets.h"

namespace ambervale::calendar {
namespace {

QFrame* line(Qt::Orientation o = Qt::Horizontal) {
  auto* f = new QFrame;
  f->setFrameShape(o == Qt::Horizontal ? QFrame::HLine : QFrame::VLine);
  f->setFrameShadow(QFrame::Plain);
  f->setStyleSheet("color: rgba(0,0,0,40)");
  return f;
}

// The circle of 9 sits in the middle of the 18 pixel square: 4.5 of margin, 9 of circle, 4.5 of
// margin. The rest stays transparent, so the icon suits any background.
QIcon dot(const QColor& c) {
  QPixmap pm(18, 18);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  p.drawEllipse(QRectF(4.5, 4.5, 9, 9));
  return QIcon(pm);
}

QToolButton* iconButton(const char* symbol, const QString& fallback) {
  auto* b = new QToolButton;
  const QIcon i = common::icon(QString::fromUtf8(symbol));
  // An icon can be non-null and still have no picture. One with neither sizes nor a theme name
  // counts as missing, and the button shows its text instead.
  if (i.isNull() || (i.availableSizes().isEmpty() && i.name().isEmpty())) b->setText(fallback);
  else b->setIcon(i);
  b->setAutoRaise(true);
  return b;
}

// The header's title: it yields its room first, showing the longest form that fits (the whole
// title then in its tooltip) rather than letters cut off at the edge.
class TitleLabel : public QLabel {
 public:
  TitleLabel() {
    setObjectName("title");
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  }
  void setForms(QStringList forms) {
    if (forms == forms_) return;
    forms_ = std::move(forms);
    // The size hint depends on the first form, so the layout is told. refit() follows directly
    // because the width may stay the same, and then no resize event would come.
    updateGeometry();
    refit();
  }
  QSize sizeHint() const override {
    return {forms_.isEmpty() ? 0 : fontMetrics().horizontalAdvance(forms_.front()) + 2, fontMetrics().height()};
  }
  // A plain QLabel without word wrap asks for at least the width of its text, which would keep the
  // pane from shrinking below the title. Room for one letter and the dots lets the layout go
  // narrower, and refit() picks a shorter form.
  QSize minimumSizeHint() const override { return {fontMetrics().horizontalAdvance(QStringLiteral("W\u2026")), fontMetrics().height()}; }

 protected:
  void resizeEvent(QResizeEvent* e) override {
    QLabel::resizeEvent(e);
    refit();
  }

 private:
  void refit() {
    const QFontMetrics fm = fontMetrics();
    const QString shown = CalendarScreen::fitTitle(forms_, contentsRect().width(),
                                                   [&](const QString& t) { return fm.horizontalAdvance(t); });
    if (shown != text()) setText(shown);
    // The tooltip is set only while the label shows less than the whole title; otherwise it would
    // repeat what can be read.
    setToolTip(!forms_.isEmpty() && shown != forms_.front() ? forms_.front() : QString());
  }
  QStringList forms_;
};

}  // namespace

CalendarView::CalendarView(StatusModel& model, QSettings& settings, CalendarContext ctx, QStringList emails,
                           qint64 changed, common::Workspace* workspace, QWidget* parent)
    : QSplitter(Qt::Horizontal, parent), model_(model), workspace_(workspace) {
  // A workspace passed in is borrowed and has to outlive this view. Without one the view makes its
  // own and keeps it in ownWorkspace_.
  if (!workspace_) {
    ownWorkspace_ = std::make_unique<common::DesktopWorkspace>();
    workspace_ = ownWorkspace_.get();
  }
  screen_ = new CalendarScreen(model, settings, std::move(ctx), std::move(emails), changed, this);
  setChildrenCollapsible(false);

  // The left pane: the month picker and the calendars.
  auto* left = new QWidget;
  left->setMinimumWidth(220);
  left->setMaximumWidth(290);
  auto* lv = new QVBoxLayout(left);
  lv->setContentsMargins(12, 12, 12, 12);
  lv->setSpacing(12);
  picker_ = new QCalendarWidget;
  picker_->setLocale(screen_->context().locale);
  picker_->setFirstDayOfWeek(screen_->context().firstDay);
  picker_->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
  picker_->setGridVisible(false);
  picker_->setHorizontalHeaderFormat(QCalendarWidget::SingleLetterDayNames);
  {
    // The widget marks Saturday and Sunday; the locale says which days are the weekend.
    const QTextCharFormat weekend = picker_->weekdayTextFormat(Qt::Sunday);
    const QTextCharFormat workday = picker_->weekdayTextFormat(Qt::Wednesday);
    for (int d = Qt::Monday; d <= Qt::Sunday; ++d) {
      const auto day = static_cast<Qt::DayOfWeek>(d);
      picker_->setWeekdayTextFormat(day, screen_->context().isWeekend(day) ? weekend : workday);
    }
  }
  // The picker's own month arrows carry only icons: named for whoever cannot see them.
  for (auto [name, words] : {std::pair{"qt_calendar_prevmonth", kPickerPrevious}, std::pair{"qt_calendar_nextmonth", kPickerNext}}) {
    // These are names Qt gives to its own inner buttons. Where one is not found the picker still
    // works and that arrow just keeps its default name.
    if (auto* arrow = picker_->findChild<QToolButton*>(QLatin1String(name))) {
      arrow->setAccessibleName(QString::fromUtf8(words));
      arrow->setToolTip(QString::fromUtf8(words));
    }
  }
  lv->addWidget(picker_);
  lv->addWidget(line());
  auto* caption = new QLabel(QStringLiteral("Calendars"));
  caption->setFont(captionFont(caption));
  caption->setStyleSheet("color: rgba(0,0,0,140)");
  lv->addWidget(caption);
  auto* scroll = new QScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  auto* listHost = new QWidget;
  calendarList_ = new QVBoxLayout(listHost);
  calendarList_->setContentsMargins(0, 0, 0, 0);
  calendarList_->setSpacing(6);
  // The stretch stays the last item: renderCalendars() inserts above it and clears the list down
  // to it, which keeps the boxes at the top.
  calendarList_->addStretch();
  scroll->setWidget(listHost);
  lv->addWidget(scroll, 1);

  // The right pane: header, problem, grid.
  auto* right = new QWidget;
  // Narrower than the 420 asked for: with the sidebar's 200 and this screen's left 220 it must
  // still fit the window's least width of 820, or its right edge is cut off.
  right->setMinimumWidth(380);
  auto* rv = new QVBoxLayout(right);
  rv->setContentsMargins(0, 0, 0, 0);
  rv->setSpacing(0);
  titleLine_ = new QHBoxLayout;
  titleLine_->setContentsMargins(12, 0, 12, 0);
  rv->addLayout(titleLine_);
  auto* header = new QHBoxLayout;
  headerRow_ = header;
  header->setContentsMargins(12, 10, 12, 10);
  header->setSpacing(10);
  title_ = new TitleLabel;
  QFont tf = title_->font();
  tf.setPointSizeF(tf.pointSizeF() * 1.3);
  tf.setWeight(QFont::DemiBold);
  title_->setFont(tf);
  header->addWidget(title_, 1);
  header->addStretch(0);  // keeps the controls at the right while the title has a line of its own
  auto* nav = new QHBoxLayout;
  nav->setSpacing(2);
  previous_ = iconButton("chevron.left", QStringLiteral("\u2039"));
  today_ = new QPushButton(QStringLiteral("Today"));
  next_ = iconButton("chevron.right", QStringLiteral("\u203a"));
  nav->addWidget(previous_);
  nav->addWidget(today_);
  nav->addWidget(next_);
  header->addLayout(nav);
  auto* segments = new QHBoxLayout;
  segments->setSpacing(0);
  spans_ = new QButtonGroup(this);
  spans_->setExclusive(true);
  for (CalendarSpan s : kSpans) {
    auto* b = new QPushButton(rawValue(s));
    b->setCheckable(true);
    b->setObjectName(QStringLiteral("span") + rawValue(s));
    // The button's id is the span's number. The click handler casts it back and render() finds the
    // button by it, so the two must agree.
    spans_->addButton(b, static_cast<int>(s));
    segments->addWidget(b);
  }
  header->addLayout(segments);
  newEvent_ = iconButton("plus", QStringLiteral("+"));
  newEvent_->setObjectName("newEvent");
  newEvent_->setAccessibleName(QStringLiteral("New Event"));
  newEvent_->setToolTip(QStringLiteral("New event"));
  header->addWidget(newEvent_);
  rv->addLayout(header);
  rv->addWidget(line());
  problem_ = new QLabel;
  problem_->setObjectName("problem");
  problem_->setWordWrap(true);
  problem_->setTextFormat(Qt::PlainText);
  problem_->setContentsMargins(8, 8, 8, 8);
  problem_->setStyleSheet("color: #d9730d");
  problem_->hide();
  rv->addWidget(problem_);
  grids_ = new QStackedWidget;
  GridActions actions;
  // The colour is looked up when a grid asks for it, so it follows the calendars loaded last. The
  // other actions pass gestures on to the screen; the grids change nothing themselves.
  actions.color = [this](const EventItem& e) { return screen_->color(e); };
  actions.open = [this](const EventItem& e) { screen_->open(e); };
  actions.create = [this](const QDateTime& t) { screen_->create(t); };
  actions.show = [this](const QDateTime& d) { screen_->show(d); };
  timeGrid_ = new TimeGridView(actions);
  monthGrid_ = new MonthGridView(actions);
  yearGrid_ = new YearGridView(actions);
  grids_->addWidget(timeGrid_);
  grids_->addWidget(monthGrid_);
  grids_->addWidget(yearGrid_);
  rv->addWidget(grids_, 1);

  addWidget(left);
  addWidget(right);
  setStretchFactor(1, 1);
  setSizes({240, 800});

  // The selection follows the mouse and the arrow keys alike.
  connect(picker_, &QCalendarWidget::selectionChanged, this, [this] { screen_->pick(picker_->selectedDate()); });
  connect(previous_, &QToolButton::clicked, this, [this] { screen_->move(-1); });
  connect(next_, &QToolButton::clicked, this, [this] { screen_->move(1); });
  connect(today_, &QPushButton::clicked, this, [this] { screen_->today(); });
  connect(spans_, &QButtonGroup::idClicked, this, [this](int id) { screen_->setSpan(static_cast<CalendarSpan>(id)); });
  connect(newEvent_, &QToolButton::clicked, this, [this] { screen_->newEvent(); });
  connect(this, &QSplitter::splitterMoved, this, [this] { placeTitle(); });
  connect(screen_, &CalendarScreen::changed, this, [this] { render(); });
  connect(screen_, &CalendarScreen::sheetsChanged, this, [this] { renderSheets(); });
  // This first drawing has no occurrences to show yet; showEvent() calls refresh() for them.
  render();
}

// The dialogs are built on window(), not on this view, so they are deleted by hand. Doing it in
// the body comes before the members go, among them ownWorkspace_, to which the detail dialog was
// given a reference.
CalendarView::~CalendarView() {
  if (detail_) delete detail_;
  if (editor_) delete editor_;
}

// The order matters. shown() asks for a scroll, refresh() may start a load, and render() then
// takes the scroll while that load runs, so the request lasts until the events are in. If the key
// is unchanged no load starts and this one scroll settles it.
void CalendarView::showEvent(QShowEvent* e) {
  QSplitter::showEvent(e);
  screen_->shown();
  screen_->refresh();
  render();
}

QWidget* CalendarView::currentGrid() const { return grids_->currentWidget(); }

void CalendarView::resizeEvent(QResizeEvent* e) {
  QSplitter::resizeEvent(e);
  placeTitle();
}

// Moves the title between the header's row and the line above it. The row's width less its margins
// is compared with the controls and the shortest form: with 500 of room and 380 of controls, a
// shortest form of 110 fits in the 120 left and stays beside them, while one of 130 goes above.
void CalendarView::placeTitle() {
  int controls = 0;
  for (int i = 0; i < headerRow_->count(); ++i) {
    QLayoutItem* it = headerRow_->itemAt(i);
    // The title and the stretch give way to the controls, so neither counts. Each control brings
    // one spacing with it, which covers the gaps between them and the one after the title.
    if (it->widget() == title_ || it->spacerItem()) continue;
    controls += it->sizeHint().width() + headerRow_->spacing();
  }
  const QMargins m = headerRow_->contentsMargins();
  // The width of the whole pane is used, not the title's own, which depends on where the title is
  // now.
  const int room = title_->parentWidget()->width() - m.left() - m.right();
  const QStringList forms = screen_->titles();
  const int shortest = forms.isEmpty() ? 0 : title_->fontMetrics().horizontalAdvance(forms.back()) + 2;
  const bool beside = CalendarScreen::titleBesideControls(room, controls, shortest);
  const bool isBeside = headerRow_->indexOf(title_) >= 0;
  // This runs on each resize and redraw; leaving here when the place is right avoids a needless
  // new layout.
  if (beside == isBeside) return;
  if (beside) {
    titleLine_->removeWidget(title_);
    titleLine_->setContentsMargins(12, 0, 12, 0);
    // Index 0 and stretch 1 give back the place the constructor gave it, left of the controls and
    // taking the spare width.
    headerRow_->insertWidget(0, title_, 1);
  } else {
    headerRow_->removeWidget(title_);
    titleLine_->setContentsMargins(12, 10, 12, 0);
    titleLine_->addWidget(title_);
  }
}

// Sets everything from the screen's present values and keeps no record of what changed, so it can
// be called at any time after construction. The title's forms go in before placeTitle(), so that
// the label holds the new text when it is moved.
void CalendarView::render() {
  const CalendarScreen& s = *screen_;
  static_cast<TitleLabel*>(title_)->setForms(s.titles());
  placeTitle();
  previous_->setToolTip(s.previousHelp());
  next_->setToolTip(s.nextHelp());
  // Named as they read, for the keyboard and screen readers: the chevrons alone say nothing.
  previous_->setAccessibleName(s.previousHelp());
  next_->setAccessibleName(s.nextHelp());
  // The group is exclusive, so this unchecks the other spans. Checking from code does not raise
  // idClicked, so setSpan() is not called again.
  spans_->button(static_cast<int>(s.span()))->setChecked(true);
  newEvent_->setEnabled(s.canCreate());
  const QDate d = s.context().date(s.day());
  // Setting the date raises selectionChanged, which comes back through pick(). The test keeps a
  // redraw on the same date from starting that round.
  if (picker_->selectedDate() != d) picker_->setSelectedDate(d);
  problem_->setVisible(s.problem().has_value());
  problem_->setText(s.problem().value_or(QString()));
  switch (s.span()) {
    case CalendarSpan::day:
    case CalendarSpan::week:
      timeGrid_->setGrid(s.timeGrid());
      grids_->setCurrentWidget(timeGrid_);
      // Asked last, once the grid has its events and is the visible page, because the earliest
      // hour depends on them.
      if (screen_->takeTimeGridScroll()) timeGrid_->scrollToEarliest();
      break;
    case CalendarSpan::month:
      monthGrid_->setGrid(s.monthGrid());
      grids_->setCurrentWidget(monthGrid_);
      break;
    case CalendarSpan::year:
      yearGrid_->setGrid(s.yearGrid());
      grids_->setCurrentWidget(yearGrid_);
      break;
  }
  renderCalendars();
}

// Rebuilds the list only when an account or a calendar's id, name or colour has changed. A click
// on a box leads back here through setShown() and changed(); since the key is then the same, the
// box is kept and not deleted in the middle of its own signal.
void CalendarView::renderCalendars() {
  QStringList parts = screen_->emails();
  for (const auto& c : screen_->calendars()) parts << c.id() + c.info.name + c.info.color;
  const QString key = parts.join(u'\n');
  if (key == listKey_) {
    for (auto* box : calendarList_->parentWidget()->findChildren<QCheckBox*>()) {
      for (const auto& c : screen_->calendars()) {
        // A box whose mark changes here raises toggled, but setShown() finds the screen already in
        // that state and returns, so the round ends.
        if (c.id() == box->objectName()) box->setChecked(!screen_->isHidden(c));
      }
    }
    return;
  }
  listKey_ = key;
  // Taking an item out of the layout does not delete its widget, so both are deleted. The last
  // item, the stretch, stays.
  while (calendarList_->count() > 1) {
    QLayoutItem* it = calendarList_->takeAt(0);
    delete it->widget();
    delete it;
  }
  int at = 0;
  // With a single account its address would head the whole list and tell nothing apart, so
  // headings start at two.
  const bool headings = screen_->emails().size() >= 2;
  for (const QString& email : screen_->emails()) {
    if (headings) {
      auto* h = new QLabel(email);
      h->setFont(captionFont(h));
      h->setStyleSheet("color: rgba(0,0,0,140)");
      h->setContentsMargins(0, 4, 0, 0);
      calendarList_->insertWidget(at++, h);
    }
    for (const auto& c : screen_->calendars()) {
      // The list follows the order of the accounts. A calendar still held from an account no
      // longer among them gets no box.
      if (c.email != email) continue;
      auto* box = new QCheckBox(c.info.name);
      box->setObjectName(c.id());
      box->setIcon(dot(toColor(colorOf(c), this)));
      box->setChecked(!screen_->isHidden(c));
      // The calendar is copied into the handler because each finished load replaces the screen's
      // list. Connecting after setChecked() keeps the starting mark from being reported as a
      // click.
      connect(box, &QCheckBox::toggled, this, [this, c](bool on) { screen_->setShown(c, on); });
      calendarList_->insertWidget(at++, box);
    }
  }
}

// Compares each open dialog with the screen by id, closes one that no longer matches and then
// opens what is asked for. An edit from the detail thus runs in two rounds: clearing the chosen
// event closes the detail, and setting the draft opens the editor.
void CalendarView::renderSheets() {
  const CalendarScreen& s = *screen_;
  // The detail.
  if (detail_ && (!s.chosen() || s.chosen()->id() != detailFor_)) {
    QDialog* d = detail_;
    // Cleared before close(), which raises rejected: the handler below then sees that this dialog
    // is no longer the current one and does not dismiss the event just chosen in its place.
    detail_ = nullptr;
    d->close();
    // Deleted later, not at once, since this can run inside a callback or signal of the dialog
    // itself.
    d->deleteLater();
  }
  if (s.chosen() && !detail_) {
    const EventItem item = *s.chosen();
    detailFor_ = item.id();
    const auto cal = s.calendarOf(item);
    // The report may come after the screen is gone, and the guarded pointer is then null. The id
    // travels with it so that detailDone() can tell whether this event is still the one open.
    QPointer<CalendarScreen> screen = screen_;
    const QString id = item.id();
    auto* m = new EventDetail(model_, s.context(), item.email, item.occurrence,
                              cal ? std::optional<api::CalendarInfo>(cal->info) : std::nullopt,
                              [screen, id](EventAction a) {
                                if (screen) screen->detailDone(id, a);
                              });
    auto* dlg = new EventDetailDialog(m, *workspace_, window());
    detail_ = dlg;
    // Covers the ways a user closes the dialog without a report, such as Escape. Dismissing raises
    // sheetsChanged(), and the next round here clears detail_ and deletes the dialog.
    connect(dlg, &QDialog::rejected, this, [this, dlg] {
      if (detail_ == dlg) screen_->dismissDetail();
    });
    // open() returns at once and does not wait for an answer, so results arrive through the
    // callbacks above.
    dlg->open();
  }
  // The editor.
  if (editor_ && (!s.editing() || s.editing()->id != editorFor_)) {
    QDialog* d = editor_;
    editor_ = nullptr;
    d->close();
    d->deleteLater();
  }
  if (s.editing() && !editor_) {
    const EventDraft draft = *s.editing();
    editorFor_ = draft.id;
    // The editor is offered just the calendars that can be written to, as they stand now; a load
    // that finishes while it is open does not change this list.
    std::vector<CalendarItem> writable;
    for (const auto& c : s.calendars()) {
      if (c.info.writable) writable.push_back(c);
    }
    QPointer<CalendarScreen> screen = screen_;
    const QUuid id = draft.id;
    auto* m = new EventEditor(model_, s.context(), draft, writable, [screen, id](bool saved) {
      if (screen) screen->editorDone(id, saved);
    });
    auto* dlg = new EventEditorDialog(m, window());
    editor_ = dlg;
    connect(dlg, &QDialog::rejected, this, [this, dlg] {
      // As with the detail, a dialog already replaced must not dismiss the draft of its successor.
      if (editor_ == dlg) screen_->dismissEditor();
    });
    dlg->open();
  }
}

}  // namespace ambervale::calendar
