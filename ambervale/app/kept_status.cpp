/*
 * Stores the worker's status as JSON text in the settings and reads it back with its running state
 * reset by starting().
 */
#include "ambervale/app/kept_status.h"

namespace ambervale::app {

api::Status starting(api::Status kept) {
  for (auto& a : kept.accounts) {
    a.state = QStringLiteral("starting");
    a.line = QString::fromUtf8(kStartingLine);
    a.phase.clear();
    a.done = a.total = 0;
    a.percent = 0;
    a.rate.reset();
    a.timeLeft.clear();
    a.error.clear();
    a.spaceNote.reset();
    a.healthy = true;
    a.contactsSync.reset();
    a.calendarsSync.reset();
    a.settingsSync.reset();
  }
  kept.signIn = {};
  kept.log = QStringList{};
  return kept;
}

std::optional<api::Status> KeptStatus::load() const {
  const QString text = settings_.value(QString::fromLatin1(kLastStatus)).toString();
  if (text.isEmpty()) return std::nullopt;
  const std::string bytes = text.toStdString();
  // With exceptions off, unreadable text gives a discarded value, which is_object() rejects.
  auto j = api::Json::parse(bytes, nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) return std::nullopt;
  auto s = api::Status::fromJson(j);
  if (!s) return std::nullopt;
  return starting(std::move(*s));
}

void KeptStatus::offer(const api::Status& now, const QByteArray& payload) {
  QString shape;
  for (const auto& a : now.accounts) shape += a.email + QLatin1Char('\n') + a.dir + QLatin1Char('\n') + a.state + QLatin1Char('\n');
  // shape_ begins empty, so a first status without accounts matches it and writes nothing.
  if (shape == shape_) return;
  auto j = api::Json::parse(payload.begin(), payload.end(), nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) return;
  // Set only after the payload parsed, so an unreadable one does not stop the next offer of the
  // same accounts from being kept.
  shape_ = shape;
  j.erase("log");
  settings_.setValue(QString::fromLatin1(kLastStatus), QString::fromStdString(j.dump()));
}

}  // namespace ambervale::app
