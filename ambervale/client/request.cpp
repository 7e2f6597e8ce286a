/*
 * Turns errors, worker states and JSON into text and back for the request templates in the header,
 * reporting unreadable input through return values instead of exceptions.
 */
#include "ambervale/client/request.h"

#include <array>

namespace ambervale::client {

QString ZumbrelError::description() const {
  switch (kind) {
    case Kind::badReply:
      return QStringLiteral("could not read the reply: ") + text;
    case Kind::notRunning:
      return QStringLiteral("the worker is not running");
    default:
      return text;
  }
}

namespace {
// Both conversions search this table, so a new state needs a row here or it reads as "unknown".
constexpr std::array<std::pair<WorkerState, const char*>, 5> kStates{{
    {WorkerState::starting, "starting"},
    {WorkerState::running, "running"},
    {WorkerState::restarting, "restarting"},
    {WorkerState::stopped, "stopped"},
    {WorkerState::unknown, "unknown"},
}};
}  // namespace

QString WorkerStateText(WorkerState s) {
  for (auto [state, text] : kStates) {
    if (state == s) return QString::fromLatin1(text);
  }
  return QStringLiteral("unknown");
}

std::optional<WorkerState> WorkerStateFromText(QStringView text) {
  // The text "unknown" yields a state, whereas an unlisted name yields none.
  for (auto [state, name] : kStates) {
    if (text == QLatin1String(name)) return state;
  }
  return std::nullopt;
}

std::string DumpJSON(const nlohmann::json& j) {
  // The default handler would throw on invalid UTF-8.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::expected<nlohmann::json, ZumbrelError> ParsePayload(const QByteArray& bytes) {
  if (bytes.isEmpty()) return std::unexpected(ZumbrelError::BadReply(QStringLiteral("the reply is empty")));
  // With exceptions off, a parse failure comes back as a discarded value. The text null is valid
  // JSON and passes.
  auto j = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) {
    return std::unexpected(ZumbrelError::BadReply(QStringLiteral("the reply is not JSON")));
  }
  return j;
}

}  // namespace ambervale::client
