// The Gmail settings kept beside the mail: one JSON file per settings resource under settings/,
// rewritten only when its bytes changed, never deleted.
#include <nlohmann/json.hpp>

#include "base/file.h"
#include "engine/account.h"
#include "engine/config.h"
#include "engine/engine.h"

namespace ambervale::engine {

namespace {

// Two spaces per level, members in the order received; a body that is not JSON stays as it came.
std::string reindent(const std::string& body) {
  auto j = nlohmann::ordered_json::parse(body, nullptr, false);
  if (j.is_discarded()) return body;
  try {
    return j.dump(2);
  } catch (const nlohmann::json::exception&) {
    return body;
  }
}

}  // namespace

Result<void> Account::syncSettings(const Context& ctx) {
  sideProgress(&AccountStatus::Settings, "Settings", 0);
  auto all = client_->Settings(ctx);
  if (!all) return std::unexpected(all.error());
  const auto dir = store_->Dir() / "settings";
  if (auto r = MakeDirs(dir, 0755); !r) return r;
  for (const auto& [name, body] : *all) {
    const std::string bytes = reindent(body);
    const auto path = dir / (name + ".json");
    if (auto old = ReadFile(path); old && *old == bytes) continue;
    if (auto r = writeAtomic(path, bytes); !r) return r;
  }
  return {};
}

}  // namespace ambervale::engine
