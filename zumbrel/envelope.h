// The one record of the worker protocol and its line framing: one compact JSON object per line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zumbrel {

using ambervale::Error;
using ambervale::Result;

inline constexpr std::string_view kReply = "reply";
inline constexpr std::string_view kEvent = "event";
inline constexpr std::string_view kState = "state";
inline constexpr std::string_view kControl = "ctl";

inline constexpr size_t kLineStart = 65536;      // first buffer of a line reader
inline constexpr size_t kLineMax = 16777216;     // the longest line a reader accepts
// The answer to a request line longer than that: its rest is dropped, and serving goes on.
inline constexpr std::string_view kTooLong = "the request is longer than 16 MB";
// The answer in place of a reply line longer than that, which no reader would take.
inline constexpr std::string_view kReplyTooLong = "the answer is longer than 16 MB";
static_assert(kLineMax == 16u << 20);

// One protocol line. Every member is left out of the line when empty (empty text, id 0, no bytes).
struct Envelope {
  std::string t;   // kind: "reply", "event", host mode's "state" and "ctl"; empty on requests
  uint64_t id = 0;
  std::string n;   // request name
  std::string p;   // payload: raw JSON bytes, kept as received
  std::string e;   // failure text
  std::string c;   // host mode's error code
};

// Decodes one line. Fails for anything but one JSON object (or `null`, an empty envelope), for a
// member of the wrong type, and for an `id` that is not an unsigned integer. Unknown keys are
// ignored; `null` leaves a member empty (but `p` keeps the bytes "null").
Result<Envelope> DecodeEnvelope(std::string_view line);

// The `id` of a line DecodeEnvelope refused (too deep, invalid UTF-8, a bad member), read without
// validating the rest: the top-level member "id" holding an unsigned integer; nullopt otherwise.
std::optional<uint64_t> SalvageID(std::string_view line);

// The reply to a line DecodeEnvelope refused with why: "cannot read the request: <why>", under the
// line's id where SalvageID reads one, else without an id for a line that is a JSON object (an id
// of -1, 1.5 or past 2^64, a member of the wrong type): a caller waiting on it is never left
// unanswered. nullopt for a line that is no JSON object at all.
std::optional<Envelope> UnreadableReply(std::string_view line, const Error& why);

// The envelope as one compact JSON line with its line feed. Invalid UTF-8 in texts is replaced;
// a payload holding a line break is compacted first.
std::string EncodeEnvelope(const Envelope& env);

// A JSON text as a quoted JSON string, invalid UTF-8 replaced by U+FFFD.
std::string JSONString(std::string_view s);

// Whether text is exactly one JSON value (white space around it allowed).
bool IsOneJSONValue(std::string_view text);
// Whether text is exactly one JSON object (white space around it allowed).
bool IsJSONObject(std::string_view text);

// Drops the white space outside strings, token by token, so numbers keep their spelling.
// The input is expected to be valid JSON.
std::string CompactJSON(std::string_view json);

// The error of a line longer than a reader takes: the line's first bytes, where a caller may find
// what the line was (its id).
struct LongLine {
  std::string head;
};

// Reads lines at line feeds from a descriptor; one CR before the LF is dropped and a last line
// without LF still counts. The buffer starts at `start` bytes and grows to `max` for one line.
class LineReader {
 public:
  explicit LineReader(int fd, size_t start = kLineStart, size_t max = kLineMax);

  // The next line (a copy of its own) without its end; nullopt at the end of input; an error for
  // a failed read or a line longer than `max` (with a LongLine payload). After a long line the
  // next call goes on after that line's end: its rest is read and dropped, never held.
  Result<std::optional<std::string>> next();

 private:
  static constexpr size_t kHead = 4096;  // the bytes of a long line its error keeps
  Error tooLong(LongLine head) const;
  int fd_;
  size_t max_;
  std::vector<char> buf_;
  size_t begin_ = 0, end_ = 0, scanned_ = 0;
  bool eof_ = false;
  bool skipping_ = false;  // the rest of a long line is still to come
};

}  // namespace zumbrel
