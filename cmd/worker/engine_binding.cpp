// Where the sync engine is bound into the worker: each request of the table goes to the engine's
// operation of that name.
#include <fmt/format.h>

#include <filesystem>
#include <functional>
#include <type_traits>
#include <vector>

#include "base/context.h"
#include "base/system_words.h"
#include "cmd/worker/service.h"
#include "engine/engine.h"
#include "google/hosts.h"
#include "zumbrel/worker.h"

namespace ambervale::worker {
namespace {

namespace fs = std::filesystem;

// An engine record as JSON: by the engine's ToJSON where it has one, else by its to_json; a list
// of records as a JSON list.
template <class T>
Json encode(const T& x) {
  if constexpr (requires { engine::ToJSON(x); }) {
    return engine::ToJSON(x);
  } else {
    return Json(x);
  }
}
template <class T>
Json encode(const std::vector<T>& xs) {
  Json j = Json::array();
  for (const auto& x : xs) j.push_back(encode(x));
  return j;
}

// The engine's operation called with the request's record: a request without keys calls it
// with nothing, and a search with its place among the requests, so that a list's later search
// ends its earlier one by the order the worker read them in.
template <class R, class Call>
auto operate(const R& r, Call call) {
  return call(r);
}
template <class Call>
auto operate(const engine::EmptyRequest&, Call call) {
  if constexpr (std::is_void_v<decltype(call())>) {
    call();
    return Result<void>();
  } else {
    return call();
  }
}
template <class Call>
auto operate(const engine::SearchRequest& r, Call call) {
  return call(r, zumbrel::RequestOrder());
}

using LogFn = std::function<void(const std::string&)>;

// A refusal as the person reads it: a database's own text put in words, which the log keeps.
Error spoken(const Error& err, std::string_view request, const LogFn& log) {
  std::string words = Spoken(err);
  if (words == err.text()) return err;
  if (log) log(fmt::format("{}: {}", request, Worded(err)));
  return err.withText(std::move(words));
}

// The engine's result as the service answers it: a record as JSON, a file by its path.
template <class Out, class T>
Out reply(Result<T> r, std::string_view request, const LogFn& log) {
  if (!r) return std::unexpected(spoken(r.error(), request, log));
  using V = typename Out::value_type;
  if constexpr (std::is_void_v<V>) {
    return {};
  } else if constexpr (std::is_same_v<V, Json>) {
    return encode(*r);
  } else if constexpr (std::is_same_v<T, fs::path>) {
    return r->string();
  } else if constexpr (std::is_same_v<V, MboxExport>) {
    return MboxExport{r->first.string(), r->second};
  } else {
    return std::move(*r);
  }
}

// Each request to the engine's operation of its name.
#define AMBERVALE_ENGINE_OPERATION(name, Operation, Record, Kind)                                           \
  answer::Kind::Type Operation(const engine::Record& r) override {                                          \
    return reply<answer::Kind::Type>(operate(r, [this](const auto&... a) { return e_->Operation(a...); }), \
                                     name, log_);                                                          \
  }

class EngineService : public Service {
 public:
  EngineService(std::unique_ptr<engine::Engine> e, LogFn log) : e_(std::move(e)), log_(std::move(log)) {}

  Json Status() override {
    Json j = Json::object();
    engine::AddJSON(j, e_->Status());
    return j;
  }
  std::string SupportDir() override { return e_->support().string(); }
  void Start() override { e_->Start(Context::Unbounded()); }
  void Stop() override { e_->Stop(); }

  AMBERVALE_WORKER_REQUESTS(AMBERVALE_ENGINE_OPERATION)

 private:
  std::unique_ptr<engine::Engine> e_;
  LogFn log_;
};

}  // namespace

Result<std::unique_ptr<Service>> NewService(const ServiceOptions& opts) {
  engine::Options o;
  o.Keychain = opts.keychainService;
  o.Log = opts.log;
  // Tests and the demo point the worker at a fake Google through the environment.
  auto hosts = google::Hosts::FromEnvironment();
  if (!hosts) return Fail("AMBERVALE_GOOGLE_BASE: {}", hosts.error());
  o.Hosts = *hosts;
  auto e = engine::Engine::New(std::move(o));
  if (!e) return std::unexpected(e.error());
  return std::unique_ptr<Service>(new EngineService(std::move(*e), opts.log));
}

}  // namespace ambervale::worker
