// The "History and Backups" box rendered: everything it shows comes from BackupBoxModel.
#pragma once

#include <QComboBox>
#include <QGroupBox>
#include <QToolButton>

#include "ambervale/app/box_style_widgets.h"
#include "ambervale/app/history_box.h"

namespace ambervale::app {

class BackupBox : public QGroupBox {
  Q_OBJECT
 public:
  BackupBox(client::WorkerModelBase& model, BoxPorts ports, const api::Account& account, QWidget* parent = nullptr);
  // The account as the latest status gives it; the box keeps its list, expansion and note.
  void setAccount(const api::Account& account) { model_.setAccount(account); }
  BackupBoxModel& model() { return model_; }

 private:
  void render();
  void renderSnapshots();
  BackupBoxModel model_;
  common::Workspace& workspace_;
  QWidget* historyRow_;
  QLabel* historyLine_;
  QLabel* historyError_;
  QPushButton* start_;
  QWidget* backupPart_;
  style::ElidedLabel* to_;
  QLabel* last_;
  QLabel* thirdLabel_;
  QLabel* thirdValue_;
  QLabel* backupError_;
  QComboBox* schedule_;
  QPushButton* backupNow_;
  QToolButton* past_;
  QWidget* pastBox_;
  QWidget* rows_ = nullptr;
  QWidget* note_;
  style::ElidedLabel* noteText_;
  QPushButton* noteReveal_;
  std::vector<api::SnapshotInfo> shown_;
  bool rowsBuilt_ = false;
};

}  // namespace ambervale::app
