/*
 * Builds the worker's status and writes it as JSON, relying on ordered_json keeping keys in
 * insertion order.
 */
#include "cmd/worker/status.h"

namespace ambervale::worker {

Json EmptyEngineStatus(bool accountsList) {
  Json j;
  j["archive"] = "";
  j["speed"] = "";
  j["client"] = false;
  j["signIn"] = Json{{"waiting", false}, {"url", ""}, {"error", ""}};
  j["accounts"] = accountsList ? Json::array() : Json(nullptr);
  return j;
}

Status InitialStatus() {
  Status s;
  s.engine = EmptyEngineStatus(false);
  return s;
}

void to_json(nlohmann::ordered_json& j, const Status& s) {
  j = Json::object();
  j["version"] = s.version;
  for (const char* key : {"archive", "speed", "client", "signIn", "accounts"}) {
    auto it = s.engine.find(key);
    // An engine key that is missing gets its empty value, `accounts` then being []; the initial
    // status holds `accounts` as null, which counts as found and stays null.
    j[key] = it != s.engine.end() ? *it : EmptyEngineStatus(true)[key];
  }
  j["clientFile"] = s.clientFile;
  j["log"] = s.log ? Json(*s.log) : Json(nullptr);
}

}  // namespace ambervale::worker
