/*
 * Turns a status or a problem into the menu's rows and carries out the row picked. One condition,
 * a status with at least one account, both enables the sync row and guards its action, so the two
 * places must change together.
 */
#include "ambervale/app/menu_bar_menu.h"

#include <algorithm>

#include "ambervale/api/account_requests.h"
#include "ambervale/app/texts.h"

namespace ambervale::app {

QString trayIconName(const std::optional<api::Status>& status) {
  return QString::fromUtf8(status && status->syncing() ? text::kSyncingIcon : text::kRestingIcon);
}

bool MenuBarMenu::sameShape(const std::vector<Row>& a, const std::vector<Row>& b) {
  return std::ranges::equal(a, b, [](const Row& x, const Row& y) { return x.kind == y.kind; });
}

std::vector<MenuBarMenu::Row> MenuBarMenu::rows(const std::optional<api::Status>& status,
                                                const std::optional<QString>& problem) {
  std::vector<Row> out;
  // A status wins over a problem, which shows only while there is no status. With neither, the
  // list starts at the divider.
  if (status) {
    if (status->accounts.empty()) out.push_back({Kind::line, QString::fromUtf8(text::kNoAccounts), false});
    for (const auto& a : status->accounts) out.push_back({Kind::line, a.email + QStringLiteral(": ") + a.line, false});
  } else if (problem) {
    out.push_back({Kind::line, *problem, false});
  }
  const bool anyAccount = status && !status->accounts.empty();
  out.push_back({Kind::divider, {}, true});
  out.push_back({Kind::syncNow, QString::fromUtf8(text::kSyncNow), anyAccount});
  out.push_back({Kind::open, QString::fromUtf8(text::kOpen), true});
  out.push_back({Kind::divider, {}, true});
  out.push_back({Kind::quit, QString::fromUtf8(text::kQuit), true});
  return out;
}

void MenuBarMenu::trigger(Kind kind) {
  switch (kind) {
    case Kind::syncNow:
      // The rows' enabled flag is not consulted here, so the account check is made again. One
      // request with an empty address stands for all accounts.
      if (model_.state() && !model_.state()->accounts.empty()) model_.fire(api::SyncNow{.email = ""}, true);
      break;
    case Kind::open:
      if (openWindow_) openWindow_();
      break;
    case Kind::quit:
      if (model_.hasWorker()) model_.stop();
      if (terminate_) terminate_();
      break;
    case Kind::line:
    case Kind::divider:
      break;
  }
}

}  // namespace ambervale::app
