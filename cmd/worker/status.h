// The record the worker publishes as every event's payload and answers to "status" and to the
// requests that only change something.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cmd/worker/service.h"

namespace ambervale::worker {

inline constexpr std::string_view kVersion = "0.1.0";

struct Status {
  std::string version{kVersion};
  // archive, speed, client, signIn, accounts: written in place, in that order.
  Json engine;
  std::string clientFile;
  std::optional<std::vector<std::string>> log;  // null until the first refresh
};

// The engine's keys at their empty values; `accounts` null (before the first refresh) or [].
Json EmptyEngineStatus(bool accountsList);

// The initial value: version, empty engine keys, `accounts` and `log` null.
Status InitialStatus();

// Keys in the order version, archive, speed, client, signIn, accounts, clientFile, log.
void to_json(nlohmann::ordered_json& j, const Status& s);

}  // namespace ambervale::worker
