/*
 * Builds zones from names, offsets or the machine's settings and converts between instants and
 * wall-clock times through them. A zone either points into the date library's database or holds a
 * null pointer and a fixed offset, and the conversions branch on that pointer. The stamp functions
 * write a wall time as compact digits, and the UTC form passes the instant through the same code
 * as if it were a wall time.
 */
#include "archive/calendar/ics_zone.h"

#include <cstdlib>
#include <filesystem>

#include <date/date.h>
#include <date/tz.h>
#include <fmt/format.h>

namespace ambervale::archive {

namespace {

const date::time_zone* lookup(std::string_view name) {
  if (name.empty()) return nullptr;
  try {
    return date::locate_zone(name);
  } catch (const std::exception&) {
    return nullptr;
  }
}

const date::time_zone* machineZone() {
  if (const char* tz = std::getenv("TZ"); tz && *tz) {
    std::string_view n(tz);
    // POSIX lets TZ start with a colon, as in ":Europe/Berlin"; the database knows only the bare
    // name.
    if (n.starts_with(':')) n.remove_prefix(1);
    if (auto* z = lookup(n)) return z;
  }
  std::error_code ec;
  auto target = std::filesystem::read_symlink("/etc/localtime", ec);
  if (!ec) {
    std::string s = target.string();
    if (auto at = s.find("zoneinfo/"); at != std::string::npos) {
      // 9 is the length of "zoneinfo/", so a link to "/usr/share/zoneinfo/Europe/Berlin" yields
      // "Europe/Berlin".
      if (auto* z = lookup(std::string_view(s).substr(at + 9))) return z;
    }
  }
  // If even this lookup fails the result is null, and a Zone built on it acts as a fixed offset of
  // zero.
  return lookup("UTC");
}

// "UTC+0100" / "UTC-0530" → seconds.
std::optional<std::chrono::seconds> parseFixed(std::string_view name) {
  if (name.size() != 8 || !name.starts_with("UTC") || (name[3] != '+' && name[3] != '-'))
    return std::nullopt;
  auto digit = [&](size_t i) { return name[i] >= '0' && name[i] <= '9'; };
  if (!digit(4) || !digit(5) || !digit(6) || !digit(7)) return std::nullopt;
  int h = (name[4] - '0') * 10 + (name[5] - '0');
  int m = (name[6] - '0') * 10 + (name[7] - '0');
  if (h > 23 || m > 59) return std::nullopt;
  std::chrono::seconds s = std::chrono::hours(h) + std::chrono::minutes(m);
  // The sign covers hours and minutes together: "UTC-0530" is -(5 h + 30 min), or -19800 seconds.
  return name[3] == '-' ? -s : s;
}

}  // namespace

std::optional<Zone> Zone::Named(std::string_view name) {
  if (name == "Local") return Local();
  if (auto off = parseFixed(name)) return Fixed(*off);
  return IANA(name);
}

std::optional<Zone> Zone::IANA(std::string_view name) {
  if (auto* z = lookup(name)) return Zone(std::string(name), z, {});
  return std::nullopt;
}

Zone Zone::Local() {
  // Looked up once per process, so a later change of TZ has no effect.
  static const date::time_zone* z = machineZone();
  return Zone("Local", z, {});
}

Zone Zone::UTC() {
  static const date::time_zone* z = lookup("UTC");
  return Zone("UTC", z, {});
}

Zone Zone::Fixed(std::chrono::seconds offset) {
  // Splitting the absolute value keeps both parts positive: -19800 s is 330 minutes, giving
  // "UTC-0530". Seconds below a minute stay in the offset but not in the name.
  auto a = offset < std::chrono::seconds(0) ? -offset : offset;
  auto mins = std::chrono::duration_cast<std::chrono::minutes>(a).count();
  return Zone(fmt::format("UTC{}{:02d}{:02d}", offset < std::chrono::seconds(0) ? '-' : '+',
                          mins / 60, mins % 60),
              nullptr, offset);
}

std::chrono::seconds Zone::offset(Time t) const {
  if (!tz_) return fixed_;
  return tz_->get_info(std::chrono::floor<std::chrono::seconds>(t)).offset;
}

LocalSeconds Zone::local(Time t) const {
  auto s = std::chrono::floor<std::chrono::seconds>(t);
  return LocalSeconds((s + offset(t)).time_since_epoch());
}

Time Zone::instant(LocalSeconds wall) const {
  if (!tz_) return Time(wall.time_since_epoch() - fixed_);
  // For a wall time that occurs twice, .first is the earlier reading: 02:30 in Berlin on
  // 2024-10-27 takes +2 h and becomes 00:30Z.
  auto info = tz_->get_info(wall);
  // In a gap both sides name the offsets around it; .first is the one before.
  return Time(wall.time_since_epoch() - info.first.offset);
}

std::string LocalStamp(LocalSeconds wall) {
  auto day = date::floor<date::days>(wall);
  date::year_month_day ymd{day};
  date::hh_mm_ss hms{wall - day};
  return fmt::format("{:04d}{:02d}{:02d}T{:02d}{:02d}{:02d}", int(ymd.year()), unsigned(ymd.month()),
                     unsigned(ymd.day()), hms.hours().count(), hms.minutes().count(),
                     hms.seconds().count());
}

std::string UTCStamp(Time t) {
  return LocalStamp(LocalSeconds(std::chrono::floor<std::chrono::seconds>(t).time_since_epoch())) + "Z";
}

}  // namespace ambervale::archive
