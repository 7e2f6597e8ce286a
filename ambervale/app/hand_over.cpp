/*
 * Yields to the running copy once; done_ stays set even if yielding returns.
 */
#include "ambervale/app/hand_over.h"

namespace ambervale::app {

HandOver::HandOver(client::WorkerModelBase& model, SingleInstance& copies) : model_(model), copies_(copies) {}

void HandOver::check() {
  if (done_ || !model_.isAlreadyRunning()) return;
  done_ = true;
  copies_.yieldToRunningCopy();
}

}  // namespace ambervale::app
