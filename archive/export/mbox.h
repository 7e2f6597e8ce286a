// Mail in the mbox form of a Google Takeout: a From line with the id and date, Gmail's thread id
// and label names in two header lines, the message with LF line ends and mboxrd quoting, and one
// empty line after each message.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/writer.h"

namespace ambervale::archive {

struct Entry;
struct Changed;

// The file an export wrote and the number of messages in it.
struct MboxFile {
  std::filesystem::path path;
  int64_t count = 0;
  std::vector<Changed> changed;  // message files changed since they were saved, left out
  std::vector<std::string> unread;  // the errors of message files that could not be read, left out
};

// The display names the mbox gives Gmail's system labels (14 rows).
extern const std::vector<std::pair<std::string_view, std::string_view>> displayNames;

// The label name added last for a message that is gone from Gmail.
inline constexpr std::string_view kDeletedInGmail = "Deleted in Gmail";

// The names an mbox shows for a message's label ids: "Archived" unless in INBOX, SENT, DRAFT, SPAM,
// TRASH or CHAT; the system labels in a fixed order; "Unread" or "Opened"; categories; then every
// other id by its name in names, or as itself when names has none.
std::vector<std::string> takeoutLabels(const std::vector<std::string>& ids,
                                       const std::map<std::string, std::string>& names);

// Names joined by commas; a name holding a comma or a double quote loses its quotes and is put
// between double quotes.
std::string joinLabels(const std::vector<std::string>& names);

// A hex id of at most 16 digits written in decimal; any other text as it is.
std::string decimal(std::string_view hexID);

// The From line's date: "Tue Mar 05 09:00:00 +0000 2024", always in UTC with English names.
std::string mboxDate(Time t);

// Writes one message: the From line, X-GM-THRID, X-Gmail-Labels, the message with CR LF made LF and
// lines matching ^>*From quoted with one more ">", and an empty line. Stops at the writer's first
// error and returns it (a buffered writer also keeps it for its flush).
Result<void> writeMboxMessage(Writer& w, std::string_view raw, std::string_view id,
                              std::string_view thread, const std::vector<std::string>& labels,
                              Time date);

// Writes one snapshot entry's message straight to w: its labels by name (with "Deleted in Gmail"
// last when deleted), its id, thread and internal date. The entry's Path is not used. A failing
// writer also shows when the caller flushes or closes it.
Result<void> WriteMboxEntry(Writer& w, std::string_view raw,
                            const std::map<std::string, std::string>& names, const Entry& e);

}  // namespace ambervale::archive
