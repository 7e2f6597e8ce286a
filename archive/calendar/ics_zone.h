// Time zones by IANA name (the system's zone database), the machine's local zone under the word
// "Local", and fixed offsets for times written with an offset only.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"

#include <date/date.h>

namespace date {
class time_zone;
}

namespace ambervale::archive {

// A wall-clock reading without a zone, to the second.
using LocalSeconds = date::local_seconds;

class Zone {
 public:
  // The zone of an IANA name the system knows, or "Local"; nullopt for any other name.
  static std::optional<Zone> Named(std::string_view name);
  // Only the names of the system's zone database.
  static std::optional<Zone> IANA(std::string_view name);
  // The machine's zone: $TZ, else the zone /etc/localtime links to, else UTC; named "Local".
  static Zone Local();
  static Zone UTC();
  // A zone with only an offset; its name ("UTC+0100") is read back by Named.
  static Zone Fixed(std::chrono::seconds offset);

  const std::string& name() const { return name_; }
  std::chrono::seconds offset(Time t) const;
  LocalSeconds local(Time t) const;  // whole seconds, sub-second part dropped
  // A wall time that does not exist (a gap) takes the offset before it; one that exists twice
  // takes the earlier instant.
  Time instant(LocalSeconds wall) const;

 private:
  Zone(std::string name, const date::time_zone* tz, std::chrono::seconds fixed)
      : name_(std::move(name)), tz_(tz), fixed_(fixed) {}
  std::string name_;
  const date::time_zone* tz_ = nullptr;  // null for a fixed offset
  std::chrono::seconds fixed_{0};
};

// "20240305T100000" of a wall time, and "20240305T090000Z" of an instant.
std::string LocalStamp(LocalSeconds wall);
std::string UTCStamp(Time t);

}  // namespace ambervale::archive
