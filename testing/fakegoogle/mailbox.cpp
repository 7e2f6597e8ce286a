/*
 * Holds a mailbox in memory and answers Gmail-style JSON requests on it, with serve picking the
 * handler from method and path. New messages pass through addLocked, and every add, delete or
 * label change raises historyId_ first and then appends a Change, which history later pages
 * through. The mutex mu_ is not recursive, so the helpers ending in Locked, as well as record,
 * matches and knownLabel, expect their caller to hold it. Searches go through listLocked, whose
 * cached results point into messages_ and count as fresh only while historyId_ and the number of
 * labels are unchanged.
 */
#include "testing/fakegoogle/mailbox.h"

#include <algorithm>
#include <charconv>

#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "base/crypto.h"
#include "base/file.h"
#include "base/text.h"

namespace ambervale::fakegoogle {

namespace {

using json = nlohmann::ordered_json;

// Pairs of label id and name, which the constructor copies into labels_ with the type "system".
const char* const kSystemLabels[][2] = {
    {"INBOX", "INBOX"},         {"SENT", "SENT"},
    {"DRAFT", "DRAFT"},         {"SPAM", "SPAM"},
    {"TRASH", "TRASH"},         {"UNREAD", "UNREAD"},
    {"STARRED", "STARRED"},     {"IMPORTANT", "IMPORTANT"},
    {"CHAT", "CHAT"},           {"CATEGORY_PERSONAL", "CATEGORY_PERSONAL"},
    {"CATEGORY_SOCIAL", "CATEGORY_SOCIAL"},
    {"CATEGORY_PROMOTIONS", "CATEGORY_PROMOTIONS"},
    {"CATEGORY_UPDATES", "CATEGORY_UPDATES"},
    {"CATEGORY_FORUMS", "CATEGORY_FORUMS"},
};

// Settings names with their paths below /settings and the bodies a fresh account answers.
struct SettingDefault {
  // setSetting stores a body under name, while requests are matched against path: a body set for
  // "send-as" is served at settings/sendAs.
  const char* name;
  const char* path;
};
const SettingDefault kSettings[] = {
    {"filters", "filters"},   {"send-as", "sendAs"},  {"forwarding-addresses", "forwardingAddresses"},
    {"auto-forwarding", "autoForwarding"}, {"vacation", "vacation"}, {"imap", "imap"},
    {"pop", "pop"},           {"language", "language"},
};

json messageJson(const MailMessage& m, bool withRaw) {
  json j;
  j["id"] = m.id;
  j["threadId"] = m.threadId;
  j["labelIds"] = m.labels;
  j["snippet"] = m.snippet;
  j["sizeEstimate"] = m.raw.size();
  // The history id and the date go out as strings, as the Gmail API writes 64-bit integers, while
  // sizeEstimate stays a number.
  j["historyId"] = std::to_string(m.historyId);
  j["internalDate"] = std::to_string(m.internalDate);
  if (withRaw) {
    // Gmail pads its base64url; the client must accept that.
    std::string raw = Base64URL(m.raw);
    while (raw.size() % 4 != 0) raw.push_back('=');
    j["raw"] = std::move(raw);
  }
  return j;
}

// Uses nothing from raw, so it also works on the message copies kept in changes_, whose raw is
// cleared.
json shortJson(const MailMessage& m) {
  json j;
  j["id"] = m.id;
  j["threadId"] = m.threadId;
  j["labelIds"] = m.labels;
  return j;
}

ApiReply ok(const json& j) { return ApiReply{200, j.dump()}; }

// Builds the preview from the lines after the first blank line, joined by single spaces. Lines
// that look like MIME delimiters or part headers are left out, so a body of "--b", "Content-Type:
// text/plain", "", "Hello", "there" gives "Hello there".
std::string snippetOf(std::string_view raw) {
  size_t start = raw.find("\r\n\r\n");
  size_t skip = 4;
  size_t lf = raw.find("\n\n");
  // Either line-ending style may be used, so the blank line that comes first wins; skip is then
  // its length, 4 bytes for CRLF and 2 for LF.
  if (start == std::string_view::npos || (lf != std::string_view::npos && lf < start)) {
    start = lf;
    skip = 2;
  }
  if (start == std::string_view::npos) return "";
  std::string_view body = raw.substr(start + skip);
  std::string out;
  size_t pos = 0;
  // Gathering stops once 200 bytes are there, but a line is appended whole, so out can run past
  // that before the final cut.
  while (pos < body.size() && out.size() < 200) {
    size_t end = body.find('\n', pos);
    if (end == std::string_view::npos) end = body.size();
    std::string_view line = TrimSpace(body.substr(pos, end - pos));
    pos = end + 1;
    // A line counts as a header when only letters, digits and hyphens stand before its first
    // colon.
    bool headerish = false;
    size_t colon = line.find(':');
    if (colon != std::string_view::npos && colon > 0 &&
        std::all_of(line.begin(), line.begin() + colon,
                    [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; }))
      headerish = true;
    if (line.empty() || line.starts_with("--") || headerish) continue;
    if (!out.empty()) out.push_back(' ');
    out.append(line);
  }
  return std::string(CutUTF8(ValidUTF8(out), 100));
}

// raw without the header lines named name (and their continuations): Gmail's own copy of a
// message has no label header.
std::string withoutHeader(std::string_view raw, std::string_view name) {
  std::string out;
  out.reserve(raw.size());
  size_t pos = 0;
  // Carries the decision for a header line over to its continuation lines, so a folded header is
  // dropped as a whole.
  bool dropping = false;
  while (pos < raw.size()) {
    size_t end = raw.find('\n', pos);
    // end is moved past the newline so that each kept line is copied with its own line ending.
    end = end == std::string_view::npos ? raw.size() : end + 1;
    std::string_view line = raw.substr(pos, end - pos);
    pos = end;
    // Copying the rest in one go keeps body lines that happen to begin with the same header name.
    if (line == "\r\n" || line == "\n") {  // the body follows unchanged
      out.append(line);
      out.append(raw.substr(pos));
      return out;
    }
    bool continuation = line[0] == ' ' || line[0] == '\t';
    if (!continuation) {
      size_t colon = line.find(':');
      dropping = colon != std::string_view::npos && EqualFoldASCII(TrimSpace(line.substr(0, colon)), name);
    }
    if (!dropping) out.append(line);
  }
  return out;
}

bool hasLabel(const MailMessage& m, std::string_view id) {
  return std::find(m.labels.begin(), m.labels.end(), id) != m.labels.end();
}

}  // namespace

std::string HeaderValue(std::string_view raw, std::string_view name) {
  size_t pos = 0;
  std::string value;
  bool in = false;
  while (pos < raw.size()) {
    size_t end = raw.find('\n', pos);
    if (end == std::string_view::npos) end = raw.size();
    std::string_view line = raw.substr(pos, end - pos);
    // Lines are split at \n, so a CRLF message leaves a \r to remove; without this the blank line
    // would not look empty and the search would run on into the body.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos = end + 1;
    if (line.empty()) break;  // end of the header block
    // Folded lines are joined with one space: "Subject: a" followed by "  b" gives "a b".
    // Continuations of other headers are skipped.
    if (line[0] == ' ' || line[0] == '\t') {
      if (in) {
        value.push_back(' ');
        value.append(TrimSpace(line));
      }
      continue;
    }
    // A match can't be returned at once, since continuation lines may follow. The next header line
    // shows that the value is complete, so the first of several headers with the same name wins.
    if (in) return value;
    size_t colon = line.find(':');
    if (colon != std::string_view::npos && EqualFoldASCII(TrimSpace(line.substr(0, colon)), name)) {
      in = true;
      value = std::string(TrimSpace(line.substr(colon + 1)));
    }
  }
  // Reached when the wanted header is the last one or is absent. A header with an empty value also
  // gives "", so callers can't tell it from a missing one.
  return in ? value : "";
}

// Splits at blanks and commas, then computes UTC. "Thu, 1 Jan 1970 01:00:00 +0100" becomes day 0
// plus 3600 seconds minus 60 minutes of offset, so the result is 0.
std::optional<int64_t> ParseMailDate(std::string_view date) {
  std::vector<std::string_view> tok;
  size_t i = 0;
  while (i < date.size()) {
    while (i < date.size() && (date[i] == ' ' || date[i] == '\t' || date[i] == ',')) ++i;
    if (i < date.size() && date[i] == '(') break;  // a trailing comment such as "(UTC)"
    size_t j = i;
    while (j < date.size() && date[j] != ' ' && date[j] != '\t' && date[j] != ',') ++j;
    if (j > i) tok.push_back(date.substr(i, j - i));
    i = j;
  }
  // The day name is optional, so the first token goes only when it starts with a letter. From then
  // on the positions are fixed: day, month, year, time, zone.
  if (!tok.empty() && !tok[0].empty() && std::isalpha(static_cast<unsigned char>(tok[0][0])))
    tok.erase(tok.begin());  // day name
  if (tok.size() < 4) return std::nullopt;
  // The whole token must be digits that fit an int, apart from a possible minus sign; "12x" and an
  // empty token fail.
  auto num = [](std::string_view s, int& out) {
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size();
  };
  int day = 0, year = 0;
  if (!num(tok[0], day) || !num(tok[2], year)) return std::nullopt;
  static const char* const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                        "jul", "aug", "sep", "oct", "nov", "dec"};
  int month = 0;
  for (int m = 0; m < 12; ++m) {
    // Only the first three letters are compared, so "January" is accepted as well as "Jan".
    if (tok[1].size() >= 3 && EqualFoldASCII(tok[1].substr(0, 3), kMonths[m])) month = m + 1;
  }
  if (month == 0 || day < 1 || day > 31) return std::nullopt;
  // Short years are widened as RFC 5322 asks: 49 becomes 2049, 50 becomes 1950 and 120 becomes
  // 2020.
  if (year < 50) year += 2000;
  else if (year < 1000) year += 1900;
  int hh = 0, mm = 0, ss = 0;
  std::string_view t = tok[3];
  size_t c1 = t.find(':');
  if (c1 == std::string_view::npos || !num(t.substr(0, c1), hh)) return std::nullopt;
  std::string_view rest = t.substr(c1 + 1);
  size_t c2 = rest.find(':');
  // Seconds are optional; "10:15" leaves ss at 0.
  if (c2 == std::string_view::npos) {
    if (!num(rest, mm)) return std::nullopt;
  } else if (!num(rest.substr(0, c2), mm) || !num(rest.substr(c2 + 1), ss)) {
    return std::nullopt;
  }
  int offset = 0;  // minutes east of UTC
  if (tok.size() > 4) {
    // Tokens are never empty, so z[0] exists.
    std::string_view z = tok[4];
    if ((z[0] == '+' || z[0] == '-') && z.size() == 5) {
      int v = 0;
      // The digits are hours and minutes, not a count: "-0530" gives v = 530, then 5 * 60 + 30 =
      // 330, negated to -330.
      if (num(z.substr(1), v)) offset = (v / 100 * 60 + v % 100) * (z[0] == '-' ? -1 : 1);
    } else {
      // Offsets in minutes. Names not listed here, GMT and UTC among them, leave the offset at 0.
      static const std::pair<const char*, int> kZones[] = {
          {"EST", -300}, {"EDT", -240}, {"CST", -360}, {"CDT", -300},
          {"MST", -420}, {"MDT", -360}, {"PST", -480}, {"PDT", -420}};
      for (auto [name, off] : kZones) {
        if (EqualFoldASCII(z, name)) offset = off;
      }
    }
  }
  int64_t days = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  // The offset counts minutes east of UTC, so it is subtracted to get from local time to UTC.
  int64_t secs = days * 86400 + hh * 3600 + mm * 60 + ss - offset * 60;
  return secs * 1000;
}

// Case is ignored and several names can share an id, as "Draft" and "Drafts" do. An empty result
// tells seedFolder to use a user label instead.
std::string SystemLabelFor(std::string_view n) {
  static const std::pair<const char*, const char*> kNames[] = {
      {"Inbox", "INBOX"},     {"Sent", "SENT"},        {"Starred", "STARRED"},
      {"Unread", "UNREAD"},   {"Spam", "SPAM"},        {"Trash", "TRASH"},
      {"Important", "IMPORTANT"}, {"Drafts", "DRAFT"}, {"Draft", "DRAFT"},
      {"Chat", "CHAT"},       {"Chats", "CHAT"},
      {"Category Personal", "CATEGORY_PERSONAL"},   {"Category Social", "CATEGORY_SOCIAL"},
      {"Category Promotions", "CATEGORY_PROMOTIONS"}, {"Category Updates", "CATEGORY_UPDATES"},
      {"Category Forums", "CATEGORY_FORUMS"}};
  for (auto [name, id] : kNames) {
    if (EqualFoldASCII(n, name)) return id;
  }
  return "";
}

Mailbox::Mailbox(std::string email) : email_(std::move(email)) {
  for (auto& l : kSystemLabels) labels_.push_back({l[0], l[1], "system"});
  // A new mailbox answers history from its starting id, 1000, and gives 404 for anything earlier.
  historyFloor_ = historyId_;
}

std::string Mailbox::email() const {
  std::lock_guard lock(mu_);
  return email_;
}

// Callers must raise historyId_ first, because the change is filed under its current value. The
// message is copied as it stands now, so history can still describe it after it has been changed
// again or deleted.
void Mailbox::record(const std::string& kind, const MailMessage& m, std::vector<std::string> labels) {
  Change c;
  c.id = historyId_;
  c.kind = kind;
  c.message = m;
  // History replies need only ids and labels, so the raw bytes are not kept once per change.
  c.message.raw.clear();
  c.labelIds = std::move(labels);
  changes_.push_back(std::move(c));
}

std::string Mailbox::add(std::string raw, std::vector<std::string> labelIds, std::string threadId,
                         int64_t internalDate) {
  std::lock_guard lock(mu_);
  return addLocked(std::move(raw), std::move(labelIds), std::move(threadId), internalDate);
}

// Needs mu_ held. The headers and the snippet must be read from raw before it is moved into the
// message.
std::string Mailbox::addLocked(std::string raw, std::vector<std::string> labels,
                               std::string threadId, int64_t internalDate) {
  MailMessage m;
  // Sixteen zero-padded hex digits make string order the same as creation order, which listLocked
  // relies on to break ties between equal dates.
  m.id = fmt::format("{:016x}", nextId_++);
  m.messageIdHeader = HeaderValue(raw, "Message-ID");
  if (threadId.empty()) {
    std::string parent = HeaderValue(raw, "In-Reply-To");
    if (parent.empty()) {
      std::string refs = HeaderValue(raw, "References");
      // References runs from the oldest ancestor to the direct parent, so the last entry is taken:
      // "<a> <b>" gives "<b>".
      size_t sp = refs.find_last_of(' ');
      parent = sp == std::string::npos ? refs : refs.substr(sp + 1);
    }
    // A parent that was never added is not an error; the message then starts its own thread.
    if (auto it = threadOf_.find(parent); !parent.empty() && it != threadOf_.end())
      threadId = it->second;
  }
  // The first message of a thread lends it its id.
  m.threadId = threadId.empty() ? m.id : threadId;
  // emplace keeps an existing entry, so when two messages share a Message-ID, replies join the
  // thread of the first.
  if (!m.messageIdHeader.empty()) threadOf_.emplace(m.messageIdHeader, m.threadId);
  if (internalDate == 0) {
    auto d = ParseMailDate(HeaderValue(raw, "Date"));
    // Used when the Date header is missing or doesn't parse. Each such message lands one minute
    // after the previous one, so they list in a fixed order.
    internalDate = d ? *d : (seedTime_ += 60000);
  }
  m.internalDate = internalDate;
  m.snippet = snippetOf(raw);
  m.raw = std::move(raw);
  for (auto& l : labels) {
    // Drops repeated labels and keeps the order of first appearance.
    if (std::find(m.labels.begin(), m.labels.end(), l) == m.labels.end()) m.labels.push_back(l);
  }
  m.historyId = ++historyId_;
  record("messagesAdded", m, {});
  // Copied out because the next line moves m away.
  std::string id = m.id;
  messages_.emplace(id, std::move(m));
  return id;
}

Result<int> Mailbox::seedFolder(const std::filesystem::path& dir) {
  std::error_code ec;
  std::vector<std::filesystem::path> files;
  // Errors while walking the folder end the loop through ec, and the check after it reports them.
  for (auto it = std::filesystem::directory_iterator(dir, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (it->path().extension() == ".eml" && it->is_regular_file()) files.push_back(it->path());
  }
  if (ec) return Fail("reading {}: {}", dir.string(), ec.message());
  // Directory order is unspecified, and sorting makes ids and fallback dates repeatable. It also
  // decides threading: a reply finds its parent only if the parent's file sorts before it.
  std::sort(files.begin(), files.end());
  int n = 0;
  for (const auto& f : files) {
    auto raw = ReadFile(f);
    // A failure here leaves the messages of the earlier files in the mailbox.
    if (!raw) return Fail("seeding from {}: {}", f.string(), raw.error());
    std::vector<std::string> labels;
    std::string names = HeaderValue(*raw, "X-Gmail-Labels");
    // Taken for each file after it has been read, so requests aren't blocked by disk reads but can
    // see a partly seeded mailbox.
    std::lock_guard lock(mu_);
    if (names.empty()) labels.push_back("INBOX");
    size_t pos = 0;
    while (pos < names.size()) {
      size_t comma = names.find(',', pos);
      if (comma == std::string::npos) comma = names.size();
      std::string name(TrimSpace(std::string_view(names).substr(pos, comma - pos)));
      // Strips one pair of quotes around a label name.
      if (name.size() >= 2 && name.front() == '"' && name.back() == '"')
        name = name.substr(1, name.size() - 2);
      pos = comma + 1;
      // "Opened" and "Archived" describe a state and have no label. A message with only these
      // names gets no labels at all, not INBOX, since its header was not empty.
      if (name.empty() || EqualFoldASCII(name, "Opened") || EqualFoldASCII(name, "Archived"))
        continue;
      std::string id = SystemLabelFor(name);
      labels.push_back(id.empty() ? labelIdLocked(name) : id);
    }
    addLocked(withoutHeader(*raw, "X-Gmail-Labels"), std::move(labels), "", 0);
    ++n;
  }
  return n;
}

bool Mailbox::remove(const std::string& id) {
  std::lock_guard lock(mu_);
  auto it = messages_.find(id);
  if (it == messages_.end()) return false;
  ++historyId_;
  // Must come before the erase, as the change copies the message. Its threadOf_ entry stays, so
  // later replies still join the thread.
  record("messagesDeleted", it->second, {});
  messages_.erase(it);
  return true;
}

bool Mailbox::modify(const std::string& id, const std::vector<std::string>& add,
                     const std::vector<std::string>& remove) {
  std::lock_guard lock(mu_);
  return modifyLocked(id, add, remove);
}

// Adds first and removes second, so a label in both lists ends up removed. Each kind that had an
// effect gets its own history id and change, at most two per call. A call that alters nothing
// records nothing but still returns true.
bool Mailbox::modifyLocked(const std::string& id, const std::vector<std::string>& add,
                           const std::vector<std::string>& remove) {
  auto it = messages_.find(id);
  if (it == messages_.end()) return false;
  MailMessage& m = it->second;
  std::vector<std::string> added, removed;
  for (const auto& l : add) {
    if (!hasLabel(m, l) && std::find(added.begin(), added.end(), l) == added.end()) {
      m.labels.push_back(l);
      added.push_back(l);
    }
  }
  for (const auto& l : remove) {
    auto at = std::find(m.labels.begin(), m.labels.end(), l);
    if (at != m.labels.end()) {
      m.labels.erase(at);
      removed.push_back(l);
    }
  }
  if (!added.empty()) {
    m.historyId = ++historyId_;
    record("labelsAdded", m, added);
  }
  if (!removed.empty()) {
    m.historyId = ++historyId_;
    record("labelsRemoved", m, removed);
  }
  return true;
}

std::string Mailbox::labelId(const std::string& name) {
  std::lock_guard lock(mu_);
  return labelIdLocked(name);
}

std::string Mailbox::labelIdLocked(const std::string& name) {
  // System labels are searched too, so the name "INBOX" gives the system id and makes no user
  // label.
  for (const auto& l : labels_) {
    if (l.name == name) return l.id;
  }
  std::string id = fmt::format("Label_{}", ++userLabels_);
  // This doesn't raise historyId_, which is why listLocked also compares the number of labels
  // before reusing a result.
  labels_.push_back({id, name, "user"});
  return id;
}

void Mailbox::setSetting(const std::string& name, std::string json) {
  std::lock_guard lock(mu_);
  // The text is stored unparsed and later served exactly as given.
  settings_[name] = std::move(json);
}

void Mailbox::forgetHistoryBefore(uint64_t id) {
  std::lock_guard lock(mu_);
  historyFloor_ = id;
  // The change with this very id goes too, because a request starting at id asks only for later
  // ones. After a call with 1005, a start of 1005 is answered and 1004 gets 404.
  std::erase_if(changes_, [id](const Change& c) { return c.id <= id; });
}

uint64_t Mailbox::historyId() const {
  std::lock_guard lock(mu_);
  return historyId_;
}

std::optional<MailMessage> Mailbox::message(const std::string& id) const {
  std::lock_guard lock(mu_);
  auto it = messages_.find(id);
  if (it == messages_.end()) return std::nullopt;
  // Returns a copy, since a reference could be changed or erased by another thread once the lock
  // is released.
  return it->second;
}

std::vector<std::string> Mailbox::ids() const {
  std::lock_guard lock(mu_);
  std::string err;
  ApiRequest all;
  // Without this, listLocked would leave out messages in spam and trash.
  all.query = {{"includeSpamTrash", "true"}};
  std::vector<std::string> out;
  for (const MailMessage* m : listLocked(all, err)) out.push_back(m->id);
  return out;
}

size_t Mailbox::size() const {
  std::lock_guard lock(mu_);
  return messages_.size();
}

bool Mailbox::knownLabel(const std::string& id) const {
  return std::any_of(labels_.begin(), labels_.end(), [&](const MailLabel& l) { return l.id == id; });
}

// Every space-separated term must hold, and a leading minus turns a term around: "in:inbox
// -is:unread" takes read messages in the inbox. An empty query matches all messages.
bool Mailbox::matches(const MailMessage& m, const std::string& q,
                      const std::map<std::string, std::string>& names) const {
  size_t pos = 0;
  while (pos < q.size()) {
    while (pos < q.size() && q[pos] == ' ') ++pos;
    size_t end = q.find(' ', pos);
    if (end == std::string::npos) end = q.size();
    std::string_view term = std::string_view(q).substr(pos, end - pos);
    pos = end;
    if (term.empty()) continue;
    bool negate = term[0] == '-';
    if (negate) term.remove_prefix(1);
    bool hit = false;
    size_t colon = term.find(':');
    std::string key = colon == std::string_view::npos ? "" : ToLowerASCII(term.substr(0, colon));
    std::string_view value = colon == std::string_view::npos ? term : term.substr(colon + 1);
    if (key == "in" || key == "is" || key == "label") {
      std::string want = ToLowerASCII(value);
      // The system label is DRAFT, while searches commonly say in:drafts.
      if (want == "drafts") want = "draft";
      hit = key == "in" && want == "anywhere";
      for (const auto& l : m.labels) {
        auto it = names.find(l);
        // A label matches by id or by name: if Label_1 is named "Work", both label:work and
        // label:label_1 find it. Names arrive lower-cased, so a plain comparison with want is
        // enough.
        hit = hit || EqualFoldASCII(l, want) || (it != names.end() && it->second == want);
      }
    } else if (key == "rfc822msgid") {
      // The Message-ID as written, its angle brackets optional on either side.
      auto bare = [](std::string_view v) {
        v = TrimSpace(v);
        if (v.size() >= 2 && v.front() == '<' && v.back() == '>') v = v.substr(1, v.size() - 2);
        return std::string(v);
      };
      hit = !value.empty() && bare(HeaderValue(m.raw, "Message-ID")) == bare(value);
    } else {
      // For a plain word or another key, the value is looked for anywhere in the raw message,
      // headers included; from:ann searches for "ann".
      hit = ToLowerASCII(m.raw).find(ToLowerASCII(value)) != std::string::npos;
    }
    // Fails for a plain term that missed as well as for a negated term that hit.
    if (hit == negate) return false;
  }
  return true;
}

std::vector<const MailMessage*> Mailbox::listLocked(const ApiRequest& r, std::string& err) const {
  bool spamTrash = r.param("includeSpamTrash") == "true";
  std::vector<std::string> want = r.params("labelIds");
  std::string q = r.param("q");
  // The separator keeps the parameters from running together, so different requests don't share an
  // entry.
  std::string key = fmt::format("{}\x1f{}\x1f{}", spamTrash, fmt::join(want, ","), q);
  if (auto it = listed_.find(key); it != listed_.end()) {
    // The cached pointers may be followed only while this holds: remove raises historyId_, so a
    // list that still points to an erased message is never returned. Adding other messages doesn't
    // move existing ones in a std::map.
    if (it->second.history == historyId_ && it->second.labels == labels_.size()) return it->second.found;
  }
  std::map<std::string, std::string> names;
  for (const auto& l : labels_) names[l.id] = ToLowerASCII(l.name);
  std::vector<const MailMessage*> out;
  for (const auto& [id, m] : messages_) {
    // Applies even when the request asks for the SPAM or TRASH label itself; only includeSpamTrash
    // lets these through.
    if (!spamTrash && (hasLabel(m, "SPAM") || hasLabel(m, "TRASH"))) continue;
    // A message must carry all requested labels; with none requested, this is true for every
    // message.
    bool all = std::all_of(want.begin(), want.end(), [&](const std::string& l) { return hasLabel(m, l); });
    if (!all || !matches(m, q, names)) continue;
    out.push_back(&m);
  }
  // Newest first, with the id deciding between equal dates, so the order is total and page offsets
  // mean the same from one request to the next.
  std::sort(out.begin(), out.end(), [](const MailMessage* a, const MailMessage* b) {
    if (a->internalDate != b->internalDate) return a->internalDate > b->internalDate;
    return a->id > b->id;
  });
  if (err.empty()) {
    // Emptying the whole cache at 16 entries bounds its size without tracking which entry is
    // oldest.
    if (listed_.size() >= 16) listed_.clear();
    listed_[key] = Listed{historyId_, labels_.size(), out};
  }
  return out;
}

ApiReply Mailbox::profile() {
  std::lock_guard lock(mu_);
  std::map<std::string, int> threads;
  for (const auto& [id, m] : messages_) threads[m.threadId]++;
  json j;
  j["emailAddress"] = email_;
  j["messagesTotal"] = messages_.size();
  j["threadsTotal"] = threads.size();
  j["historyId"] = std::to_string(historyId_);
  return ok(j);
}

ApiReply Mailbox::list(const ApiRequest& r) {
  size_t offset = 0;
  std::string token = r.param("pageToken");
  // The token stands for an offset into the sorted result, so messages added or removed between
  // two pages shift what the next page shows.
  if (!token.empty() && !ParsePageToken(token, offset)) return BadRequestReply("Invalid pageToken");
  size_t size = PageSize(r, "maxResults", 100, 500);
  std::lock_guard lock(mu_);
  std::string err;
  auto found = listLocked(r, err);
  json j = json::object();
  // An offset at or past the end is no error: the reply then has no "messages" key, as for an
  // empty result.
  if (offset < found.size()) {
    json list = json::array();
    size_t end = std::min(found.size(), offset + size);
    for (size_t i = offset; i < end; ++i) {
      list.push_back({{"id", found[i]->id}, {"threadId", found[i]->threadId}});
    }
    j["messages"] = std::move(list);
    // Sent only when more messages remain; a client stops paging when it is absent.
    if (end < found.size()) j["nextPageToken"] = MakePageToken(end);
  }
  j["resultSizeEstimate"] = found.size();
  return ok(j);
}

ApiReply Mailbox::get(const std::string& id, const ApiRequest& r) {
  std::lock_guard lock(mu_);
  auto it = messages_.find(id);
  if (it == messages_.end()) return NotFoundReply();
  std::string format = r.param("format");
  // Answers a request for the size alone without building the full resource. Other fields values
  // are not looked at.
  if (r.param("fields") == "sizeEstimate") return ok(json{{"sizeEstimate", it->second.raw.size()}});
  // Formats other than "raw" get the same reply without the raw bytes.
  return ok(messageJson(it->second, format == "raw"));
}

ApiReply Mailbox::labels() {
  std::lock_guard lock(mu_);
  json list = json::array();
  for (const auto& l : labels_) list.push_back({{"id", l.id}, {"name", l.name}, {"type", l.type}});
  return ok(json{{"labels", list}});
}

ApiReply Mailbox::history(const ApiRequest& r) {
  std::string startText = r.param("startHistoryId");
  uint64_t start = 0;
  auto [p, ec] = std::from_chars(startText.data(), startText.data() + startText.size(), start);
  // The whole parameter must be an unsigned number, so "12a", "-1" and an empty value get 400.
  if (startText.empty() || ec != std::errc() || p != startText.data() + startText.size())
    return BadRequestReply("Invalid startHistoryId");
  size_t offset = 0;
  std::string token = r.param("pageToken");
  if (!token.empty() && !ParsePageToken(token, offset)) return BadRequestReply("Invalid pageToken");
  size_t size = PageSize(r, "maxResults", 100, 500);
  std::lock_guard lock(mu_);
  // A start below the floor can't be answered completely, and 404 is how Gmail tells a client to
  // sync from scratch.
  if (start < historyFloor_) return NotFoundReply();
  std::vector<const Change*> after;
  // Changes are appended with rising ids, so the selection is already oldest first. The pointers
  // stay valid because the lock is held until the reply is built.
  for (const auto& c : changes_) {
    if (c.id > start) after.push_back(&c);
  }
  json j = json::object();
  if (offset < after.size()) {
    json list = json::array();
    size_t end = std::min(after.size(), offset + size);
    for (size_t i = offset; i < end; ++i) {
      const Change& c = *after[i];
      json entry = {{"message", shortJson(c.message)}};
      if (!c.labelIds.empty()) entry["labelIds"] = c.labelIds;
      json rec;
      rec["id"] = std::to_string(c.id);
      rec["messages"] = json::array({{{"id", c.message.id}, {"threadId", c.message.threadId}}});
      // The change kind names the key, as in {"id": "1001", "messages": [...], "messagesAdded":
      // [{"message": ...}]}. Inside the entry, labelIds lists the labels changed, while the
      // message's own labelIds shows its labels after the change.
      rec[c.kind] = json::array({entry});
      list.push_back(std::move(rec));
    }
    j["history"] = std::move(list);
    if (end < after.size()) j["nextPageToken"] = MakePageToken(end);
  }
  // The current id is sent on every page, even with no changes, so a client has a starting point
  // for its next request.
  j["historyId"] = std::to_string(historyId_);
  return ok(j);
}

ApiReply Mailbox::batchModify(const ApiRequest& r) { return modifyAnswer(r, ""); }

ApiReply Mailbox::modifyOne(const std::string& id, const ApiRequest& r) { return modifyAnswer(r, id); }

// batchModify (no id: the ids come in the body, 204) or one message's modify (its resource).
ApiReply Mailbox::modifyAnswer(const ApiRequest& r, const std::string& one) {
  json body = json::parse(r.body, nullptr, false);
  if (!body.is_object()) return BadRequestReply("Invalid JSON payload received.");
  // A missing or null key counts as an empty list; a value that isn't an array of strings makes
  // the whole request fail.
  auto strings = [&](const char* key, std::vector<std::string>& out) {
    if (!body.contains(key) || body[key].is_null()) return true;
    if (!body[key].is_array()) return false;
    for (const auto& v : body[key]) {
      if (!v.is_string()) return false;
      out.push_back(v.get<std::string>());
    }
    return true;
  };
  std::vector<std::string> ids, add, remove;
  if (!strings("ids", ids) || !strings("addLabelIds", add) || !strings("removeLabelIds", remove))
    return BadRequestReply("Invalid JSON payload received.");
  // The id from the path replaces any ids in the body.
  if (!one.empty()) ids = {one};
  if (ids.empty()) return BadRequestReply("No message ids specified.");
  if (ids.size() > 1000) return BadRequestReply("Too many ids specified.");
  std::lock_guard lock(mu_);
  // All labels are checked before any message is touched, so a rejected request changes nothing.
  for (const auto& l : add) {
    if (!knownLabel(l)) return BadRequestReply("Invalid label: " + l);
  }
  for (const auto& l : remove) {
    if (!knownLabel(l)) return BadRequestReply("Invalid label: " + l);
  }
  if (!one.empty()) {
    if (!modifyLocked(one, add, remove)) return NotFoundReply();
    return ok(shortJson(messages_.at(one)));
  }
  // Ids that don't exist are passed over, and the batch still answers 204.
  for (const auto& id : ids) modifyLocked(id, add, remove);
  return ApiReply{204, ""};
}

// Only the TRASH label changes, so untrashing leaves the other labels as they were. Trashing a
// message twice succeeds and records no second change.
ApiReply Mailbox::trash(const std::string& id, bool untrash) {
  std::lock_guard lock(mu_);
  if (untrash) {
    if (!modifyLocked(id, {}, {"TRASH"})) return NotFoundReply();
  } else if (!modifyLocked(id, {"TRASH"}, {})) {
    return NotFoundReply();
  }
  return ok(shortJson(messages_.at(id)));
}

ApiReply Mailbox::setting(const std::string& path) {
  std::lock_guard lock(mu_);
  for (const auto& s : kSettings) {
    if (path != s.path) continue;
    auto it = settings_.find(s.name);
    // A body given to setSetting takes precedence over the defaults below.
    if (it != settings_.end()) return ApiReply{200, it->second};
    std::string name = s.name;
    if (name == "send-as") {
      json one = {{"sendAsEmail", email_}, {"displayName", ""}, {"replyToAddress", ""},
                  {"signature", ""}, {"isPrimary", true}, {"isDefault", true}};
      return ok(json{{"sendAs", json::array({one})}});
    }
    if (name == "auto-forwarding") return ok(json{{"enabled", false}});
    if (name == "vacation") return ok(json{{"enableAutoReply", false}});
    if (name == "imap")
      return ok(json{{"enabled", true}, {"autoExpunge", true}, {"expungeBehavior", "archive"}});
    if (name == "pop") return ok(json{{"accessWindow", "disabled"}, {"disposition", "leaveInInbox"}});
    if (name == "language") return ok(json{{"displayLanguage", "en"}});
    // The remaining settings, filters and forwardingAddresses, answer an empty object by default.
    return ok(json::object());
  }
  return NotFoundReply();
}

// Takes no lock itself, because the handlers lock mu_ on their own.
ApiReply Mailbox::serve(const ApiRequest& r) {
  auto seg = PathSegments(r.path);
  const std::string& m = r.method;
  if (seg.size() == 1 && seg[0] == "profile" && m == "GET") return profile();
  if (seg.size() == 1 && seg[0] == "labels" && m == "GET") return labels();
  if (seg.size() == 1 && seg[0] == "history" && m == "GET") return history(r);
  if (seg.size() == 2 && seg[0] == "settings" && m == "GET") return setting(seg[1]);
  if (!seg.empty() && seg[0] == "messages") {
    if (seg.size() == 1 && m == "GET") return list(r);
    if (seg.size() == 2 && seg[1] == "batchModify" && m == "POST") return batchModify(r);
    if (seg.size() == 2 && m == "GET") return get(seg[1], r);
    if (seg.size() == 3 && m == "POST" && seg[2] == "modify") return modifyOne(seg[1], r);
    if (seg.size() == 3 && m == "POST" && (seg[2] == "trash" || seg[2] == "untrash"))
      return trash(seg[1], seg[2] == "untrash");
  }
  // A known path with an unsupported method ends here too and gets 404.
  return NotFoundReply();
}

}  // namespace ambervale::fakegoogle
