#include <gtest/gtest.h>

#include "ambervale/api/status.h"
#include "ambervale/app/hand_over.h"
#include "testing/app/fake_worker_model.h"

namespace ambervale::app {
namespace {

class CountingCopies : public SingleInstance {
 public:
  int yields = 0;
  void yieldToRunningCopy() override { ++yields; }
  void listen(std::function<void()>) override {}
};

TEST(HandOver, OnlyAWorkerRunByAnotherProcessHandsOverAndOnlyOnce) {
  client::FakeWorkerModel<api::Status> model;
  CountingCopies copies;
  HandOver h(model, copies);
  h.check();
  // A problem text alone is not a refused start, so neither check so far yields.
  model.setProblemText(QString("the worker is not running"));
  h.check();
  EXPECT_EQ(copies.yields, 0);
  model.startFailedAlreadyRunning("a worker is already running for this application (process 41)");
  h.check();
  h.check();
  EXPECT_EQ(copies.yields, 1);
  EXPECT_TRUE(h.handedOver());
}

}  // namespace
}  // namespace ambervale::app
