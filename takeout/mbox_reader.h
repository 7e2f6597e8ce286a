// The mbox splitter and the small readers of its lines; internal to takeout/.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "takeout/takeout.h"

namespace ambervale::takeout {

// One message or one line of a mailbox larger than this is left out (counted as skipped): a corrupt
// or hostile Takeout must not exhaust memory. Past 32 MB the message in hand waits in an unnamed
// temporary file (in TMPDIR), so refusing one takes no more memory than that.
inline constexpr size_t kMaxMessage = size_t{256} << 20;
// Mailboxes are read through a buffer of this size.
inline constexpr size_t kReadBuffer = size_t{1} << 20;
// A line longer than this is body text, whatever it begins with, and is kept in pieces as it is
// read rather than held whole.
inline constexpr size_t kLongLine = size_t{1} << 20;

// Splits the text of in into messages and hands each to fn with the bytes read from in so far.
// A reading error is returned after the messages already handed over; the message in hand is then
// dropped. maxMessage caps one message (tests pass a small one).
Result<ReadStats> readMbox(Stream& in, const MessageFn& fn, size_t maxMessage = kMaxMessage);

// A decimal id (before any "@", blanks trimmed) in lower-case hex; "" when it is not a decimal
// number of at most 64 bits.
std::string gmailID(std::string_view text);
// "Mon Jan _2 15:04:05 -0700 2006" (runs of blanks read as one), else the same without the zone
// as UTC, else the zero time. English names only, whatever the locale.
Time parseDate(std::string_view text);
// A comma-separated label list; double quotes protect commas and are dropped; names are trimmed
// and empty ones dropped.
std::vector<std::string> splitLabels(std::string_view text);

}  // namespace ambervale::takeout
