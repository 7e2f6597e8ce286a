// Where the sync engine is bound into the worker. This build carries no engine yet, so the worker
// runs without one: "status" answers, every other request says the settings could not be read.
#include "cmd/worker/service.h"

namespace ambervale::worker {

Result<std::unique_ptr<Service>> NewService(const ServiceOptions&) {
  return Fail("reading the settings: this build has no sync engine");
}

}  // namespace ambervale::worker
