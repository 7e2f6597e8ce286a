/*
 * Builds the page's widgets once, in the constructor, and afterwards only refills them and shows
 * or hides them. Each setAccount() stores the account and the default folder, turns the account
 * into a view with chooseLocationView() and copies that view into the widgets. The buttons read
 * the stored values at the moment of the click, so they act on what the last setAccount() gave.
 * Removing asks a question first, and the page may be destroyed before the answer comes back.
 */
#include "ambervale/app/choose_location_widgets.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

#include "ambervale/app/box_style_widgets.h"
#include "ambervale/app/room_check.h"
#include "ambervale/common/ports_widgets.h"

namespace ambervale::app {

ChooseLocation::ChooseLocation(client::WorkerModelBase& model, common::Panels& panels, common::Alerts& alerts,
                               QObject* lifetime, QWidget* parent)
    : QScrollArea(parent), actions_(model, panels, alerts, lifetime), alerts_(alerts) {
  setObjectName(QStringLiteral("ChooseLocation"));
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  // A bar that is there at all times keeps the text's width, and so its line breaks, the same when
  // the content grows or shrinks.
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  auto* page = new QWidget;
  auto* outer = new QHBoxLayout(page);
  outer->setContentsMargins(32, 32, 32, 32);
  auto* column = new QWidget;
  column->setMaximumWidth(560);
  auto* v = new QVBoxLayout(column);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(16);
  // At most 560 wide, at the leading edge; the rest of the width stays empty.
  outer->addWidget(column, 1);
  outer->addStretch(0);

  email_ = style::text(style::Font::title2Semibold);
  size_ = style::text(style::Font::title3);
  choice_ = style::text(style::Font::body, style::Tone::secondary);
  measuring_ = style::text(style::Font::body, style::Tone::secondary);
  barBox_ = new QWidget;
  {
    auto* b = new QVBoxLayout(barBox_);
    b->setContentsMargins(0, 0, 0, 0);
    b->setSpacing(4);
    bar_ = new QProgressBar;
    // The range matches the view's permille value, so 375 fills 37.5% of the bar.
    bar_->setRange(0, 1000);
    bar_->setTextVisible(false);
    bar_->setMaximumWidth(kMeasureBarWidth);
    barLabel_ = style::text(style::Font::callout);
    barLabel_->setWordWrap(false);
    b->addWidget(barLabel_);
    b->addWidget(bar_);
    barBox_->setMaximumWidth(kMeasureBarWidth);
  }
  spinner_ = style::spinner();
  choose_ = new QPushButton(QString::fromUtf8(kChooseFolder));
  common::makeScreenDefault(choose_);
  remove_ = new QPushButton(QString::fromUtf8(kRemoveEllipsis));
  style::destructive(remove_);
  connect(choose_, &QPushButton::clicked, this, [this] { actions_.choose(account_, archive_); });
  connect(remove_, &QPushButton::clicked, this, &ChooseLocation::askRemove);
  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(0, 0, 0, 0);
  buttons->addWidget(choose_);
  buttons->addWidget(remove_);
  buttons->addStretch(1);
  error_ = style::text(style::Font::body, style::Tone::orange);
  error_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);

  v->addWidget(email_);
  v->addWidget(size_);
  v->addWidget(choice_);
  v->addWidget(measuring_);
  barRow_ = new QWidget;
  {
    auto* centred = new QHBoxLayout(barRow_);
    centred->setContentsMargins(0, 0, 0, 0);
    centred->addStretch(1);
    // With stretches of 1, 100 and 1 the bar takes nearly all the width until it reaches its
    // maximum; the two sides then share the rest equally, which centres it.
    centred->addWidget(barBox_, 100);
    centred->addStretch(1);
  }
  v->addWidget(barRow_);
  v->addWidget(spinner_, 0, Qt::AlignLeft);
  v->addLayout(buttons);
  v->addWidget(error_);
  v->addStretch(1);
  setWidget(page);
}

void ChooseLocation::setAccount(const api::Account& account, const QString& archive) {
  account_ = account;
  archive_ = archive;
  const ChooseLocationView view = chooseLocationView(account);
  email_->setText(view.email);
  size_->setText(view.sizeLine);
  choice_->setText(view.choiceText);
  measuring_->setText(view.measuringText);
  size_->setVisible(view.measured);
  choice_->setVisible(view.measured);
  measuring_->setVisible(!view.measured);
  barRow_->setVisible(view.bar.has_value());
  // The spinner stands in while the size is being measured and there is no bar to show for it yet.
  spinner_->setVisible(!view.measured && !view.bar);
  if (view.bar) {
    bar_->setValue(view.bar->permille);
    barLabel_->setText(view.bar->label);
  }
  choose_->setVisible(view.chooseFolder);
  remove_->setVisible(view.remove);
  error_->setText(view.error);
  error_->setVisible(!view.error.isEmpty());
}

void ChooseLocation::askRemove() {
  confirmingRemove_ = true;
  // A copy, because setAccount() may replace account_ while the question is open; the account
  // removed must be the one the question named.
  const QString email = account_.email;
  // The page can go while the question is up (a status moves the account on).
  QPointer<ChooseLocation> self(this);
  const auto chosen = alerts_.ask(removeQuestion(email), QString::fromUtf8(kRemoveNothingDownloaded), removeChoices());
  // Nothing of the page may be touched once it is gone, so this comes before the flag is cleared,
  // and an answer given after that removes nothing.
  if (!self) return;
  confirmingRemove_ = false;
  if (chosen == 0) actions_.remove(email);
}

}  // namespace ambervale::app
