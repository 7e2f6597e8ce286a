// The rules of the notices the window stacks around its set-up screens and account pages: the
// strip shown while a Google sign-in waits in the browser, the login note and the activity log.
// QtCore only; notices_frame_widgets.h renders them.
#pragma once

#include <optional>

#include <QDateTime>
#include <QStringList>
#include <QUrl>

#include "ambervale/api/status.h"
#include "ambervale/client/worker_model.h"

namespace ambervale::app {

inline constexpr const char* kWaitingForGoogle = "Waiting for you to sign in to Google in your browser…";
inline constexpr const char* kOpenAgain = "Open Again";
inline constexpr const char* kCancelSignIn = "Cancel";
inline constexpr const char* kLoginQuestion = "ambervale syncs only while it is running. Open it when you log in?";
inline constexpr const char* kNotNow = "Not Now";
inline constexpr const char* kNoActivity = "Activity will appear here";
inline constexpr const char* kWorkerRestarted = "The worker was restarted";

// The waiting strip: "Open Again" opens the sign-in page again, and is there only while the
// address reads as an https or http URL; "Cancel" asks the worker to stop waiting (the strip goes
// with the next status).
struct WaitingStrip {
  std::optional<QUrl> openAgain;
  static WaitingStrip forUrl(const QString& url);
  static void cancel(client::WorkerModelBase& model);
};

// The activity log's lines, oldest first: none without a status or a log.
QStringList activityLines(const std::optional<api::Status>& status);

// What the activity log shows across restarts of the worker. A worker starts its log afresh; when
// the lines no longer hold the last one seen, the lines shown before stay, followed by a line that
// the worker was restarted, stamped as the worker stamps its lines ("04:05:10  The worker was
// restarted", at now in local time), then the new worker's lines. At most kKept earlier lines stay.
// restarts is the supervisor's count (-1 when unknown): each restart it counts has its line, also
// one whose worker was gone again before its log was seen; a count that rises before the new
// worker's lines arrive closes the lines shown, which are then the old worker's.
class ActivityRecord {
 public:
  static constexpr qsizetype kKept = 1000;
  const QStringList& update(const QStringList& workerLines, const QDateTime& now = QDateTime::currentDateTime(),
                            qint64 restarts = -1);
  const QStringList& lines() const { return shown_; }

 private:
  QStringList earlier_;  // lines of earlier runs, each run closed by its restart lines
  QStringList last_;     // the running worker's lines as last seen
  QStringList stale_;    // a worker's lines after its restart was counted, until the new ones come
  qint64 seen_ = -1;     // the supervisor's count last seen (-1 before the first)
  qint64 ahead_ = 0;     // restart lines the new lines told before the count rose for them
  QStringList shown_;
};

// When the log writes its rows and when it scrolls to the newest: rows follow every change of the
// lines; the view follows the newest line only when the number of lines changes while it is on
// screen, never when it first comes on screen (it starts at the oldest line).
class LogFollow {
 public:
  struct Step {
    bool rewrite = false;         // the rows changed
    bool scrollToNewest = false;  // bring the newest line to the bottom of the view
    bool operator==(const Step&) const = default;
  };
  Step update(const QStringList& lines);
  // The log came on screen (starting at its top) or left it.
  void setOnScreen(bool on) { onScreen_ = on; }
  const QStringList& lines() const { return lines_; }

 private:
  QStringList lines_;
  bool onScreen_ = false;
};

}  // namespace ambervale::app
