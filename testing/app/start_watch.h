// For the start test and the start bench: what the window "main" shows, in a person's words, and
// every change of it from a start until the first list of mail is on screen.
#pragma once

#include <string>
#include <vector>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QProgressBar>
#include <QTableView>
#include <QTimer>
#include <QWindow>

#include "ambervale/app/account_page_widgets.h"
#include "ambervale/app/choose_location_widgets.h"
#include "ambervale/app/main_window_widgets.h"
#include "ambervale/app/setup_screens_widgets.h"
#include "ambervale/mail/mailbox_view_widgets.h"

namespace ambervale::app {

// "list" once a mailbox shows rows, "list loading" before; "account page", "choose location",
// "set-up", "first account", "progress", "blank" otherwise.
inline std::string shownOf(MainWindow& w) {
  QWidget* s = w.screen();
  if (!s) return "blank";
  if (auto* box = qobject_cast<mail::MailboxView*>(s)) {
    return box->list().rowCount() > 0 && box->table()->model()->rowCount() > 0 ? "list" : "list loading";
  }
  if (qobject_cast<AccountDetailView*>(s)) return "account page";
  if (qobject_cast<ChooseLocation*>(s)) return "choose location";
  if (qobject_cast<Setup*>(s)) return "set-up";
  if (qobject_cast<FirstAccount*>(s)) return "first account";
  if (s->findChild<QProgressBar*>()) return "progress";
  return "blank";
}

struct StartSeen {
  double window = -1, list = -1;  // ms from the watch's clock; -1: never
  std::vector<std::string> screens;  // each change, first to last
};

// Runs the event loop, looking every millisecond, until w shows a list or limitMs passed.
inline StartSeen watchStart(MainWindow& w, const QElapsedTimer& since, int limitMs = 60000) {
  StartSeen out;
  QEventLoop loop;
  QTimer tick;
  tick.setInterval(1);
  QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
    if (out.window < 0 && w.windowHandle() && w.windowHandle()->isExposed()) out.window = since.nsecsElapsed() / 1e6;
    const std::string now = shownOf(w);
    if (out.screens.empty() || out.screens.back() != now) out.screens.push_back(now);
    if (now == "list" && out.window >= 0) {
      out.list = since.nsecsElapsed() / 1e6;
      loop.quit();
    }
    if (since.elapsed() > limitMs) loop.quit();
  });
  tick.start();
  loop.exec();
  return out;
}

}  // namespace ambervale::app
