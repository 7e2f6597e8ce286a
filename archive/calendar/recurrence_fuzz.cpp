// Fuzz target: Google's recurrence lines (RRULE, EXRULE, RDATE, EXDATE) read into a rule set and
// expanded, and the same lines in a stored series expanded into occurrences.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "archive/calendar/ics.h"
#include "archive/calendar/ics_rules.h"

using namespace ambervale;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> lines;
  while (!in.empty()) {
    size_t nl = in.find('\n');
    lines.emplace_back(in.substr(0, nl));
    if (nl == std::string_view::npos) break;
    in.remove_prefix(nl + 1);
  }
  const Time lo = FromUnixMillis(1704067200000);  // 2024-01-01
  const Time hi = FromUnixMillis(1735689600000);  // 2025-01-01

  std::vector<std::string> withStart = {"DTSTART;TZID=Europe/Berlin:20240305T090000"};
  withStart.insert(withStart.end(), lines.begin(), lines.end());
  if (auto set = archive::RuleSet::Parse(withStart, archive::Zone::UTC())) {
    auto times = set->Between(lo, hi, 20000);
    if (times) {
      for (size_t i = 0; i < times->size(); ++i) {
        if ((*times)[i] < lo || (*times)[i] > hi) __builtin_trap();
        if (i > 0 && !((*times)[i - 1] < (*times)[i])) __builtin_trap();
      }
    }
  }

  // The lines as a stored series reads them (invalid UTF-8 cannot be in stored JSON).
  nlohmann::json ev = {{"id", "e1"},
                       {"status", "confirmed"},
                       {"start", {{"dateTime", "2024-03-05T09:00:00+01:00"}, {"timeZone", "Europe/Berlin"}}},
                       {"end", {{"dateTime", "2024-03-05T10:00:00+01:00"}, {"timeZone", "Europe/Berlin"}}},
                       {"recurrence", lines}};
  std::string text = ev.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  archive::Calendar cal{.ID = "c1", .Summary = "c", .TimeZone = "Europe/Berlin"};
  auto list = archive::calendarOccurrences(lo, hi, cal, {text});
  archive::sortOccurrences(list);
  return 0;
}
