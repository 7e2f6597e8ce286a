#include "ambervale/mail/sidebar_cache.h"

namespace ambervale::mail {

QString sidebarKey(const QStringList& emails) { return emails.join(QLatin1Char(',')); }

const api::Sidebar* LabelStore::sidebar(const QString& key) const {
  auto it = sidebars_.constFind(key);
  return it == sidebars_.constEnd() ? nullptr : &*it;
}

void LabelStore::load(const QStringList& emails, client::WorkerModelBase& zumbrel) {
  if (emails.isEmpty()) return;
  QString key = sidebarKey(emails);
  if (loading_.contains(key)) return;
  loading_.insert(key);
  zumbrel.call(api::Mailboxes{emails}, /*showsBusy=*/false, this,
               [this, key](std::expected<api::Sidebar, client::ZumbrelError> reply) {
                 if (!reply) {
                   loading_.remove(key);
                   emit loadFailed();
                   return;
                 }
                 sidebars_.insert(key, std::move(*reply));
                 emit sidebarsChanged();
                 loading_.remove(key);
               });
}

void LabelStore::loadAll(const QStringList& emails, client::WorkerModelBase& zumbrel) {
  for (const auto& e : emails) load({e}, zumbrel);
  if (emails.size() >= 2) load(emails, zumbrel);
}

std::vector<api::LabelCount> LabelStore::folders(const QString& email) const {
  const api::Sidebar* s = sidebar(email);
  return s ? s->labels : std::vector<api::LabelCount>{};
}

}  // namespace ambervale::mail
