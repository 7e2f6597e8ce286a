#include "ambervale/app/notices.h"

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

const QStringList& ActivityRecord::update(const QStringList& workerLines, const QDateTime& now) {
  if (workerLines == last_) return shown_;
  if (!last_.isEmpty() && !workerLines.contains(last_.back())) {
    earlier_ << last_ << now.toLocalTime().toString(QStringLiteral("HH:mm:ss")) + QStringLiteral("  ") +
                             QString::fromUtf8(kWorkerRestarted);
    if (earlier_.size() > kKept) earlier_.erase(earlier_.begin(), earlier_.end() - kKept);
  }
  last_ = workerLines;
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
