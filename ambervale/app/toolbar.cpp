/*
 * Turns the worker's status and the selected place into what the toolbar enables, and its clicks
 * into requests on the routing's model. Speed, sync and the two panel choices are fired with no
 * reply handler here; the sign-in needs the address in its reply, so it passes a callback. A panel
 * closed without a choice ends its action before anything is sent.
 */
#include "ambervale/app/toolbar.h"

#include <algorithm>

#include <QStandardPaths>

#include "ambervale/api/account_requests.h"
#include "ambervale/app/texts.h"
#include "ambervale/common/links.h"

namespace ambervale::app {

ToolbarState ToolbarState::of(const std::optional<api::Status>& status, const std::optional<mail::Place>& place,
                              bool loginEnabled, bool canCheck) {
  ToolbarState t;
  const bool accounts = status && !status->accounts.empty();
  t.tabs = t.newMessage = t.syncNow = accounts;
  t.addAccount = status && status->client;
  t.speed = status && status->speed ? *status->speed : QStringLiteral("fastest");
  t.loginEnabled = loginEnabled;
  t.canCheckForUpdates = canCheck;
  if (accounts) {
    // A selected account wins even when it is not ready; the first ready one steps in otherwise.
    // With n@x choosing and a@x ready, n@x's page gives n@x and a mailbox of all gives a@x.
    if (auto e = place ? place->email() : std::nullopt) {
      t.sender = e;
    } else if (auto r = mail::readyEmails(*status); !r.isEmpty()) {
      t.sender = r.front();
    }
  }
  return t;
}

int tabsLeft(int bar, int tabs, int trailing) {
  // For bar 1200, tabs 200 and trailing 700, the centre is 500 but the room ends at 300, so 300
  // wins. At bar 820 the room is -80, which becomes 0.
  const int centred = (bar - tabs) / 2;
  return std::max(0, std::min(centred, bar - trailing - tabs));
}

void Toolbar::newMessage() {
  // Neither flag touches the two fields read here, so false does for both.
  auto t = state(false, false);
  if (!t.newMessage || !t.sender) return;
  routing_.composer().setCurrent(mail::Composition::fresh(*t.sender));
}

void Toolbar::syncNow() { routing_.model().fire(api::SyncNow{QString()}, true); }

void Toolbar::setSpeed(const QString& value) { routing_.model().fire(api::SetSpeed{value}, true); }

void Toolbar::chooseClient() {
  common::Panels::Open o;
  o.message = QString::fromUtf8(text::kClientPanel);
  o.types = {QStringLiteral("json")};
  o.directory = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  auto chosen = panels_.open(o);
  if (!chosen || chosen->isEmpty()) return;
  routing_.model().fire(api::SetClient{chosen->front()}, true);
}

void Toolbar::chooseArchive() {
  common::Panels::Open o;
  o.message = QString::fromUtf8(text::kArchivePanel);
  o.files = false;
  o.folders = true;
  o.canCreateFolders = true;
  auto chosen = panels_.open(o);
  if (!chosen || chosen->isEmpty()) return;
  routing_.model().fire(api::SetArchive{chosen->front()}, true);
}

void Toolbar::signIn() {
  routing_.model().call(api::SignIn{QString(), QString()}, true, &routing_,
                        [ws = &workspace_](std::expected<api::SignIn::Reply, client::ZumbrelError> reply) {
                          if (!reply) return;
                          if (auto url = common::openableLink(reply->url, {"https", "http"})) ws->openUrl(*url);
                        });
}

}  // namespace ambervale::app
