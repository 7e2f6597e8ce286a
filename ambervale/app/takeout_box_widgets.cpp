/*
 * Builds the widgets of the box once and afterwards only shows, hides and refills them. Clicks go
 * to the model, the model answers with changed(), and render() then reads its whole view again. No
 * export state is kept in the widgets, so render() can run at any time and in any order of states.
 * Revealing the finished export is the one action that goes to the workspace and not through the
 * model.
 */
#include "ambervale/app/takeout_box_widgets.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace ambervale::app {

using namespace export_text;

ExportBox::ExportBox(client::WorkerModelBase& model, BoxPorts ports, const api::Account& account, QWidget* parent)
    : QGroupBox(QString::fromUtf8(kTitle), parent),
      model_(model, ports.panels, ports.alerts, ports.lifetime, account),
      workspace_(ports.workspace) {
  setObjectName(QStringLiteral("ExportBox"));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(10, 10, 10, 10);
  v->setSpacing(8);
  v->addWidget(style::text(style::Font::callout, style::Tone::secondary, QString::fromUtf8(kExplained)));

  // Created without a parent; adding it to the box's layout further down makes the box its owner,
  // as with the two other state rows.
  exporting_ = new QWidget;
  {
    auto* h = new QHBoxLayout(exporting_);
    h->setContentsMargins(0, 0, 0, 0);
    h->addWidget(style::spinner(), 0, Qt::AlignVCenter);
    exportingText_ = style::text();
    h->addWidget(exportingText_, 1);
  }
  done_ = new QWidget;
  {
    auto* h = new QHBoxLayout(done_);
    h->setContentsMargins(0, 0, 0, 0);
    doneText_ = new style::ElidedLabel;
    auto* reveal = new QPushButton(QString::fromUtf8(kShowInFileManager));
    connect(reveal, &QPushButton::clicked, this, [this] {
      // The view is fetched at the time of the click, so the path is that of the latest record and
      // not of the one present when the button was made.
      const ExportBoxView view = model_.view();
      if (view.state == ExportBoxView::State::done) workspace_.reveal(view.path);
    });
    h->addWidget(doneText_, 1);
    h->addWidget(reveal);
  }
  failed_ = style::text(style::Font::body, style::Tone::orange);
  // Lets the user select and copy the error text.
  failed_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  v->addWidget(exporting_);
  v->addWidget(done_);
  v->addWidget(failed_);

  auto* row = new QHBoxLayout;
  zip_ = new QCheckBox(QString::fromUtf8(kAsZip));
  connect(zip_, &QCheckBox::toggled, this, [this](bool on) { model_.setZipped(on); });
  export_ = new QPushButton(QString::fromUtf8(kExportTakeout));
  connect(export_, &QPushButton::clicked, this, [this] { model_.choose(); });
  row->addWidget(zip_);
  row->addWidget(export_);
  row->addStretch(1);
  v->addLayout(row);

  connect(&model_, &ExportBoxModel::changed, this, &ExportBox::render);
  // changed() reports later changes only, so the first state has to be drawn here.
  render();
}

void ExportBox::render() {
  const ExportBoxView view = model_.view();
  using S = ExportBoxView::State;
  // At most one of the three rows is visible, and with State::none all of them are hidden.
  exporting_->setVisible(view.state == S::exporting);
  done_->setVisible(view.state == S::done);
  failed_->setVisible(view.state == S::failed);
  if (view.state == S::exporting) exportingText_->setText(view.line);
  if (view.state == S::done) doneText_->setFullText(view.line);
  // A failure without a text still holds its line.
  if (view.state == S::failed) failed_->setText(view.line.isEmpty() ? QStringLiteral(" ") : view.line);
  if (zip_->isChecked() != model_.zipped()) {
    // Keeps this correction from coming back through toggled as if the user had clicked. It is
    // needed when the account changes and the model returns to true while the box is still
    // unchecked.
    const QSignalBlocker quiet(zip_);
    zip_->setChecked(model_.zipped());
  }
  export_->setEnabled(view.exportEnabled);
}

}  // namespace ambervale::app
