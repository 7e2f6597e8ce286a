// The newest status the program saw, kept in the user defaults for the next start. Until the
// worker's first status of that start arrives, the window shows this one with every account
// starting and its last known counts, so a person sees the account's place while its archive
// opens (which takes seconds on a large one) instead of an empty window.
#pragma once

#include <optional>

#include <QByteArray>
#include <QSettings>
#include <QString>

#include "ambervale/api/status.h"

namespace ambervale::app {

inline constexpr const char* kLastStatus = "lastStatus";
// The account line the worker gives an account that is starting.
inline constexpr const char* kStartingLine = "Starting";

// The kept status as the start shows it: every account "starting" (line "Starting", healthy, no
// phase, progress, rate, error or side-loop state, its folder and counts kept), the sign-in idle,
// no log lines.
api::Status starting(api::Status kept);

class KeptStatus {
 public:
  explicit KeptStatus(QSettings& settings) : settings_(settings) {}
  // The kept status, marked as starting; none when nothing readable is kept.
  std::optional<api::Status> load() const;
  // Keeps the worker's status (its payload as sent, without the log) when its accounts, their
  // folders or their states moved since the one kept last: the counts kept are those of the end
  // of a sync, not of every step of it.
  void offer(const api::Status& now, const QByteArray& payload);

 private:
  QSettings& settings_;
  QString shape_;  // the accounts, folders and states of the status kept last
};

}  // namespace ambervale::app
