// The choose-location page rendered: everything it shows comes from chooseLocationView().
#pragma once

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>

#include "ambervale/app/choose_location.h"

namespace ambervale::app {

class ChooseLocation : public QScrollArea {
  Q_OBJECT
 public:
  // lifetime: see ChooseLocationActions; panels and alerts outlive the page.
  ChooseLocation(client::WorkerModelBase& model, common::Panels& panels, common::Alerts& alerts, QObject* lifetime,
                 QWidget* parent = nullptr);
  // The account as the latest status gives it, and the default folder for accounts.
  void setAccount(const api::Account& account, const QString& archive);
  const api::Account& account() const { return account_; }
  QPushButton* chooseButton() const { return choose_; }
  QPushButton* removeButton() const { return remove_; }
  bool confirmingRemove() const { return confirmingRemove_; }

 private:
  void askRemove();
  ChooseLocationActions actions_;
  common::Alerts& alerts_;
  api::Account account_;
  QString archive_;
  bool confirmingRemove_ = false;
  QLabel* email_;
  QLabel* size_;
  QLabel* choice_;
  QLabel* measuring_;
  QWidget* barRow_;
  QWidget* barBox_;
  QProgressBar* bar_;
  QLabel* barLabel_;
  QProgressBar* spinner_;
  QPushButton* choose_;
  QPushButton* remove_;
  QLabel* error_;
};

}  // namespace ambervale::app
