/*
 * Builds the two dialogs over the detail and editor models and passes clicks, keys and edits on to
 * them. The detail dialog fills in its texts once; afterwards render() only updates the problem
 * line and swaps the buttons for the delete question. The editor dialog writes each field straight
 * into the model's draft, and its render() follows the changed signal for Save, the problem line
 * and the two questions. Dates pass through toEdit and fromEdit, which translate between the
 * draft's instants and the digits in the pickers. Each dialog becomes the parent of its model, so
 * the model is deleted with it.
 */
#include "ambervale/calendar/event_sheets_widgets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QFormLayout>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "ambervale/calendar/grids_widgets.h"
#include "ambervale/common/ports_widgets.h"

namespace ambervale::calendar {
namespace {

constexpr const char* kOrange = "color: #d9730d";

// Plain text format keeps Qt from guessing at rich text: a title holding "<b>" shows those
// characters as they are.
QLabel* plain(const QString& text, bool selectable = false) {
  auto* l = new QLabel(text);
  l->setTextFormat(Qt::PlainText);
  l->setWordWrap(true);
  if (selectable) l->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return l;
}

// A row of a symbol and a text.
QWidget* symbolRow(const char* symbol, QWidget* text) {
  auto* w = new QWidget;
  auto* h = new QHBoxLayout(w);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(6);
  auto* i = new QLabel;
  const QIcon icon = common::icon(QString::fromUtf8(symbol));
  i->setPixmap(icon.pixmap(14, 14));
  // The fixed width, a little more than the 14-pixel icon, makes the texts of all rows start at
  // the same x position.
  i->setFixedWidth(16);
  i->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
  h->addWidget(i, 0, Qt::AlignTop);
  h->addWidget(text, 1);
  return w;
}

QFont callout(const QWidget* w) { return captionFont(w, 0.93); }

}  // namespace

EventDetailDialog::EventDetailDialog(EventDetail* model, common::Workspace& workspace, QWidget* parent)
    : QDialog(parent), model_(model), workspace_(workspace) {
  // From here the dialog owns the model; a caller must not delete it separately while the dialog
  // is in use.
  model_->setParent(this);
  setWindowModality(Qt::WindowModal);
  setFixedWidth(460);
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(20, 20, 20, 20);
  v->setSpacing(10);
  const EventDetail& m = *model_;
  const api::Occurrence& o = m.occurrence();
  setWindowTitle(m.title());

  auto* title = plain(m.title(), true);
  title->setObjectName("title");
  QFont tf = title->font();
  tf.setPointSizeF(tf.pointSizeF() * 1.3);
  tf.setWeight(QFont::DemiBold);
  title->setFont(tf);
  v->addWidget(title);
  auto* when = plain(m.when());
  when->setObjectName("when");
  when->setStyleSheet("color: rgba(0,0,0,140)");
  v->addWidget(when);
  if (m.repeats()) {
    auto* r = plain(QStringLiteral("Repeats"));
    r->setFont(callout(r));
    r->setStyleSheet("color: rgba(0,0,0,140)");
    // The rule beside the word, when the worker says it.
    QWidget* line = r;
    // With a rule, the row holds the word and the rule side by side; without one, the label itself
    // is the row.
    if (const QString rule = m.repeatRule(); !rule.isEmpty()) {
      line = new QWidget;
      auto* h = new QHBoxLayout(line);
      h->setContentsMargins(0, 0, 0, 0);
      h->setSpacing(8);
      auto* said = plain(rule, true);
      said->setObjectName("repeatRule");
      said->setFont(callout(said));
      h->addWidget(r, 0, Qt::AlignTop);
      h->addWidget(said, 1);
    }
    v->addWidget(symbolRow("repeat", line));
  }
  if (m.calendar()) {
    auto* c = plain(m.calendar()->name);
    c->setFont(callout(c));
    v->addWidget(symbolRow("calendar", c));
  }
  if (!o.location.isEmpty()) v->addWidget(symbolRow("mappin.and.ellipse", plain(o.location, true)));
  if (auto url = m.meeting()) {
    auto* b = new QPushButton(QStringLiteral("Join the meeting"));
    b->setFlat(true);
    b->setStyleSheet("text-align: left; color: palette(link)");
    b->setCursor(Qt::PointingHandCursor);
    // The address is copied into the handler, since url ends with this block and the click comes
    // later.
    connect(b, &QPushButton::clicked, this, [this, u = *url] { workspace_.openUrl(u); });
    v->addWidget(symbolRow("video", b));
  }
  if (!m.organizer().isEmpty()) {
    auto* l = plain(m.organizer());
    l->setFont(callout(l));
    v->addWidget(symbolRow("person", l));
  }
  if (!m.guests().isEmpty()) {
    auto* l = plain(m.guests());
    l->setObjectName("guests");
    l->setFont(callout(l));
    // Shows at most about four lines of guests, so a long list cannot stretch the dialog: with a
    // line spacing of 16 pixels the limit is 66.
    l->setMaximumHeight(QFontMetrics(l->font()).lineSpacing() * 4 + 2);
    l->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    v->addWidget(symbolRow("person.2", l));
  }
  if (!o.description.isEmpty()) {
    auto* d = new QTextBrowser;
    d->setObjectName("description");
    d->setPlainText(o.description);
    d->setOpenLinks(false);
    d->setFrameShape(QFrame::NoFrame);
    d->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The text must be laid out at a width before its height means anything; 400 fits inside the
    // 460-pixel dialog less its two 20-pixel margins.
    d->document()->setTextWidth(400);
    const int h = static_cast<int>(d->document()->size().height()) + 24;
    // Grows with the text up to 180 pixels and scrolls beyond that: a text 100 high gets 124, one
    // 300 high gets 180.
    d->setFixedHeight(std::min(180, h));
    v->addWidget(d);
  }
  problem_ = plain(QString());
  problem_->setObjectName("problem");
  problem_->setFont(callout(problem_));
  problem_->setStyleSheet(kOrange);
  problem_->hide();
  v->addWidget(problem_);

  actions_ = new QWidget;
  auto* row = new QHBoxLayout(actions_);
  row->setContentsMargins(0, 0, 0, 0);
  if (auto url = m.link()) {
    auto* b = new QPushButton(QStringLiteral("Open in Google Calendar"));
    b->setFlat(true);
    b->setFont(callout(b));
    b->setStyleSheet("color: palette(link)");
    connect(b, &QPushButton::clicked, this, [this, u = *url] { workspace_.openUrl(u); });
    row->addWidget(b);
  }
  row->addStretch(1);
  auto* close = new QPushButton(QStringLiteral("Close"));
  // Buttons in a QDialog are auto-default unless told otherwise, and Close would then take over
  // Return on getting focus. Where the event can be changed, Edit is the default.
  close->setAutoDefault(false);
  connect(close, &QPushButton::clicked, this, [this] { model_->close(); });
  row->addWidget(close);
  // Escape is Close, or while the question is asked, its cancel.
  auto* esc = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  // Goes through the model because QDialog's own handling of Escape would hide the dialog without
  // done being called.
  connect(esc, &QShortcut::activated, this, [this] {
    if (model_->confirmingDelete()) model_->cancelDelete();
    else model_->close();
  });
  v->addWidget(actions_);
  // Delete, Edit and the question exist only for a writable calendar, which is why render() tests
  // question_ before using it.
  if (m.canChange()) {
    auto* del = new QPushButton(QStringLiteral("Delete\u2026"));
    del->setObjectName("delete");
    del->setAutoDefault(false);
    connect(del, &QPushButton::clicked, this, [this] { model_->askDelete(); });
    row->addWidget(del);
    auto* edit = new QPushButton(QStringLiteral("Edit\u2026"));
    edit->setObjectName("edit");
    edit->setDefault(true);
    connect(edit, &QPushButton::clicked, this, [this] { model_->edit(); });
    row->addWidget(edit);

    // The question takes the buttons' place inside the sheet, so nothing is drawn over the
    // event it asks about; no answer is the default, so Return deletes nothing.
    question_ = new QFrame;
    question_->setObjectName("deleteQuestion");
    auto* q = new QVBoxLayout(question_);
    q->setContentsMargins(0, 4, 0, 0);
    q->setSpacing(8);
    auto* ask = plain(m.confirmTitle());
    ask->setObjectName("confirmTitle");
    QFont af = ask->font();
    af.setWeight(QFont::DemiBold);
    ask->setFont(af);
    q->addWidget(ask);
    auto* answers = new QHBoxLayout;
    answers->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"));
    cancel->setObjectName("cancelDelete");
    connect(cancel, &QPushButton::clicked, this, [this] { model_->cancelDelete(); });
    answers->addWidget(cancel);
    // Cancel comes first to match deleteQuestion(); the loop then appends the delete buttons in
    // the order of deleteChoices().
    std::vector<QPushButton*> made{cancel};
    for (const auto& c : m.deleteChoices()) {
      auto* b = new QPushButton(c.label);
      b->setStyleSheet(QStringLiteral("color: #c62828"));
      // The id is copied because the list from deleteChoices() is gone after the loop. The handler
      // need not close the question: remove() does so and render() follows.
      connect(b, &QPushButton::clicked, this, [this, id = c.id] { model_->remove(id); });
      answers->addWidget(b);
      made.push_back(b);
    }
    common::bindQuestionKeys(question_, made, m.deleteQuestion());
    q->addLayout(answers);
    question_->hide();
    v->addWidget(question_);
  }
  // No first render() is needed here: the problem line and the question were hidden by hand above.
  connect(model_, &EventDetail::changed, this, [this] { render(); });
}

// The frame is drawn after the base class has painted, so it stays on top. A one-pixel pen covers
// one pixel more than the rectangle's width, hence the -1: at 460 wide, the right edge falls on
// pixel 459, the last one visible.
void EventDetailDialog::paintEvent(QPaintEvent* e) {
  QDialog::paintEvent(e);
  QPainter p(this);
  p.setPen(QPen(palette().color(QPalette::Mid), 1));
  p.setBrush(Qt::NoBrush);
  p.drawRect(rect().adjusted(0, 0, -1, -1));
}

void EventDetailDialog::render() {
  problem_->setVisible(model_->problem().has_value());
  problem_->setText(model_->problem().value_or(QString()));
  if (question_) {
    const bool asking = model_->confirmingDelete();
    question_->setVisible(asking);
    actions_->setVisible(!asking);
    // Focus moves to Cancel, away from the delete buttons. The button is found by its object name,
    // so the name here and the one set in the constructor must stay the same.
    if (asking) question_->findChild<QPushButton*>("cancelDelete")->setFocus();
  }
}

// The field handlers write into the draft without emitting changed, so typing does not cause a
// render(). Choosing a calendar goes through select(), which does emit, because Save depends on
// it.
EventEditorDialog::EventEditorDialog(EventEditor* model, QWidget* parent) : QDialog(parent), model_(model) {
  model_->setParent(this);
  setWindowModality(Qt::WindowModal);
  setFixedSize(480, 560);
  setWindowTitle(model_->draft().isNew() ? QStringLiteral("New Event") : model_->draft().summary);
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  auto* scroll = new QScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  auto* formHost = new QWidget;
  auto* form = new QFormLayout(formHost);
  form->setContentsMargins(20, 16, 20, 16);
  form->setVerticalSpacing(10);
  form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  EventDraft& d = model_->draft();

  auto* title = new QLineEdit(d.summary);
  title->setObjectName("Title");
  connect(title, &QLineEdit::textEdited, this, [this](const QString& t) { model_->draft().summary = t; });
  form->addRow(QStringLiteral("Title"), title);

  auto* calendar = new QComboBox;
  calendar->setObjectName("Calendar");
  int chosen = -1;
  for (const auto& e : model_->calendarEntries()) {
    // Checked before the item is added, when count() is still the index it will get: with two
    // items present, a match becomes index 2. Without a match, -1 leaves the box empty.
    if (e.tag == model_->selection()) chosen = calendar->count();
    calendar->addItem(e.label, e.tag);
  }
  calendar->setCurrentIndex(chosen);
  calendar->setEnabled(model_->calendarEnabled());
  // activated fires only when the user picks an entry, so setting the index above does not reach
  // the model.
  connect(calendar, &QComboBox::activated, this,
          [this, calendar](int i) { model_->select(calendar->itemData(i).toString()); });
  form->addRow(QStringLiteral("Calendar"), calendar);

  auto* allDay = new QCheckBox;
  allDay->setObjectName("All day");
  allDay->setChecked(d.allDay);
  // Only the flag changes; the draft keeps its start and end, and the pickers are filled again in
  // the new format.
  connect(allDay, &QCheckBox::toggled, this, [this](bool on) {
    model_->draft().allDay = on;
    renderDates();
  });
  form->addRow(QStringLiteral("All day"), allDay);

  starts_ = new QDateTimeEdit;
  starts_->setObjectName("Starts");
  starts_->setCalendarPopup(true);
  ends_ = new QDateTimeEdit;
  ends_->setObjectName("Ends");
  ends_->setCalendarPopup(true);
  connect(starts_, &QDateTimeEdit::dateTimeChanged, this, [this](const QDateTime& t) {
    if (auto at = fromEdit(t)) model_->draft().start = *at;
    // Keeps the end from falling before the start. If the event runs 09:00 to 10:00 and the start
    // moves to 11:00, the end picker is pushed to 11:00 as well, and its own handler writes that
    // into the draft.
    ends_->setMinimumDateTime(t);
  });
  connect(ends_, &QDateTimeEdit::dateTimeChanged, this, [this](const QDateTime& t) {
    // When the digits give no instant, the draft keeps its previous end.
    if (auto at = fromEdit(t)) model_->draft().end = *at;
  });
  form->addRow(QStringLiteral("Starts"), starts_);
  form->addRow(QStringLiteral("Ends"), ends_);
  renderDates();

  if (model_->showsRepeat()) {
    auto* repeat = new QComboBox;
    repeat->setObjectName("Repeat");
    int at = -1;
    for (const auto& e : EventEditor::repeatEntries()) {
      // A frequency outside the list selects nothing, and the draft keeps its value until the user
      // picks an entry.
      if (e.tag == d.repeats) at = repeat->count();
      repeat->addItem(e.label, e.tag);
    }
    repeat->setCurrentIndex(at);
    connect(repeat, &QComboBox::activated, this,
            [this, repeat](int i) { model_->draft().repeats = repeat->itemData(i).toString(); });
    form->addRow(QStringLiteral("Repeat"), repeat);
    repeatRow_ = repeat;
  }

  auto* location = new QLineEdit(d.location);
  location->setObjectName("Location");
  connect(location, &QLineEdit::textEdited, this, [this](const QString& t) { model_->draft().location = t; });
  form->addRow(QStringLiteral("Location"), location);

  auto* notesBox = new QGroupBox(QStringLiteral("Notes"));
  auto* nv = new QVBoxLayout(notesBox);
  auto* notes = new QPlainTextEdit(d.notes);
  notes->setObjectName("Notes");
  notes->setMinimumHeight(80);
  // The text is set before this connection, so filling the box does not count as an edit.
  connect(notes, &QPlainTextEdit::textChanged, this, [this, notes] { model_->draft().notes = notes->toPlainText(); });
  nv->addWidget(notes);
  form->addRow(notesBox);

  auto* notify = new QCheckBox(QStringLiteral("Email the guests about this"));
  notify->setObjectName("notify");
  notify->setChecked(d.notify);
  connect(notify, &QCheckBox::toggled, this, [this](bool on) { model_->draft().notify = on; });
  form->addRow(notify);
  scroll->setWidget(formHost);
  v->addWidget(scroll, 1);

  auto* rule = new QFrame;
  rule->setFrameShape(QFrame::HLine);
  rule->setFrameShadow(QFrame::Plain);
  rule->setStyleSheet("color: rgba(0,0,0,40)");
  v->addWidget(rule);
  actions_ = new QWidget;
  auto* row = new QHBoxLayout(actions_);
  row->setContentsMargins(12, 12, 12, 12);
  problem_ = plain(QString());
  problem_->setObjectName("problem");
  problem_->setFont(callout(problem_));
  problem_->setStyleSheet(kOrange);
  // Limits a long error to about three lines, since the dialog has a fixed size and this row
  // shares it with the form.
  problem_->setMaximumHeight(QFontMetrics(problem_->font()).lineSpacing() * 3 + 2);
  row->addWidget(problem_, 1);
  row->addStretch();
  auto* cancel = new QPushButton(QStringLiteral("Cancel"));
  cancel->setObjectName("cancel");
  cancel->setAutoDefault(false);
  connect(cancel, &QPushButton::clicked, this, [this] { model_->cancel(); });
  // Escape is Cancel, or while the discard question is asked, its way back to the editor.
  auto* esc = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  connect(esc, &QShortcut::activated, this, [this] {
    if (model_->askingDiscard()) model_->keepEditing();
    else model_->cancel();
  });
  row->addWidget(cancel);
  save_ = new QPushButton;
  save_->setObjectName("save");
  // Return in a single-line field therefore saves; Cancel gives up auto-default above so that it
  // cannot take this role.
  save_->setDefault(true);
  connect(save_, &QPushButton::clicked, this, [this] {
    model_->save();
  });
  row->addWidget(save_);
  v->addWidget(actions_);

  // The discard question takes the buttons' place, as the detail's delete question does.
  discard_ = new QFrame;
  discard_->setObjectName("discardQuestion");
  auto* q = new QHBoxLayout(discard_);
  q->setContentsMargins(12, 12, 12, 12);
  auto* ask = plain(EventEditor::discardTitle());
  ask->setObjectName("discardTitle");
  QFont af = ask->font();
  af.setWeight(QFont::DemiBold);
  ask->setFont(af);
  q->addWidget(ask, 1);
  const common::Choices choices = EventEditor::discardChoices();
  // Taken by position: entry 0 of discardChoices() is Discard and entry 1 is Cancel.
  auto* toss = new QPushButton(choices[0].text);
  toss->setObjectName("discard");
  toss->setStyleSheet(QStringLiteral("color: #c62828"));
  connect(toss, &QPushButton::clicked, this, [this] { model_->discard(); });
  keep_ = new QPushButton(choices[1].text);
  keep_->setObjectName("keepEditing");
  connect(keep_, &QPushButton::clicked, this, [this] { model_->keepEditing(); });
  q->addWidget(keep_);
  q->addWidget(toss);
  // The buttons are listed in the order of choices, not in the order they are laid out, where
  // keeping the draft comes first.
  common::bindQuestionKeys(discard_, {toss, keep_}, choices);
  discard_->hide();
  v->addWidget(discard_);
  connect(model_, &EventEditor::changed, this, [this] { render(); });
  // Sets the Save button's text and enabled state, which have no value until now, and hides the
  // empty problem line.
  render();
}

// The pickers show the wall-clock time of the user's calendar; a time a clock change skips is
// read as the first one after it. An all-day draft's dates are those of the zone its save names.
QDateTime EventEditorDialog::toEdit(const QDateTime& t) const {
  const QDateTime l = model_->draft().dates(model_->context()).local(t);
  // Keeps the digits and drops the zone, so the picker shows 09:00 for an event at 09:00 in the
  // calendar's zone even when the computer runs in another one.
  return QDateTime(l.date(), l.time());
}

// The way back from toEdit: the picker's digits are read as wall-clock time in the same context.
// The callers leave the draft alone when no instant results. An all-day picker hides its time but
// still holds one, and that is passed on too.
std::optional<QDateTime> EventEditorDialog::fromEdit(const QDateTime& v) const {
  const QTime t = v.time();
  return model_->draft().dates(model_->context()).dateBySetting(v.date(), t.hour(), t.minute(), t.second());
}

void EventEditorDialog::renderDates() {
  const EventDraft d = model_->draft();
  const QString format = d.allDay ? QStringLiteral("yyyy-MM-dd") : QStringLiteral("yyyy-MM-dd HH:mm");
  for (auto* e : {starts_, ends_}) {
    // Signals stay blocked here and below, so filling the pickers is not written back as an edit;
    // otherwise merely opening the editor could make touched() true.
    const QSignalBlocker block(e);
    e->setDisplayFormat(format);
  }
  {
    const QSignalBlocker a(starts_), b(ends_);
    starts_->setDateTime(toEdit(d.start));
    // The minimum is moved before the end is set, because a minimum left from an earlier start
    // could push the new end later.
    ends_->setMinimumDateTime(toEdit(d.start));
    ends_->setDateTime(toEdit(d.end));
  }
}

void EventEditorDialog::render() {
  const EventEditor& m = *model_;
  problem_->setVisible(m.problem().has_value());
  problem_->setText(m.problem().value_or(QString()));
  save_->setText(m.saveLabel());
  save_->setEnabled(m.saveEnabled());
  const bool asking = m.askingDiscard();
  // Acts only when the question opens or closes, so other changed signals leave the focus alone.
  // isVisibleTo also answers correctly before the dialog itself is on screen, when isVisible would
  // be false.
  if (asking != discard_->isVisibleTo(this)) {
    // Remembered before the buttons are hidden, because hiding the focused widget moves the focus
    // elsewhere.
    if (asking) before_ = focusWidget();
    actions_->setVisible(!asking);
    discard_->setVisible(asking);
    if (asking) keep_->setFocus(Qt::OtherFocusReason);
    else if (before_) before_->setFocus(Qt::OtherFocusReason);
  }
  // Queued so that the message box does not run its event loop inside the changed signal sent by
  // save(). asking_ keeps further renders from queueing a second box.
  if (m.askingWhich() && !asking_) {
    asking_ = true;
    QMetaObject::invokeMethod(this, [this] { askWhich(); }, Qt::QueuedConnection);
  }
}

void EventEditorDialog::askWhich() {
  // The question may have ended between queueing and this call; the flag is reset so that a later
  // save can ask again.
  if (!model_->askingWhich()) {
    asking_ = false;
    return;
  }
  // On the heap and checked after: the editor can be deleted while the question runs.
  QPointer<EventEditorDialog> self(this);
  // The box is a child of the dialog and is deleted with it, so it needs a guarded pointer of its
  // own.
  QPointer<QMessageBox> box = new QMessageBox(this);
  box->setWindowTitle(QStringLiteral("Change this event, or every event in the series?"));
  box->setText(QStringLiteral("Change this event, or every event in the series?"));
  auto* one = box->addButton(QStringLiteral("This Event Only"), QMessageBox::AcceptRole);
  auto* all = box->addButton(QStringLiteral("All Events"), QMessageBox::AcceptRole);
  box->addButton(QMessageBox::Cancel);
  box->exec();
  if (!self || !box) return;
  // Reset before the model is told, since its answer emits changed and runs render() again.
  asking_ = false;
  // Kept only for comparison: after the box is deleted the button pointers are compared but not
  // followed. Cancel, or closing the box, matches neither button and ends in dismissQuestion().
  const QAbstractButton* clicked = box->clickedButton();
  delete box.data();
  if (clicked == one) model_->answer(SaveMode::thisEventOnly);
  else if (clicked == all) model_->answer(SaveMode::allEvents);
  else model_->dismissQuestion();
}

}  // namespace ambervale::calendar
