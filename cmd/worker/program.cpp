/*
 * Binds the request list to the engine and keeps the published status. A table pairs each request
 * name with a function that registers its handler; the answer kind picks, at compile time, how the
 * operation's result becomes a reply. Handlers look for the engine on each call, so requests can
 * be registered without one. Publish has to come before a request that refreshes the status is
 * served, because it creates the state that the handlers use.
 */
#include "cmd/worker/program.h"

#include <type_traits>

#include "base/file.h"

namespace ambervale::worker {

// Matched by identity, not by text: an Error made from the same words is not this one, so compare
// with Is.
const Error kNoEngine = Error::Sentinel("the settings could not be read; the log says why");

using zumbrel::Context;
using zumbrel::RawJSON;

Program::Program(zumbrel::Worker& w, bool quiet) : w_(w), quiet_(quiet) {}

void Program::Log(std::string_view text) {
  // The logbook comes first and ignores quiet, so a silent worker still shows its lines in the
  // status.
  book_.add(text);
  if (!quiet_) {
    std::string line = std::string(text) + "\n";
    (void)WriteAll(2, line);
  }
}

void Program::refreshStatus(Status& s) {
  if (service_) {
    s.engine = service_->Status();
    s.clientFile = (std::filesystem::path(service_->SupportDir()) / "client_secret.json").string();
  } else {
    // The log is copied on this path too, so a reader can learn why there is no engine.
    s.engine = EmptyEngineStatus(true);
    s.clientFile.clear();
  }
  s.log = book_.copy();
}

void Program::Publish(std::chrono::nanoseconds interval) {
  state_ = zumbrel::NewState(w_, InitialStatus());
  // The refresh captures this, so the worker's refresh task must have ended before the Program is
  // destroyed.
  state_->Every(interval, [this](Status& s) { refreshStatus(s); });
}

Result<RawJSON> Program::freshStatus() {
  state_->Do([this](Status& s) { refreshStatus(s); });
  auto bytes = state_->JSON();
  if (!bytes) return std::unexpected(bytes.error());
  return RawJSON{std::move(*bytes)};
}

// A request that only changes something: the engine operation, then the fresh status.
template <class Req, class Op>
void Program::changing(const std::string& name, Op op) {
  zumbrel::Handle<Req, RawJSON>(w_, name, [this, op](const Context&, const Req& r) -> Result<RawJSON> {
    if (!service_) return std::unexpected(kNoEngine);
    Result<void> done = op(*service_, r);
    if (!done) return std::unexpected(done.error());
    return freshStatus();
  });
}

// A request answered by the engine's result.
template <class Req, class Resp, class Op>
void Program::query(const std::string& name, Op op) {
  zumbrel::Handle<Req, Resp>(w_, name, [this, op](const Context&, const Req& r) -> Result<Resp> {
    if (!service_) return std::unexpected(kNoEngine);
    return op(*service_, r);
  });
}

// Serves a request of the list: its operation, then the reply of its kind.
template <class Kind, class Req, typename Kind::Type (Service::*Op)(const Req&)>
void Program::serve(Program& p, const std::string& name) {
  if constexpr (std::is_same_v<Kind, answer::FreshStatus>) {
    p.changing<Req>(name, [](Service& s, const Req& r) { return (s.*Op)(r); });
  } else if constexpr (std::is_same_v<Kind, answer::Record>) {
    p.query<Req, Json>(name, [](Service& s, const Req& r) { return (s.*Op)(r); });
  } else if constexpr (std::is_same_v<Kind, answer::Path> || std::is_same_v<Kind, answer::ID>) {
    p.query<Req, Json>(name, [](Service& s, const Req& r) -> Result<Json> {
      auto text = (s.*Op)(r);
      if (!text) return std::unexpected(text.error());
      return Json{{std::is_same_v<Kind, answer::Path> ? "path" : "id", *text}};
    });
  } else if constexpr (std::is_same_v<Kind, answer::SignInPage>) {
    // The reply carries only the address, so the state is refreshed here instead of waiting for
    // the next periodic run.
    p.query<Req, Json>(name, [&p](Service& s, const Req& r) -> Result<Json> {
      auto url = (s.*Op)(r);
      if (!url) return std::unexpected(url.error());
      p.state_->Do([&p](Status& st) { p.refreshStatus(st); });
      return Json{{"url", *url}};
    });
  } else if constexpr (std::is_same_v<Kind, answer::SavedContact>) {
    p.query<Req, Json>(name, [](Service& s, const Req& r) -> Result<Json> {
      auto saved = (s.*Op)(r);
      if (!saved) return std::unexpected(saved.error());
      std::string resourceName;
      // Parsing without exceptions turns malformed text into a discarded value, which is not an
      // object; that, a missing key or a non-string value leaves the name empty, and the save
      // still counts as done.
      auto j = nlohmann::json::parse(*saved, nullptr, false);
      if (j.is_object()) {
        if (auto it = j.find("resourceName"); it != j.end() && it->is_string()) {
          resourceName = it->template get<std::string>();
        }
      }
      return Json{{"resourceName", resourceName}};
    });
  } else if constexpr (std::is_same_v<Kind, answer::SavedEvent>) {
    // Passing the text on unparsed keeps its numbers as written: 1.50 would come back as 1.5 after
    // a trip through Json.
    p.query<Req, RawJSON>(name, [](Service& s, const Req& r) -> Result<RawJSON> {
      auto saved = (s.*Op)(r);
      if (!saved) return std::unexpected(saved.error());
      return RawJSON{std::move(*saved)};
    });
  } else {
    static_assert(std::is_same_v<Kind, answer::MboxFile>);
    p.query<Req, Json>(name, [&p](Service& s, const Req& r) -> Result<Json> {
      auto done = (s.*Op)(r);
      if (!done) return std::unexpected(done.error());
      p.Log(fmt::format("{}: exported {} messages to {}", r.email, done->count, done->path));
      return Json{{"path", done->path}, {"count", done->count}};
    });
  }
}

#define AMBERVALE_TABLE_LINE(name, Operation, Record, Kind) \
  {name, &Program::serve<answer::Kind, engine::Record, &Service::Operation>},

const std::vector<Program::Request>& Program::Table() {
  static const std::vector<Request> table = {
      {"status",
       [](Program& p, const std::string& n) {
         // status is bound by hand because it has to answer without an engine, which changing and
         // query refuse.
         zumbrel::Handle<engine::EmptyRequest, RawJSON>(
             p.w_, n, [&p](const Context&, const engine::EmptyRequest&) { return p.freshStatus(); });
       }},
      AMBERVALE_WORKER_REQUESTS(AMBERVALE_TABLE_LINE)};
  return table;
}

std::vector<std::string> RequestNames() {
  std::vector<std::string> names;
  for (const auto& r : Program::Table()) names.emplace_back(r.name);
  return names;
}

void Program::Register() {
  for (const auto& r : Table()) r.serve(*this, std::string(r.name));
}

}  // namespace ambervale::worker
