// The worker program around the engine: its logbook and log function, the published status and
// its refresh, and the request table.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/worker/logbook.h"
#include "cmd/worker/service.h"
#include "cmd/worker/status.h"
#include "zumbrel/worker.h"

namespace ambervale::worker {

// The keychain service name: the desktop application's identifier.
inline constexpr std::string_view kAppID = "org.ambervale.Ambervale";

// "the settings could not be read; the log says why": every request but "status" without an engine
// (a sentinel: Is finds it wherever it sits in a chain).
extern const Error kNoEngine;

// The request names in table order, read from Program::Table().
std::vector<std::string> RequestNames();

class Program {
 public:
  // quiet: the log function writes nothing to standard error.
  Program(zumbrel::Worker& w, bool quiet);

  // Adds the text to the logbook and, unless quiet, writes it and a line feed to standard error.
  void Log(std::string_view text);
  // The engine, or none when it could not be made. Set before Publish.
  void SetService(std::unique_ptr<Service> s) { service_ = std::move(s); }
  Service* service() { return service_.get(); }
  // Attaches the published status and refreshes it every interval.
  void Publish(std::chrono::nanoseconds interval = std::chrono::milliseconds(500));
  // Registers every request of the table.
  void Register();

  // One request of the protocol: its name and how the program serves it.
  struct Request {
    std::string_view name;
    void (*serve)(Program& p, const std::string& name);
  };
  // The requests in protocol order.
  static const std::vector<Request>& Table();

  // Brings the status up to date (run under the state's mutex).
  void refreshStatus(Status& s);
  // Refreshes and encodes the published status.
  Result<zumbrel::RawJSON> freshStatus();

 private:
  template <class Req, class Op>
  void changing(const std::string& name, Op op);
  template <class Req, class Resp, class Op>
  void query(const std::string& name, Op op);
  template <class Kind, class Req, typename Kind::Type (Service::*Op)(const Req&)>
  static void serve(Program& p, const std::string& name);

  zumbrel::Worker& w_;
  bool quiet_;
  Logbook book_;
  std::unique_ptr<Service> service_;
  std::shared_ptr<zumbrel::State<Status>> state_;
};

}  // namespace ambervale::worker
