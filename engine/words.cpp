// The derived words of an account's status: its line, percent, rate, time left and health.
#include <cmath>
#include <string_view>

#include <fmt/format.h>

#include "base/text.h"
#include "engine/status.h"
#include "engine/texts.h"

namespace ambervale::engine {

std::string count(int64_t n) {
  // Negate in unsigned arithmetic so the smallest int64 has a magnitude too.
  uint64_t mag = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  std::string digits = std::to_string(mag);
  std::string out;
  out.reserve(digits.size() + digits.size() / 3 + 1);
  if (n < 0) out.push_back('-');
  size_t lead = digits.size() % 3;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i != 0 && (i + 3 - lead) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

std::string counted(int64_t n, std::string_view one, std::string_view many) {
  return count(n) + " " + std::string(n == 1 ? one : many);
}

std::string duration(double minutes) {
  // Estimates can be huge or not finite; clamp before any integer conversion.
  constexpr double kMax = 1e9;
  if (std::isnan(minutes) || minutes < 1) return "a minute";
  if (minutes > kMax) minutes = kMax;
  if (minutes < 60) return fmt::format("{} min", static_cast<int64_t>(std::round(minutes)));
  int64_t m = static_cast<int64_t>(std::round(minutes / 5)) * 5;
  int64_t h = m / 60, r = m % 60;
  if (r != 0) return fmt::format("{} h {} min", h, r);
  return fmt::format("{} h", h);
}

namespace {

std::string sideLine(const SideStatus& s) {
  if (s.State == "idle") return "Synced";
  if (s.State == "syncing") return s.Phase.empty() ? "Syncing" : "Syncing " + s.Phase;
  if (s.State == "retrying") return "Trying again soon";
  if (s.State == "signed-out") return "Signed out";
  if (s.State == "needs-sign-in") return "Sign in again to allow this";
  return "Starting";
}

std::string line(const AccountStatus& s, const Words& w) {
  const std::string& st = s.State;
  if (st == "idle") {
    if (s.Error.starts_with(kImportStopped) || s.Error.starts_with(kImportUnfinished)) return std::string(kImportStopped);
    return s.FullSync ? "Up to date" : "Syncing";
  }
  if (st == "moving") {
    if (s.Total > 0) return fmt::format("Moving {} of {} MB", count(s.Done), count(s.Total));
    return "Moving";
  }
  if (st == "paused") return "Paused";
  if (st == "syncing") {
    if (s.Total > 0) {
      std::string out = fmt::format("{} {} of {} ({}%)", s.Phase, count(s.Done), count(s.Total), w.Percent);
      if (!w.TimeLeft.empty()) out += ", about " + w.TimeLeft + " left";
      return out;
    }
    return s.Phase.empty() ? "Syncing" : s.Phase;
  }
  if (st == "choosing") {
    if (s.Measured) return "Choose where to keep it";
    if (s.Total > 0) return fmt::format("{} {} of {}", s.Phase, count(s.Done), count(s.Total));
    return "Measuring the mailbox";
  }
  if (st == "retrying") return "Trying again soon";
  if (st == "disk-full") return "Paused: the disk is nearly full";
  if (st == "importing") {
    if (s.Phase == "Importing from Takeout" && s.Total > 0) {
      return fmt::format("Importing from Takeout: {} of {} MB", count(s.Done), count(s.Total));
    }
    if (!s.Phase.empty()) return "Importing from Takeout: " + ToLowerASCII(s.Phase);
    return "Importing from Takeout";
  }
  if (st == "signed-out") return "Signed out";
  if (st == "unavailable") {
    if (s.Error.find("keeping this folder") != std::string::npos) return std::string(kTextAnotherKeepsFolder);
    return "Waiting for its folder";
  }
  return "Starting";
}

}  // namespace

void words(AccountStatus& s) {
  Words w;
  if (s.Total > 0) {
    if (s.Done >= s.Total) {
      w.Percent = 100;
    } else {
      // 128 bits keep done × 100 from overflowing.
      __int128 p = static_cast<__int128>(s.Done) * 100 / s.Total;
      w.Percent = p > 99 ? 99 : static_cast<int64_t>(p);
    }
  }
  w.PerMinute = 60 * s.Rate;
  if (!(w.PerMinute > 0)) w.PerMinute = static_cast<double>(s.Limit);
  // The downloads go at the learned limit: a smoothed rate above it is the smoothing's overshoot,
  // and the page, the Takeout box and the log would show a second figure for the same pace.
  if (s.Limit > 0 && w.PerMinute > static_cast<double>(s.Limit)) w.PerMinute = static_cast<double>(s.Limit);
  if (s.Phase == "Downloading messages" && s.Done < s.Total && w.PerMinute > 0) {
    double left = static_cast<double>(s.Total) - static_cast<double>(s.Done);
    w.TimeLeft = duration(left / w.PerMinute);
  }
  const std::string_view st = s.State;
  w.Healthy = st == "idle" || st == "moving" || st == "syncing" || st == "choosing" || st == "starting" ||
              st == "importing";
  w.Line = line(s, w);
  s.Words = std::move(w);
  // A paused account runs no side: they are paused with it, not about to start.
  for (SideStatus* side : {&s.Contacts, &s.Calendars, &s.Settings}) {
    side->Line = st == "paused" && side->State.empty() ? "Paused" : sideLine(*side);
  }
}

}  // namespace ambervale::engine
