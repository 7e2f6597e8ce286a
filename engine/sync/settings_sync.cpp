// The Gmail settings kept beside the mail: one JSON file per settings resource under settings/,
// rewritten only when its bytes changed, never deleted.
#include <sys/stat.h>

#include <cerrno>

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
  // Filters, forwarding addresses and the vacation text are as private as the mail: files 0600 in
  // a folder of 0700, also where an older version made them readable to all.
  const auto dir = store_->Dir() / "settings";
  if (auto r = MakeDirsIn(store_->Dir(), dir, 0700); !r) return r;
  if (::chmod(dir.c_str(), 0700) != 0) return std::unexpected(SystemError("making " + dir.string() + " private", errno));
  for (const auto& [name, body] : *all) {
    const std::string bytes = reindent(body);
    const auto path = dir / (name + ".json");
    if (auto old = ReadFile(path); old && *old == bytes) {
      (void)::chmod(path.c_str(), 0600);
      continue;
    }
    if (auto r = writePrivate(path, bytes); !r) return r;
  }
  return {};
}

}  // namespace ambervale::engine
