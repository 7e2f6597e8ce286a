/*
 * Turns a stored message and its snapshot entry into one mbox entry. WriteMboxEntry maps the label
 * ids to display names, adds the deleted label where needed and hands over to writeMboxMessage,
 * which writes three head lines, then the message line by line, then an empty line. Nothing is
 * kept between calls, so messages can follow one another on the same writer. A writer error ends
 * the entry at once and can leave it half written.
 */
#include "archive/export/mbox.h"

#include <algorithm>
#include <array>
#include <charconv>

#include <fmt/format.h>

#include "archive/store.h"
#include "base/text.h"

namespace ambervale::archive {

// An id listed here is skipped by the last loop of takeoutLabels. A new row that is neither a
// CATEGORY_ id nor UNREAD must therefore also join that function's fixed order, or the label
// vanishes from the output.
const std::vector<std::pair<std::string_view, std::string_view>> displayNames = {
    {"INBOX", "Inbox"},
    {"SENT", "Sent"},
    {"DRAFT", "Drafts"},
    {"IMPORTANT", "Important"},
    {"STARRED", "Starred"},
    {"UNREAD", "Unread"},
    {"SPAM", "Spam"},
    {"TRASH", "Trash"},
    {"CHAT", "Chat"},
    {"CATEGORY_PERSONAL", "Category Personal"},
    {"CATEGORY_SOCIAL", "Category Social"},
    {"CATEGORY_PROMOTIONS", "Category Promotions"},
    {"CATEGORY_UPDATES", "Category Updates"},
    {"CATEGORY_FORUMS", "Category Forums"},
};

namespace {

// The pointer refers into displayNames, which is constant, so it stays valid; null means the id
// has no display name.
const std::string_view* displayName(std::string_view id) {
  for (const auto& [key, name] : displayNames)
    if (key == id) return &name;
  return nullptr;
}

}  // namespace

std::vector<std::string> takeoutLabels(const std::vector<std::string>& ids,
                                       const std::map<std::string, std::string>& names) {
  auto has = [&](std::string_view id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); };
  std::vector<std::string> out;
  static constexpr std::array<std::string_view, 6> kPlaced = {"INBOX", "SENT", "DRAFT",
                                                              "SPAM",  "TRASH", "CHAT"};
  if (std::none_of(kPlaced.begin(), kPlaced.end(), has)) out.emplace_back("Archived");
  // Dereferencing without a check holds only because these eight ids all have a row in
  // displayNames.
  for (std::string_view id : {"INBOX", "SENT", "DRAFT", "SPAM", "TRASH", "CHAT", "IMPORTANT", "STARRED"})
    if (has(id)) out.emplace_back(*displayName(id));
  out.emplace_back(has("UNREAD") ? "Unread" : "Opened");
  // Categories keep the order of ids. An unknown one, such as CATEGORY_OTHER, is passed over here
  // and comes out in the last loop.
  for (const auto& id : ids)
    if (id.starts_with("CATEGORY_"))
      if (const auto* n = displayName(id)) out.emplace_back(*n);
  for (const auto& id : ids) {
    // Skips system labels even when names has them, so INBOX appears once, as "Inbox".
    if (displayName(id)) continue;
    auto it = names.find(id);
    out.push_back(it != names.end() ? it->second : id);
  }
  return out;
}

std::string joinLabels(const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out.push_back(',');
    const std::string& n = names[i];
    if (n.find_first_of(",\"") == std::string::npos) {
      out.append(n);
      continue;
    }
    // Inner quotes are dropped, not escaped, so a name that is a single double quote ends up as an
    // empty pair of quotes.
    out.push_back('"');
    for (char c : n)
      if (c != '"') out.push_back(c);
    out.push_back('"');
  }
  return out;
}

std::string decimal(std::string_view hexID) {
  uint64_t v = 0;
  const char* end = hexID.data() + hexID.size();
  auto [p, ec] = std::from_chars(hexID.data(), end, v, 16);
  // Sixteen hex digits just fit into 64 bits. The check on p rejects text parsed only in part:
  // "0x10" stops at the x and "12 " at the space, and both come back unchanged.
  if (hexID.empty() || hexID.size() > 16 || ec != std::errc() || p != end) return std::string(hexID);
  return fmt::format("{}", v);
}

std::string mboxDate(Time t) {
  // Fixed English names: the locale's would make a From line no reader expects.
  static constexpr std::array<std::string_view, 7> kDays = {"Thu", "Fri", "Sat", "Sun",
                                                            "Mon", "Tue", "Wed"};
  static constexpr std::array<std::string_view, 12> kMonths = {
      "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // floor rounds towards the past, so the time of day is not negative before 1970 either:
  // 1969-12-31T23:00:00Z gives day -1 and 82800 seconds, hour 23.
  auto day = std::chrono::floor<std::chrono::days>(t);
  int64_t days = day.time_since_epoch().count();
  int64_t secs = std::chrono::floor<std::chrono::seconds>(t - day).count();
  int64_t y;
  unsigned m, d;
  CivilFromDays(days, y, m, d);
  // The remainder of a negative day is negative in C++, so 7 is added: day -1 gives 6, "Wed".
  int64_t wd = ((days % 7) + 7) % 7;  // 1970-01-01 was a Thursday
  return fmt::format("{} {} {:02} {:02}:{:02}:{:02} +0000 {:04}", kDays[wd], kMonths[m - 1], d,
                     secs / 3600, secs / 60 % 60, secs % 60, y);
}

namespace {

// ^>*From : a line that a reader would take for a From line once one ">" is removed.
bool needsQuote(std::string_view line) {
  // The space after From is part of the match, so a "From: " header is not quoted.
  size_t n = 0;
  while (n < line.size() && line[n] == '>') ++n;
  return line.substr(n).starts_with("From ");
}

}  // namespace

Result<void> writeMboxMessage(Writer& w, std::string_view raw, std::string_view id,
                              std::string_view thread, const std::vector<std::string>& labels,
                              Time date) {
  std::string head = fmt::format("From {}@xxx {}\nX-GM-THRID: {}\nX-Gmail-Labels: {}\n", decimal(id),
                                 mboxDate(date), decimal(thread), joinLabels(labels));
  if (auto r = w.write(head); !r) return r;
  while (!raw.empty()) {
    size_t nl = raw.find('\n');
    bool ends = nl != std::string_view::npos;
    // Without a line feed nl is npos and substr takes the whole rest.
    std::string_view line = raw.substr(0, nl);
    raw = ends ? raw.substr(nl + 1) : std::string_view{};
    if (needsQuote(line))
      if (auto r = w.write(">"); !r) return r;
    // Line and line feed go out in one write; the view may grow by one byte because that line feed
    // follows it in the same buffer.
    if (ends && !line.ends_with('\r')) {
      // The line as it stands already ends with its line feed.
      if (auto r = w.write(std::string_view(line.data(), line.size() + 1)); !r) return r;
      continue;
    }
    if (ends) line.remove_suffix(1);  // CR LF becomes LF
    // A last line without a line feed also comes here and gets one, so the closing empty line
    // stands on its own.
    if (auto r = w.write(line); !r) return r;
    if (auto r = w.write("\n"); !r) return r;
  }
  return w.write("\n");
}

Result<void> WriteMboxEntry(Writer& w, std::string_view raw,
                            const std::map<std::string, std::string>& names, const Entry& e) {
  auto labels = takeoutLabels(SplitLabels(e.Labels), names);
  if (e.Deleted) labels.emplace_back(kDeletedInGmail);
  return writeMboxMessage(w, raw, e.ID, e.Thread, labels, FromUnixMillis(e.Date));
}

}  // namespace ambervale::archive
