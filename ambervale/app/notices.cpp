#include "ambervale/app/notices.h"

#include <algorithm>

#include "ambervale/api/account_requests.h"
#include "ambervale/common/links.h"

namespace ambervale::app {

WaitingStrip WaitingStrip::forUrl(const QString& url) {
  return {common::openableLink(url, {"https", "http"})};
}

void WaitingStrip::cancel(client::WorkerModelBase& model) { model.fire(api::CancelSignIn{}, /*showsBusy=*/true); }

QStringList activityLines(const std::optional<api::Status>& status) {
  return status && status->log ? *status->log : QStringList();
}

const QStringList& ActivityRecord::update(const QStringList& workerLines, const QDateTime& now, qint64 restarts) {
  if (workerLines == last_ && (restarts < 0 || restarts == seen_)) return shown_;
  const QString restarted =
      now.toLocalTime().toString(QStringLiteral("HH:mm:ss")) + QStringLiteral("  ") + QString::fromUtf8(kWorkerRestarted);
  if (restarts >= 0) {
    // The first count seen, or one the supervisor began afresh, has no lines of its own.
    if (seen_ < 0 || restarts < seen_) {
      seen_ = restarts;
      ahead_ = 0;
    }
    qint64 rise = restarts - seen_;
    seen_ = restarts;
    // Restarts already told by their new worker's lines, which came before the count.
    const qint64 told = std::min(rise, ahead_);
    ahead_ -= told;
    rise -= told;
    if (rise > 0) {
      // Counted before the new worker's lines came: what is shown now was the old worker's.
      earlier_ << last_;
      for (qint64 i = 0; i < rise; ++i) earlier_ << restarted;
      if (!last_.isEmpty()) stale_ = last_;
      last_.clear();
    }
  }
  if (!stale_.isEmpty()) {
    // The status may still hold the old worker's lines, whose restart is already told.
    if (!workerLines.contains(stale_.back())) {
      stale_.clear();
      last_ = workerLines;
    }
  } else {
    if (!last_.isEmpty() && !workerLines.contains(last_.back())) {
      earlier_ << last_ << restarted;
      if (restarts >= 0) ++ahead_;
    }
    last_ = workerLines;
  }
  if (earlier_.size() > kKept) earlier_.erase(earlier_.begin(), earlier_.end() - kKept);
  shown_ = earlier_ + last_;
  return shown_;
}

LogFollow::Step LogFollow::update(const QStringList& lines) {
  if (lines == lines_) return {};
  const bool more = lines.size() != lines_.size();
  lines_ = lines;
  return {true, more && onScreen_};
}

}  // namespace ambervale::app
