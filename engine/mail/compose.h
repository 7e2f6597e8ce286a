// Outgoing mail: the draft the app edits, the Internet message written from it, and the drafts of
// replies and forwards. Every function here is pure except token (secure random bytes) and
// compose (reads the files to attach and takes fresh tokens).
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "archive/mime/mime.h"
#include "base/clock.h"
#include "base/error.h"

namespace ambervale::engine {

// The outgoing message as the application edits it.
struct Draft {
  std::string To, Cc, Bcc;  // address lists, commas or semicolons between addresses
  std::string Subject;
  std::string Text;  // plain text with line feeds
  std::vector<std::string> Files;  // full paths to attach, in order
  bool FilesNull = false;          // written as null (no list at all)
  std::string InReplyTo, References, Thread;
};

// The starting draft of a reply, reply to all or forward, with the file names of forwarded
// attachments by their written-out paths.
struct Answer {
  Draft draft;
  std::map<std::string, std::string> names;
};

// Every key, empty texts as "" and an absent list as null; an Answer adds "names".
void to_json(nlohmann::ordered_json& j, const Draft& d);
void to_json(nlohmann::ordered_json& j, const Answer& a);
// The same keys read back, as the worker's send request carries them (FilesNull stays false).
void from_json(const nlohmann::json& j, Draft& d);

// The largest file that can be attached.
inline constexpr int64_t kMaxAttachment = 35LL << 20;

// The complete message with CRLF line ends: "To: <why>"/"Cc: <why>"/"Bcc: <why>" around a list that does
// not parse, "who is it to?" without recipients, "attaching <path>: <why>" for a file that cannot be read.
// at is written in the local time zone. forwarded holds the attachments of forwarded messages by
// the paths they were written to: a file whose bytes are still theirs goes out as the part came
// (its type, parameters and name; a message/* part, an enclosed message or a delivery status, in
// 7bit or 8bit, never Base64).
using Forwarded = std::map<std::string, archive::Attachment>;
Result<std::string> compose(std::string_view from, Time at, const Draft& d, const Forwarded& forwarded = {});

// An address list written canonically (", " between addresses); "" for a blank one;
// "\"<text>\" is not a list of addresses".
Result<std::string> addresses(std::string_view text);
// One address as the canonical writer puts it: <a> or name <a>.
std::string canonical(const archive::Address& a);
// The addresses of a list, as well as they can be read; never fails.
std::vector<archive::Address> parseList(std::string_view text);

// 2n lower-case hex digits from n secure random bytes.
std::string token(size_t n);
// Everything after the first "@", or "localhost".
std::string domain(std::string_view address);
// subject when it starts with prefix (any case), else prefix, a blank and subject.
std::string prefixed(std::string_view prefix, std::string_view subject);

// Pieces of compose ------------------------------------------------------------------------------

// RFC 2047 encoded words ("=?utf-8?q?...?=" or "=?utf-8?b?...?=") of at most 75 characters each,
// split on character boundaries and joined by a blank.
std::string encodeWords(std::string_view text, char encoding);
// The text part: its two header lines, an empty line, the text quoted-printable, one CRLF.
std::string textPart(std::string_view text);
// RFC 2045 quoted-printable of bytes whose line ends are CRLF.
std::string quotedPrintable(std::string_view text);
// A media type with its parameters, sorted by name: bare tokens, quoted strings, or the
// RFC 2231 form for values outside printable ASCII.
std::string formatMediaType(std::string_view type, const std::map<std::string, std::string>& params);
// "Tue, 05 Mar 2024 09:07:03 +0100" in the local time zone.
std::string messageDate(Time at);
// "5 March 2024 at 09:07" in the local time zone.
std::string answerDate(Time at);

}  // namespace ambervale::engine
