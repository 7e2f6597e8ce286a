// The sidebar records of each set of accounts, asked of the worker with "mailboxes" and kept for
// the window's life. The key of a set is its e-mails joined with "," in the order given. A key
// whose request is in flight is skipped, not queued; a failure only frees the key.
#pragma once

#include <QHash>
#include <QObject>
#include <QSet>
#include <QStringList>

#include "ambervale/api/mailboxes.h"
#include "ambervale/client/worker_model.h"

namespace ambervale::mail {

QString sidebarKey(const QStringList& emails);

class LabelStore : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;

  const QHash<QString, api::Sidebar>& sidebars() const { return sidebars_; }
  const api::Sidebar* sidebar(const QString& key) const;
  bool loading(const QString& key) const { return loading_.contains(key); }

  // Asks for the sidebar of this set unless the list is empty or its key is already in flight.
  void load(const QStringList& emails, client::WorkerModelBase& zumbrel);
  // Each account alone, in order, then the whole set when it has two or more.
  void loadAll(const QStringList& emails, client::WorkerModelBase& zumbrel);
  // After an action on these accounts: as loadAll, and every cached set holding one of them, so
  // the counts shown together follow; a key in flight loads once more when its reply is in.
  void follow(const QStringList& emails, client::WorkerModelBase& zumbrel);
  // The labels of the sidebar cached under this one e-mail; empty when none is cached.
  std::vector<api::LabelCount> folders(const QString& email) const;

 signals:
  // The cache gained or replaced an entry.
  void sidebarsChanged();
  // A load ended without a sidebar: the cache is as it was.
  void loadFailed();

 private:
  QHash<QString, api::Sidebar> sidebars_;
  QSet<QString> loading_;
  QSet<QString> again_;  // keys in flight to load once more after their reply
  QHash<QString, QStringList> members_;  // the e-mails of each key asked for
};

}  // namespace ambervale::mail
