/*
 * Asks the worker for sidebars and caches the replies under the key of each set of e-mails.
 * Requests go out through load, which keeps the key in loading_ while one is under way and notes
 * its e-mails in members_. From there follow finds the shared sets, and the reply handler takes
 * the list for a repeat. A mark in again_ is removed before that repeat, so one mark gives one
 * more load.
 */
#include "ambervale/mail/sidebar_cache.h"

#include <algorithm>

namespace ambervale::mail {

QString sidebarKey(const QStringList& emails) { return emails.join(QLatin1Char(',')); }

// The pointer leads into sidebars_, so a later insert can make it invalid; use it at once and
// don't keep it.
const api::Sidebar* LabelStore::sidebar(const QString& key) const {
  auto it = sidebars_.constFind(key);
  return it == sidebars_.constEnd() ? nullptr : &*it;
}

void LabelStore::load(const QStringList& emails, client::WorkerModelBase& zumbrel) {
  if (emails.isEmpty()) return;
  QString key = sidebarKey(emails);
  if (loading_.contains(key)) return;
  loading_.insert(key);
  members_.insert(key, emails);
  zumbrel.call(api::Mailboxes{emails}, /*showsBusy=*/false, this,
               [this, key, &zumbrel](std::expected<api::Sidebar, client::ZumbrelError> reply) {
                 if (reply) {
                   sidebars_.insert(key, std::move(*reply));
                   emit sidebarsChanged();
                   loading_.remove(key);
                 } else {
                   loading_.remove(key);
                   emit loadFailed();
                 }
                 if (again_.remove(key)) load(members_.value(key), zumbrel);
               });
}

void LabelStore::follow(const QStringList& emails, client::WorkerModelBase& zumbrel) {
  // The sets are gathered before anything loads, because load inserts into members_ and would
  // upset the loop over it.
  std::vector<QStringList> sets;
  for (const auto& e : emails) sets.push_back({e});
  if (emails.size() >= 2) sets.push_back(emails);
  // The sets shown together (the "All Accounts" section) count these accounts' messages too.
  for (auto it = members_.constBegin(); it != members_.constEnd(); ++it) {
    const QStringList& of = it.value();
    // A set equal to emails is already in the list. A second entry would find its key in flight
    // and ask for a needless repeat.
    if (of.size() < 2 || of == emails || !sidebars_.contains(it.key())) continue;
    if (std::ranges::any_of(emails, [&](const QString& e) { return of.contains(e); })) sets.push_back(of);
  }
  for (const auto& set : sets) {
    // A reply under way may predate the action: that key loads once more after it.
    if (const QString key = sidebarKey(set); loading_.contains(key)) again_.insert(key);
    else load(set, zumbrel);
  }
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
