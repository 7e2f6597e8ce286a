// The single-copy port over the client module's socket between copies.
#pragma once

#include <memory>

#include "ambervale/app/hand_over.h"
#include "ambervale/client/single_copy.h"

namespace ambervale::app {

// The port keeps the id for both calls.
class SocketSingleInstance : public SingleInstance {
 public:
  explicit SocketSingleInstance(QString appId) : appId_(std::move(appId)) {}
  void yieldToRunningCopy() override { client::ZumbrelSingleCopy::yieldToRunningCopy(appId_); }
  void listen(std::function<void()> reopen) override {
    // Storing the result in the member keeps it alive after this call, and with it the connection
    // below, which hands each reopen request to the callback. A null result leaves nothing
    // connected.
    server_ = client::ZumbrelSingleCopy::reopenRequests(appId_);
    if (server_) QObject::connect(server_.get(), &client::ZumbrelSingleCopy::reopenRequested, std::move(reopen));
  }

 private:
  QString appId_;
  std::unique_ptr<client::ZumbrelSingleCopy> server_;
};

}  // namespace ambervale::app
