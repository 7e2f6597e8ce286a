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

QFont caption(QFont f) {
  f.setPointSizeF(f.pointSizeF() * 0.85);
  return f;
}

void setIfOther(QLineEdit* e, const QString& v) {
  if (e->text() != v) e->setText(v);
}

// A chip: the paperclip, the shown name and the button that removes the file.
QWidget* chip(const Chip& c, std::function<void()> remove) {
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
  name->setTextFormat(Qt::PlainText);
  h->addWidget(name);
  auto* x = new QToolButton;
  x->setAutoRaise(true);
  x->setIcon(common::icon(QStringLiteral("xmark.circle.fill")));
  if (x->icon().isNull()) x->setText(QStringLiteral("\u2715"));
  x->setToolTip(QStringLiteral("Remove"));
  QObject::connect(x, &QToolButton::clicked, w, [remove = std::move(remove)] { remove(); });
  h->addWidget(x);
  return w;
}

}  // namespace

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
  body_->setPlainText(model_->mail().text);
  connect(body_, &QPlainTextEdit::textChanged, this, [this] { model_->setText(body_->toPlainText()); });
  bodyLayout->addWidget(body_);
  v->addWidget(bodyBox, 1);

  chipsDivider_ = divider();
  v->addWidget(chipsDivider_);
  chipsArea_ = new QScrollArea;
  chipsArea_->setFrameShape(QFrame::NoFrame);
  chipsArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  chipsArea_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  chipsArea_->setWidgetResizable(true);
  auto* chipsInner = new QWidget;
  chipsLayout_ = new QHBoxLayout(chipsInner);
  chipsLayout_->setContentsMargins(10, 10, 10, 10);
  chipsArea_->setWidget(chipsInner);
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
    b->setAutoDefault(false);
    h->addWidget(b);
    return b;
  };
  bccButton_ = button("Bcc");
  connect(bccButton_, &QPushButton::clicked, this, [this] { model_->showBcc(); });
  attach_ = button("Attach\u2026");
  connect(attach_, &QPushButton::clicked, this, [this] { model_->attach(); });
  cancel_ = button("Cancel");
  connect(cancel_, &QPushButton::clicked, this, &ComposeView::reject);
  send_ = button("Send");
  connect(send_, &QPushButton::clicked, this, [this] { model_->send(); });
  // Its own shortcut object: a button's setText drops the shortcut set on it. The model ignores
  // it while the button is disabled.
  auto* sendKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return), this);
  connect(sendKey, &QShortcut::activated, this, [this] { model_->send(); });
  v->addWidget(bar);

  connect(model_.get(), &ComposeModel::changed, this, &ComposeView::render);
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
  if (question_) return;
  // A sheet on the sheet, not a nested loop: the window may take the sheet away meanwhile.
  auto* box = new QMessageBox(QMessageBox::Warning, QCoreApplication::applicationName(), ComposeModel::discardTitle(),
                              QMessageBox::NoButton, this);
  box->setObjectName(QStringLiteral("DiscardQuestion"));
  box->setWindowModality(Qt::WindowModal);
  box->setAttribute(Qt::WA_DeleteOnClose);
  const auto buttons = common::addChoices(*box, ComposeModel::discardChoices());
  connect(box, &QMessageBox::finished, this, [this, box, discard = buttons[ComposeModel::kDiscard]] {
    if (box->clickedButton() != discard) return;
    model_->cancel();
    QDialog::reject();
  });
  question_ = box;
  box->open();
}

void ComposeView::render() {
  const api::SendMail& m = model_->mail();
  setIfOther(to_, m.to);
  setIfOther(cc_, m.cc);
  setIfOther(bcc_, m.bcc);
  setIfOther(subject_, m.subject);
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
  if (shownFiles_ == model_->mail().files && chipsLayout_->count() > 0) return;
  shownFiles_ = model_->mail().files;
  while (QLayoutItem* item = chipsLayout_->takeAt(0)) {
    if (item->widget()) item->widget()->deleteLater();
    delete item;
  }
  for (const Chip& c : model_->chips()) {
    chipsLayout_->addWidget(chip(c, [this, path = c.path] { model_->removeFile(path); }));
  }
  chipsLayout_->addStretch();
  // The chips' own height: ones just added to the shown strip are not shown yet, and the
  // strip's size hint would leave them out.
  int tallest = 0;
  for (int i = 0; i < chipsLayout_->count(); ++i) {
    if (QWidget* w = chipsLayout_->itemAt(i)->widget()) {
      tallest = std::max(tallest, w->sizeHint().height());
      w->show();
    }
  }
  const QMargins m = chipsLayout_->contentsMargins();
  chipsArea_->setFixedHeight(tallest + m.top() + m.bottom());
}

}  // namespace ambervale::mail
