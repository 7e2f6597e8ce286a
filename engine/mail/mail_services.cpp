// The engine's services behind the app's mail requests: actions, search, reading and the sidebar.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <map>

#include <nlohmann/json.hpp>

#include "base/file.h"
#include "base/text.h"
#include "engine/account.h"
#include "engine/engine.h"
#include "engine/internal.h"
#include "engine/mail/search_merge.h"

namespace ambervale::engine {
namespace {

using namespace std::chrono_literals;

using Change = ActionLog::Change;

// The fixed action words; "label", "unlabel" and "move" are handled ahead of it.
const std::map<std::string, Change, std::less<>>& actions() {
  static const std::map<std::string, Change, std::less<>> table = {
      {"archive", {{}, {"INBOX"}}},       {"inbox", {{"INBOX"}, {}}},
      {"read", {{}, {"UNREAD"}}},         {"unread", {{"UNREAD"}, {}}},
      {"star", {{"STARRED"}, {}}},        {"unstar", {{}, {"STARRED"}}},
      {"spam", {{"SPAM"}, {"INBOX"}}},    {"notspam", {{"INBOX"}, {"SPAM"}}},
      {"trash", {{"TRASH"}, {"INBOX"}}},  {"untrash", {{}, {"TRASH"}}},
  };
  return table;
}

// What a person asked for, as the end of "...; the star was not sent".
std::string_view whatWasAsked(std::string_view action) {
  static const std::map<std::string, std::string, std::less<>> names = {
      {"archive", "the archive"},         {"inbox", "the move to the Inbox"},
      {"read", "the mark as read"},       {"unread", "the mark as unread"},
      {"star", "the star"},               {"unstar", "the star's removal"},
      {"spam", "the report as spam"},     {"notspam", "the report as not spam"},
      {"trash", "the move to the Trash"}, {"untrash", "the move out of the Trash"},
      {"move", "the move"},               {"label", "the label"},
      {"unlabel", "the label's removal"},  {"send", "the message"},
  };
  auto it = names.find(action);
  return it == names.end() ? std::string_view("the change") : std::string_view(it->second);
}

// The header texts a message request may ask for whole.
constexpr std::string_view kWholeFields[] = {"subject", "from", "to", "cc", "replyTo", "messageId", "references"};

// Where an address list of at most `most` bytes ends after its last whole address, and how many
// addresses the whole list holds: parts between commas outside quotes and angle brackets, blank
// ones not counted (as the viewer splits a list).
struct AddressCut {
  size_t end = 0;
  int64_t count = 0;
};
AddressCut cutAddresses(std::string_view list, size_t most) {
  AddressCut out;
  bool quoted = false, blank = true;
  int angle = 0;
  for (size_t i = 0; i <= list.size(); ++i) {
    const char c = i < list.size() ? list[i] : ',';
    if (c == '"') quoted = !quoted;
    else if (!quoted && c == '<') ++angle;
    else if (!quoted && c == '>' && angle > 0) --angle;
    if (i < list.size() && (c != ',' || quoted || angle > 0)) {
      if (c != ' ' && c != '\t' && c != '\r' && c != '\n') blank = false;
      continue;
    }
    if (blank) continue;
    ++out.count;
    if (i <= most) out.end = i;
    blank = true;
  }
  return out;
}

// The bytes of text from `from` (on at a character's start) that a reply of at most `most` bytes
// carries: it ends after its last line end when one lies in its second half, never inside a
// character nor between a CR and its LF.
std::pair<size_t, size_t> textSlice(std::string_view text, size_t from, size_t most) {
  from = std::min(from, text.size());
  while (from < text.size() && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80) ++from;
  if (text.size() - from <= most) return {from, text.size()};
  size_t end = from + CutUTF8(text.substr(from), most).size();
  if (const size_t lf = text.rfind('\n', end - 1); lf != std::string_view::npos && lf >= from + most / 2) end = lf + 1;
  else if (end > from && text[end - 1] == '\r' && end < text.size() && text[end] == '\n') --end;
  return {from, end};
}

// The message request's view of a mail that may hold megabytes anywhere (see MessageRequest).
void cutView(archive::View& v, const std::string& whole, int64_t textFrom) {
  archive::View::Cuts cut;
  bool any = false;
  const auto text = [&](std::string& t, std::string_view name, std::optional<int64_t>& size) {
    if (whole == name || t.size() <= kMessageShownText) return;
    size = static_cast<int64_t>(t.size());
    t.resize(CutUTF8(t, kMessageShownText).size());
    any = true;
  };
  const auto list = [&](std::string& t, std::string_view name, std::optional<int64_t>& size,
                        std::optional<int64_t>& count) {
    if (whole == name || t.size() <= kMessageShownText) return;
    const AddressCut a = cutAddresses(t, kMessageShownText);
    size = static_cast<int64_t>(t.size());
    count = a.count;
    // A first address longer than the whole cut keeps its start.
    t.resize(a.end > 0 ? a.end : CutUTF8(t, kMessageShownText).size());
    any = true;
  };
  text(v.row.Subject, "subject", cut.Subject);
  text(v.row.From, "from", cut.From);
  if (v.row.Sender.size() > kMessageShownText) v.row.Sender.resize(CutUTF8(v.row.Sender, kMessageShownText).size());
  list(v.row.To, "to", cut.To, cut.ToCount);
  list(v.Cc, "cc", cut.Cc, cut.CcCount);
  text(v.ReplyTo, "replyTo", cut.ReplyTo);
  text(v.MessageID, "messageId", cut.MessageID);
  text(v.References, "references", cut.References);
  if (v.row.Snippet.size() > kMessageShownText) v.row.Snippet.resize(CutUTF8(v.row.Snippet, kMessageShownText).size());
  const bool slice = textFrom > 0;
  if (slice) v.HTML.clear();
  const size_t most = slice ? kMessageTextSlice : kMessageTextFirst;
  if (slice || v.Text.size() > most) {
    const auto [from, end] = textSlice(v.Text, slice ? static_cast<size_t>(textFrom) : 0, most);
    cut.TextSize = static_cast<int64_t>(v.Text.size());
    cut.TextFrom = static_cast<int64_t>(from);
    cut.TextEnd = static_cast<int64_t>(end);
    v.Text = v.Text.substr(from, end - from);
    any = true;
  }
  if (any) v.Cut = std::move(cut);
}

// The account's own addresses, which "me" of a search stands for: its address and the send-as
// addresses of the Gmail settings kept in its folder (none there yet: its address alone).
std::vector<std::string> ownAddresses(const std::string& email, const fs::path& dir) {
  std::vector<std::string> out = {email};
  auto text = ReadRegularFile(dir / "settings" / "send-as.json", int64_t{1} << 20);
  if (!text) return out;
  auto j = nlohmann::json::parse(*text, nullptr, false);
  if (!j.is_object() || !j.contains("sendAs") || !j["sendAs"].is_array()) return out;
  for (const auto& one : j["sendAs"]) {
    if (!one.is_object() || !one.contains("sendAsEmail") || !one["sendAsEmail"].is_string()) continue;
    std::string a = one["sendAsEmail"].get<std::string>();
    if (!a.empty() && std::ranges::find(out, a) == out.end()) out.push_back(std::move(a));
  }
  return out;
}

}  // namespace

Error noAccount(std::string_view email) {
  if (email.empty()) return Error("the request names no account");
  return Errorf("no account {}", email);
}

namespace {

// What went wrong at Google in words, and the hint to try again that ends them ("" without one).
std::pair<std::string, std::string> causeAndHint(const Error& err) {
  std::string cause = Is(err, kTimedOut) ? std::string("Google did not answer in time")
                                                     : google::InWords(err);
  std::string hint;
  for (std::string_view again : {"; try again in ", "; sign in again"}) {
    if (size_t at = cause.rfind(again); at != std::string::npos) {
      hint = cause.substr(at);
      cause.resize(at);
      break;
    }
  }
  return {cause, hint};
}

}  // namespace

Error notSent(const Error& err, std::string_view action) {
  auto [cause, hint] = causeAndHint(err);
  return Errorf("{}; {} was not sent{}", cause, whatWasAsked(action), hint).withCause(err);
}

Error maybeSent(const Error& err) {
  return Errorf("{}; the message may have been sent: look in Sent before sending it again",
                causeAndHint(err).first)
      .withCause(err);
}

namespace {

bool hasSpace(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](unsigned char c) { return std::isspace(c) || c < 0x20; });
}

}  // namespace

// The folder the app opens attachments from: private to this user, never a shared one.
Result<fs::path> attachmentFolder() {
  const char* tmp = std::getenv("TMPDIR");
  if (!tmp || !*tmp) return UserPrivateDir("ambervale-attachments");
  fs::path dir = fs::path(tmp) / "ambervale-attachments";
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(SystemError("making " + dir.string(), errno));
  }
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(SystemError("checking " + dir.string(), errno));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0) {
    return Fail("{} is not a private folder of this user", dir.string());
  }
  return dir;
}


Result<std::shared_ptr<archive::Store>> Engine::accountStore(std::string_view email) {
  auto l = engineLock(mu_);
  auto it = accounts_.find(lowerEmail(email));
  if (it == accounts_.end()) return std::unexpected(noAccount(email));
  auto st = it->second->store();
  if (!st) return std::unexpected(it->second->noStore());
  return st;
}

Result<std::shared_ptr<Account>> Engine::connected(std::string_view email) {
  auto l = engineLock(mu_);
  auto it = accounts_.find(lowerEmail(email));
  if (it == accounts_.end() || !it->second->client() || !it->second->store()) {
    return Fail("{} is not signed in", email);
  }
  return it->second;
}

Result<void> Engine::Act(const ActRequest& req) {
  const auto& [refs, action, label] = req;
  Change change;
  if (action == "move") change = {{std::string(label)}, {"INBOX"}};
  else if (action == "label") change = {{std::string(label)}, {}};
  else if (action == "unlabel") change = {{}, {std::string(label)}};
  else if (auto it = actions().find(action); it != actions().end()) change = it->second;
  else return Fail("nothing called {} can be done to mail", Quote(action));
  if ((action == "move" || action == "label" || action == "unlabel")) {
    if (label.empty()) return Fail("{} needs a label", action);
    // A label id never holds white space; such a text must not reach Gmail or the label sets.
    if (hasSpace(label)) return Fail("label id {} is not valid", Quote(label));
  }

  std::vector<std::string> order;
  std::map<std::string, std::vector<std::string>> ids;
  for (const auto& r : refs) {
    std::string key = lowerEmail(r.Account);
    auto [it, fresh] = ids.try_emplace(key);
    if (fresh) order.push_back(key);
    it->second.push_back(r.ID);
  }
  if (order.empty()) return {};

  Context base = Context::Unbounded();
  {
    auto l = engineLock(mu_);
    if (ctx_) base = *ctx_;
  }
  for (const auto& key : order) {
    auto a = connected(key);
    if (!a) return std::unexpected(a.error());
    Account& acc = **a;
    const auto& list = ids[key];
    {
      // The deadline also bounds the wait behind an incremental pass that holds the lock.
      auto [ctx, cancel] = base.withTimeout(opts_.ActWithin);
      if (auto l = acc.changing_.lock(ctx); !l) {
        cancel();
        return std::unexpected(notSent(l.error(), action));
      }
      std::unique_lock changing(acc.changing_, std::adopt_lock);
      Result<void> done;
      if (action == "trash" || action == "untrash") {
        done = acc.client()->Trash(ctx, list, action == "untrash");
      } else {
        done = acc.client()->Modify(ctx, list, change.add, change.remove);
      }
      cancel();
      // Nothing changes here unless Gmail took it.
      if (!done) return std::unexpected(notSent(done.error(), action));
      // Recorded before the local change and under the lock, so a listing that began earlier
      // either sees it or applies it after its own write.
      acc.acted_.record(list, {change.add, change.remove});
      if (auto adj = acc.store<archive::MailStore>()->AdjustLabels(list, change.add, change.remove); !adj) {
        acc.noteStoreError(adj.error());
        return std::unexpected(adj.error());
      }
    }
    acc.refreshCounts();
    acc.SyncNow();
  }
  return {};
}

Result<archive::Results> Engine::SearchAll(const SearchRequest& r, uint64_t order) {
  const auto& [emails, q, find] = r;
  Context base = Context::Unbounded();
  {
    auto l = engineLock(mu_);
    if (ctx_) base = *ctx_;
  }
  // A newer search of the same list ends this one: the list no longer shows it.
  auto running = searches_.begin(base, emails, q, order);
  const Context& ctx = running->context();
  // The messages of each account whose places are asked for.
  const auto findIn = [&](const std::string& email) {
    std::vector<std::string> ids;
    for (const auto& f : find) {
      if (EqualFoldASCII(f.Account, email)) ids.push_back(f.ID);
    }
    return ids;
  };
  // One account by date: its store cuts the page itself, walking past the rows before it without
  // reading them, where a merge would take every row up to the page's end.
  if (emails.size() == 1 && q.Sort != "from" && q.Sort != "to" && q.Sort != "subject") {
    auto st = store(emails[0]);
    if (!st) return archive::Results{};
    archive::Query one = q;
    one.Me = ownAddresses(emails[0], (*st)->Dir());
    one.Offset = std::max<int64_t>(q.Offset, 0);
    one.Limit = q.Limit > 0 ? q.Limit : 1;
    one.Find = findIn(emails[0]);
    auto r = (*st)->Search(one, ctx);
    if (!r && ctx.done()) return std::unexpected(r.error());
    if (!r) return std::unexpected(storeFailed(emails[0], r.error()));
    for (auto& row : r->Rows) row.Account = emails[0];
    for (auto& p : r->Places) p.Account = emails[0];
    return r;
  }
  archive::Results all;
  std::vector<archive::Place> places;
  std::vector<size_t> placedIn;  // the account of each place, by its position in emails
  for (size_t a = 0; a < emails.size(); ++a) {
    const auto& email = emails[a];
    if (auto e = ctx.err()) return std::unexpected(*e);
    auto st = store(email);
    if (!st) continue;  // unknown accounts and those without an archive add nothing
    archive::Query each = q;
    each.Me = ownAddresses(email, (*st)->Dir());
    each.Offset = 0;
    each.Limit = searchDepth(q);
    each.Find = findIn(email);
    auto r = (*st)->Search(each, ctx);
    if (!r && ctx.done()) return std::unexpected(r.error());  // superseded: no fault of the store
    if (!r) return std::unexpected(storeFailed(email, r.error()));
    for (auto& row : r->Rows) {
      row.Account = email;
      all.Rows.push_back(std::move(row));
    }
    for (auto& p : r->Places) {
      p.Account = email;
      places.push_back(std::move(p));
      placedIn.push_back(a);
    }
    all.Total += r->Total;
  }
  // A place in the merge: the rows of its own account before it, and those of each other account
  // before its key and date (those of the same too where that account comes first, as the merge
  // keeps ties in the accounts' order).
  if (!places.empty() && emails.size() > 1) {
    auto counted = mergePlaces(places, placedIn, emails.size(),
                               [&](size_t a, const std::vector<archive::Query::Before>& marks)
                                   -> Result<std::vector<int64_t>> {
                                 auto st = store<archive::SearchStore>(emails[a]);
                                 if (!st) return std::vector<int64_t>(marks.size(), 0);
                                 archive::Query each = q;
                                 each.Offset = 0;
                                 each.Limit = 1;
                                 each.Count = marks;
                                 auto r = (*st)->Search(each, ctx);
                                 if (!r && ctx.done()) return std::unexpected(r.error());
                                 if (!r) return std::unexpected(storeFailed(emails[a], r.error()));
                                 return std::move(r->Before);
                               });
    if (!counted) return std::unexpected(counted.error());
  }
  auto page = mergePage(std::move(all), q);
  page.Places = std::move(places);
  return page;
}

Result<std::vector<archive::LabelCount>> Engine::Labels(const EmailRequest& req) {
  const std::string& email = req.email;
  auto st = store<archive::MailStore>(email);
  if (!st) return std::unexpected(st.error());
  auto r = (*st)->LabelCounts();
  if (!r) return std::unexpected(storeFailed(email, r.error()));
  return r;
}

Result<archive::View> Engine::Message(const MessageRequest& req) {
  const auto& [email, id, offset, limit, attachmentsOnly, whole, textFrom] = req;
  if (!whole.empty() && std::ranges::find(kWholeFields, whole) == std::end(kWholeFields)) return Fail("no field {} to show whole", whole);
  auto st = store<archive::MailStore>(email);
  if (!st) return std::unexpected(st.error());
  const bool slice = textFrom > 0;
  // Only the page asked for is built, whatever number of parts the mail holds; a whole field or a
  // slice of the text lists none.
  const archive::AttachmentWindow page =
      !whole.empty() || slice
          ? archive::AttachmentWindow{0, 0}
          : archive::AttachmentWindow{std::max<int64_t>(offset, 0), limit > 0 ? std::min(limit, kMessageAttachmentsMost)
                                                                              : kMessageAttachmentsMost};
  auto r = (*st)->MessagePage(id, page, slice || (!attachmentsOnly && whole.empty()));
  if (!r) return std::unexpected(storeFailed(email, r.error()));
  cutView(*r, whole, textFrom);
  return r;
}

Result<fs::path> Engine::AttachmentFile(const AttachmentRequest& req) {
  const auto& [email, id, index] = req;
  if (index < 0 || index > std::numeric_limits<int>::max()) return Fail("no attachment {}", index);
  const int n = static_cast<int>(index);
  auto st = store<archive::MailStore>(email);
  if (!st) return std::unexpected(st.error());
  auto folder = attachmentFolder();
  if (!folder) return std::unexpected(folder.error());
  auto r = (*st)->AttachmentFile(id, n, *folder);
  if (!r) return std::unexpected(storeFailed(email, r.error()));
  return r;
}

Result<Sidebar> Engine::Mailboxes(const MailboxesRequest& r) {
  const std::vector<std::string>& emails = r.emails;
  const bool single = emails.size() == 1;
  std::vector<AccountLabels> accounts;
  for (const auto& email : emails) {
    auto st = store<archive::MailStore>(email);
    if (!st) {
      if (single) return std::unexpected(st.error());
      continue;
    }
    auto counts = (*st)->LabelCounts();
    if (!counts) return std::unexpected(storeFailed(email, counts.error()));
    AccountLabels a;
    a.counts = std::move(*counts);
    if (single) {
      auto l = engineLock(mu_);
      if (const AccountConfig* ac = cfg_.account(email)) a.keepsSpam = ac->Spam;
    }
    accounts.push_back(std::move(a));
  }
  return buildSidebar(accounts, single);
}

// The search indexer: fills the index in batches until nothing is pending, then builds what an
// older index lacks.
void Account::runIndexer(const Context& ctx) {
  if (!store_) return;
  int64_t total = 0;
  for (;;) {
    auto n = store_->IndexPending(ctx, archive::Store::kIndexBatch);
    if (ctx.done()) return;
    if (!n) {
      log("search index: " + n.error().text());
      noteStoreError(n.error());
      if (host_.clock().sleepFor(ctx, std::chrono::seconds(60)) == Wake::Ended) return;
      continue;
    }
    total += *n;
    if (*n == 0) {
      if (total > 0) log("search index: " + counted(total, "message", "messages") + " added");
      break;
    }
  }
  // An index from before the short prefixes' bits gains them, a batch at a time; searches use
  // the full-text index alone until then.
  for (int batches = 0;; ++batches) {
    if (ctx.done()) return;
    auto done = store_->BuildPrefixes(archive::Store::kPrefixBatch);
    if (!done) {
      log("search index: " + done.error().text());
      noteStoreError(done.error());
      return;
    }
    if (*done) {
      if (batches > 0) log("search index: short prefixes ready");
      break;
    }
  }
  // Likewise the keys of the sorts by sender and subject, then their orders' indexes; those
  // sorts read the fields until then.
  for (int batches = 0;; ++batches) {
    if (ctx.done()) return;
    auto done = store_->BuildSortKeys(archive::Store::kSortKeyBatch);
    if (!done) {
      log("search index: " + done.error().text());
      noteStoreError(done.error());
      return;
    }
    if (*done) {
      if (batches > 0) log("search index: sort orders ready");
      break;
    }
  }
  // The rows' dates, so that the first search after a change sorts its few matches in memory.
  if (ctx.done()) return;
  if (auto warm = store_->WarmSearches(); !warm) {
    log("search index: " + warm.error().text());
    noteStoreError(warm.error());
  }
}

}  // namespace ambervale::engine
