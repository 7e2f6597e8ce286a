/*
 * Builds the compose sheet from widgets and keeps it in step with its model. What the user types
 * or presses goes to the model; the model answers with its changed signal, and one render pass
 * copies its state back into the widgets. The message body is the exception: it is filled once and
 * from then on only reports to the model. Attachment chips sit in a strip that works out its own
 * rows and height, and it is rebuilt when the list of files changes. Closing the sheet passes
 * through one place, which asks first when the message has been touched.
 */
#include "ambervale/mail/compose_widgets.h"

#include <QCoreApplication>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

#include "ambervale/common/ports_widgets.h"

namespace ambervale::mail {

namespace {

QFrame* divider() {
  auto* f = new QFrame;
  f->setFrameShape(QFrame::HLine);
  f->setFrameShadow(QFrame::Sunken);
  return f;
}

// Scales the point size, so a font of 10 points becomes 8.5 and the caption follows the size of
// the dialog's font.
QFont caption(QFont f) {
  f.setPointSizeF(f.pointSizeF() * 0.85);
  return f;
}

// setText moves the cursor to the end and clears the undo history. A render follows each
// keystroke, so a field that already agrees with the model must be left alone.
void setIfOther(QLineEdit* e, const QString& v) {
  if (e->text() != v) e->setText(v);
}

// A chip: the paperclip, the shown name (elided when the chip must be narrower) and the button that
// removes the file, named for it.
QFrame* chip(const Chip& c, std::function<void()> remove) {
  auto* w = new QFrame;
  w->setObjectName(QStringLiteral("chip"));
  w->setStyleSheet(QStringLiteral("#chip{background:rgba(128,128,128,26);border-radius:11px}"));
  auto* h = new QHBoxLayout(w);
  h->setContentsMargins(8, 4, 8, 4);
  h->setSpacing(4);
  auto* clip = new QLabel;
  QIcon i = common::icon(QStringLiteral("paperclip"));
  if (i.isNull()) clip->setText(QStringLiteral("\U0001F4CE"));
  else clip->setPixmap(i.pixmap(14, 14));
  h->addWidget(clip);
  auto* name = new QLabel(c.name);
  name->setObjectName(QStringLiteral("chipName"));
  // Plain text, so a file name that looks like markup is shown as written.
  name->setTextFormat(Qt::PlainText);
  name->setToolTip(c.name);
  // The label's text may later be elided; this property keeps the whole name, from which each
  // layout starts again.
  name->setProperty("fullName", c.name);
  h->addWidget(name, 1);
  auto* x = new QToolButton;
  x->setAutoRaise(true);
  x->setIcon(common::icon(QStringLiteral("xmark.circle.fill")));
  if (x->icon().isNull()) x->setText(QStringLiteral("\u2715"));
  x->setToolTip(removeName(c));
  x->setAccessibleName(removeName(c));
  QObject::connect(x, &QToolButton::clicked, w, [remove = std::move(remove)] { remove(); });
  h->addWidget(x);
  return w;
}

}  // namespace

// The chips, wrapped into rows as wide as the sheet; past three rows the strip scrolls.
class ChipStrip : public QScrollArea {
 public:
  ChipStrip() {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The inner widget is sized by place(), so the scroll area must not stretch it to the
    // viewport.
    setWidgetResizable(false);
    setWidget(new QWidget);
  }
  // Takes over the new chips and drops the old ones. A click on a chip's remove button leads here
  // through the model's signal and the render while that button is still emitting, so the old
  // chips are hidden now and deleted later; deleting them at once would destroy the sender inside
  // its own signal.
  void setChips(std::vector<QFrame*> chips) {
    for (QFrame* c : chips_) {
      c->hide();
      c->deleteLater();
    }
    chips_ = std::move(chips);
    for (QFrame* c : chips_) {
      // Changing a widget's parent hides it, so it has to be shown again.
      c->setParent(widget());
      c->show();
    }
    place();
  }
  const std::vector<QFrame*>& chips() const { return chips_; }

 protected:
  void resizeEvent(QResizeEvent* e) override {
    QScrollArea::resizeEvent(e);
    place();
  }
  // The scroll bar coming or going narrows or widens the viewport without resizing the strip: the
  // chips are placed again, so that none lies under the bar.
  bool viewportEvent(QEvent* e) override {
    if (e->type() == QEvent::Resize) place();
    return QScrollArea::viewportEvent(e);
  }

 private:
  static constexpr int kMargin = 10, kGap = 8, kRowsShown = 3;
  // Measures the chips at their full names, lays them out for the viewport's width, elides the
  // names that do not fit, then sets the height of the content and of the strip.
  void place() {
    // The resizing below sends resize events that call this method again; the flag stops that
    // recursion.
    if (placing_) return;
    placing_ = true;
    // Showing or hiding the scroll bar here changes the viewport's width at once: placed again for it.
    for (int pass = 0; pass < 2; ++pass) {
      const int was = viewport()->width();
      const int room = std::max(1, viewport()->width() - 2 * kMargin);
      std::vector<int> widths;
      int tall = 0;
      for (QFrame* c : chips_) {
        auto* name = c->findChild<QLabel*>(QStringLiteral("chipName"));
        // Puts the full name back before measuring. Otherwise a chip elided once would be measured
        // by its short text and would not grow again when the sheet widens.
        name->setText(name->property("fullName").toString());
        widths.push_back(c->sizeHint().width());
        tall = std::max(tall, c->sizeHint().height());
      }
      const auto places = placeChips(room, widths, kGap);
      int rows = 0;
      for (size_t i = 0; i < chips_.size(); ++i) {
        const ChipPlace& p = places[i];
        rows = std::max(rows, p.row + 1);
        if (p.width < widths[i]) {
          // Narrower than its name: the name gives up the difference, elided in its middle.
          auto* name = chips_[i]->findChild<QLabel*>(QStringLiteral("chipName"));
          // The margins, icon and button keep their size, so the label bears the whole cut. A chip
          // that wants 900 and gets 536 loses 364, and a label of 830 is left with 466.
          const int nameRoom = std::max(0, name->sizeHint().width() - (widths[i] - p.width));
          name->setText(name->fontMetrics().elidedText(name->text(), Qt::ElideMiddle, nameRoom));
        }
        chips_[i]->setGeometry(kMargin + p.x, kMargin + p.row * (tall + kGap), p.width, tall);
      }
      // With four rows of chips 28 tall the content is 20 + 112 + 24 = 156 high, while the strip
      // shows three rows, 20 + 84 + 16 = 120, and scrolls the rest.
      const int height = 2 * kMargin + rows * tall + std::max(0, rows - 1) * kGap;
      widget()->resize(viewport()->width(), height);
      const int shown = 2 * kMargin + std::min(rows, kRowsShown) * tall + std::max(0, std::min(rows, kRowsShown) - 1) * kGap;
      setFixedHeight(shown);
      // An unchanged width means the layout above still holds. The limit of two passes ends the
      // loop even if the scroll bar keeps coming and going.
      if (viewport()->width() == was) break;
    }
    placing_ = false;
  }
  std::vector<QFrame*> chips_;
  bool placing_ = false;
};

// Stands after ChipStrip because the conversion to QWidget* needs the complete class.
QWidget* ComposeView::chipRow() const { return chipsArea_; }

ComposeView::ComposeView(std::unique_ptr<ComposeModel> model, QWidget* parent)
    : QDialog(parent), model_(std::move(model)) {
  setWindowModality(Qt::WindowModal);
  setMinimumSize(560, 440);
  setWindowTitle(model_->mail().subject.isEmpty() ? QStringLiteral("New Message") : model_->mail().subject);
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);

  auto* formBox = new QWidget;
  form_ = new QFormLayout(formBox);
  form_->setContentsMargins(14, 14, 14, 0);
  // Creates a row, stores its line edit in the given member and ties it to one setter of the
  // model. textEdited reports the user's edits but not setText, so a render does not write back to
  // the model.
  auto field = [&](const char* title, QLineEdit*& e, void (ComposeModel::*set)(const QString&)) {
    e = new QLineEdit;
    e->setAccessibleName(QString::fromUtf8(title));
    form_->addRow(QString::fromUtf8(title), e);
    connect(e, &QLineEdit::textEdited, this, [this, set](const QString& t) { (model_.get()->*set)(t); });
  };
  field("To", to_, &ComposeModel::setTo);
  field("Cc", cc_, &ComposeModel::setCc);
  field("Bcc", bcc_, &ComposeModel::setBcc);
  field("Subject", subject_, &ComposeModel::setSubject);
  v->addWidget(formBox);
  v->addSpacing(8);
  v->addWidget(divider());

  auto* bodyBox = new QWidget;
  auto* bodyLayout = new QVBoxLayout(bodyBox);
  bodyLayout->setContentsMargins(8, 8, 8, 8);
  body_ = new QPlainTextEdit;
  body_->setFrameShape(QFrame::NoFrame);
  // Filled before the connection below, so the opening text does not come back as an edit.
  body_->setPlainText(model_->mail().text);
  connect(body_, &QPlainTextEdit::textChanged, this, [this] { model_->setText(body_->toPlainText()); });
  bodyLayout->addWidget(body_);
  v->addWidget(bodyBox, 1);

  chipsDivider_ = divider();
  v->addWidget(chipsDivider_);
  chipsArea_ = new ChipStrip;
  v->addWidget(chipsArea_);
  v->addWidget(divider());

  // The problem takes a line of its own across the sheet: beside "From" and the four buttons a
  // worker's error had the room of a few words and was cut.
  problem_ = new QLabel;
  problem_->setObjectName(QStringLiteral("problem"));
  problem_->setTextFormat(Qt::PlainText);
  problem_->setFont(caption(font()));
  problem_->setStyleSheet(QStringLiteral("color:#d9730d"));
  problem_->setWordWrap(true);
  problem_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  problem_->setContentsMargins(12, 10, 12, 0);
  v->addWidget(problem_);

  auto* bar = new QWidget;
  auto* h = new QHBoxLayout(bar);
  h->setContentsMargins(12, 12, 12, 12);
  from_ = new QLabel;
  from_->setTextFormat(Qt::PlainText);
  from_->setFont(caption(font()));
  from_->setForegroundRole(QPalette::PlaceholderText);
  h->addWidget(from_);
  h->addStretch();
  auto button = [&](const char* title) {
    auto* b = new QPushButton(QString::fromUtf8(title));
    // Push buttons in a dialog are auto-default, so Return in a line edit could otherwise press
    // one of them.
    b->setAutoDefault(false);
    h->addWidget(b);
    return b;
  };
  bccButton_ = button("Bcc");
  connect(bccButton_, &QPushButton::clicked, this, [this] { model_->showBcc(); });
  attach_ = button("Attach\u2026");
  connect(attach_, &QPushButton::clicked, this, [this] { model_->attach(); });
  cancel_ = button("Cancel");
  // Goes through reject, as QDialog does for Escape and for closing the window, so the three share
  // the question about discarding.
  connect(cancel_, &QPushButton::clicked, this, &ComposeView::reject);
  send_ = button("Send");
  connect(send_, &QPushButton::clicked, this, [this] { model_->send(); });
  // Its own shortcut object: a button's setText drops the shortcut set on it. The model ignores
  // it while the button is disabled.
  auto* sendKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return), this);
  connect(sendKey, &QShortcut::activated, this, [this] { model_->send(); });
  v->addWidget(bar);

  connect(model_.get(), &ComposeModel::changed, this, &ComposeView::render);
  // All the widgets that render touches must exist by now. This first pass fills the fields and
  // hides the rows and the strip that have nothing to show.
  render();
  (model_->mail().to.isEmpty() ? to_ : static_cast<QWidget*>(body_))->setFocus();
}

ComposeView::~ComposeView() = default;

void ComposeView::reject() {
  if (!model_->touched()) {
    model_->cancel();
    QDialog::reject();
    return;
  }
  // Another Escape while the question is up must not put a second one on top of it.
  if (question_) return;
  // A sheet on the sheet, not a nested loop: the window may take the sheet away meanwhile.
  auto* box = new QMessageBox(QMessageBox::Warning, QCoreApplication::applicationName(), ComposeModel::discardTitle(),
                              QMessageBox::NoButton, this);
  box->setObjectName(QStringLiteral("DiscardQuestion"));
  box->setWindowModality(Qt::WindowModal);
  box->setAttribute(Qt::WA_DeleteOnClose);
  const auto buttons = common::addChoices(*box, ComposeModel::discardChoices());
  // Only a click on Discard closes the sheet; ending the question in another way returns to the
  // message. With this view as the context, nothing runs if the sheet is destroyed first.
  connect(box, &QMessageBox::finished, this, [this, box, discard = buttons[ComposeModel::kDiscard]] {
    if (box->clickedButton() != discard) return;
    model_->cancel();
    QDialog::reject();
  });
  question_ = box;
  box->open();
}

// Copies the model's whole state on each change instead of tracking what changed. The body is left
// out because the model's text comes from there.
void ComposeView::render() {
  const api::SendMail& m = model_->mail();
  setIfOther(to_, m.to);
  setIfOther(cc_, m.cc);
  setIfOther(bcc_, m.bcc);
  setIfOther(subject_, m.subject);
  // Hides the label together with the field.
  form_->setRowVisible(bcc_, model_->bccFieldShown());
  bccButton_->setEnabled(model_->bccButtonEnabled());
  from_->setText(model_->from());
  problem_->setVisible(model_->problem().has_value());
  problem_->setText(model_->problem().value_or(QString()));
  send_->setText(model_->sendTitle());
  send_->setEnabled(model_->canSend());
  renderChips();
}

void ComposeView::renderChips() {
  const bool any = !model_->mail().files.isEmpty();
  chipsDivider_->setVisible(any);
  chipsArea_->setVisible(any);
  // Typing also triggers a render, and rebuilding the chips for each keystroke would be wasted
  // work, so an unchanged list keeps the ones it has.
  if (shownFiles_ == model_->mail().files && !chipsArea_->chips().empty()) return;
  shownFiles_ = model_->mail().files;
  std::vector<QFrame*> made;
  // The path is copied into the callback because the Chip lives only for this loop. When a file is
  // attached twice, either of its chips removes both entries.
  for (const Chip& c : model_->chips()) made.push_back(chip(c, [this, path = c.path] { model_->removeFile(path); }));
  chipsArea_->setChips(std::move(made));
}

}  // namespace ambervale::mail
