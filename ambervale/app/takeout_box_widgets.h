// The "Export as a Google Takeout" box rendered: everything it shows comes from ExportBoxModel.
#pragma once

#include <QCheckBox>
#include <QGroupBox>

#include "ambervale/app/box_style_widgets.h"
#include "ambervale/app/takeout_box.h"

namespace ambervale::app {

class ExportBox : public QGroupBox {
  Q_OBJECT
 public:
  ExportBox(client::WorkerModelBase& model, BoxPorts ports, const api::Account& account, QWidget* parent = nullptr);
  // The account as the latest status gives it; the box keeps its zip choice.
  void setAccount(const api::Account& account) { model_.setAccount(account); }
  ExportBoxModel& model() { return model_; }
  QCheckBox* zipToggle() const { return zip_; }
  QPushButton* exportButton() const { return export_; }

 private:
  void render();
  ExportBoxModel model_;
  common::Workspace& workspace_;
  QWidget* exporting_;
  QLabel* exportingText_;
  QWidget* done_;
  style::ElidedLabel* doneText_;
  QLabel* failed_;
  QCheckBox* zip_;
  QPushButton* export_;
};

}  // namespace ambervale::app
