// Recurrence rule sets: the union of every RRULE and RDATE of a series less its EXRULE and EXDATE
// instants, over libical's rule iterator.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "archive/calendar/ics_zone.h"
#include "base/error.h"

namespace ambervale::archive {

// Steps one series may take in one expansion; past it the series is treated as refused.
inline constexpr size_t kMaxRecurrenceSteps = 500000;

// The error of a series that needs more steps than allowed.
extern const Error kTooManySteps;

class RuleSet {
 public:
  // Reads a DTSTART line and RRULE, EXRULE, RDATE and EXDATE lines as RFC 5545 writes them.
  // Values with a TZID are read in that zone ("Local" is the machine's), values ending in Z in
  // UTC, bare ones in defaultZone. Fails on any line it cannot read.
  static Result<RuleSet> Parse(const std::vector<std::string>& lines, const Zone& defaultZone);

  // The instants t with lo <= t <= hi, ascending and without duplicates, in whole seconds.
  // Fails with kTooManySteps when a rule would need more than maxSteps steps.
  Result<std::vector<Time>> Between(Time lo, Time hi,
                                    size_t maxSteps = kMaxRecurrenceSteps) const;

  // The zone of DTSTART, in which the instants are meant.
  const Zone& zone() const { return zone_; }

 private:
  RuleSet(Zone z) : zone_(std::move(z)) {}
  Zone zone_;
  LocalSeconds start_{};
  std::vector<std::string> rrules_, exrules_;
  std::vector<Time> rdates_, exdates_;
};

struct Event;
struct ZonedTime;

// The rule set of a series from its start: "DTSTART;TZID=<zone>:<wall time>" and the event's
// recurrence lines, where in an all-day series ";VALUE=DATE" reads as midnight in that zone.
Result<RuleSet> rule(const Event& ev, const ZonedTime& start);

}  // namespace ambervale::archive
