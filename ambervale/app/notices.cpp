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

LogFollow::Step LogFollow::update(const QStringList& lines) {
  if (lines == lines_) return {};
  const bool more = lines.size() != lines_.size();
  lines_ = lines;
  return {true, more && onScreen_};
}

}  // namespace ambervale::app
