// The message as the application shows it, and attachments saved as files.
#include <re2/re2.h>

#include <unordered_map>
#include <unordered_set>

#include "archive/db.h"
#include "archive/row.h"
#include "archive/store_impl.h"
#include "base/atomic_file.h"
#include "base/crypto.h"
#include "base/file.h"
#include "base/text.h"

namespace ambervale::archive {

namespace {

// Inline images become data: URLs so that the viewer needs nothing beside the page; without
// build, the attachments the page shows are only marked so, and nothing is made. The pictures of
// one page take at most kInlinedMost bytes of it, so that a mail of many large photos still fits
// a reply; a picture past that keeps its cid: and is offered as a file instead.
constexpr size_t kInlinedMost = 8u << 20;
std::string inlineImages(const std::string& html, std::vector<Attachment>& atts, bool build = true) {
  static const RE2 kCid(R"((?i)cid:([^"'\s>)]+))");
  // The first attachment of each content id.
  std::unordered_map<std::string_view, Attachment*> byID;
  for (auto& a : atts) {
    if (!a.ContentID.empty()) byID.try_emplace(a.ContentID, &a);
  }
  std::string out;
  re2::StringPiece in(html), m[2];
  size_t pos = 0, inlined = 0;
  while (pos <= html.size() &&
         kCid.Match(in, pos, html.size(), RE2::UNANCHORED, m, 2)) {
    size_t start = static_cast<size_t>(m[0].data() - html.data());
    if (build) out.append(html, pos, start - pos);
    auto it = byID.find(std::string_view(m[1].data(), m[1].size()));
    // (Size is the decoded bytes', also where they are not read: a page of the list.)
    const size_t bytes = it == byID.end() ? 0 : 4 * (static_cast<size_t>(it->second->Size) + 2) / 3 + 64;
    if (it != byID.end() && inlined + bytes <= kInlinedMost) {
      Attachment* found = it->second;
      found->Shown = true;
      inlined += bytes;
      if (build) out += "data:" + found->Type + ";base64," + Base64Std(found->data);
    } else if (build) {
      out.append(m[0].data(), m[0].size());
    }
    pos = start + m[0].size();
  }
  if (build && pos < html.size()) out.append(html, pos);
  return out;
}

}  // namespace

Error StoreImpl::missing(std::string_view id) {
  Error none = Errorf("no message {}", id);
  // Only a miss pays for the scan; a row found without the id index means that index lost it.
  auto st = db::Stmt::Prepare(db_, "SELECT 1 FROM messages NOT INDEXED WHERE id = ? LIMIT 1");
  if (!st) return Damaged(st.error()) ? none.withCause(st.error()) : none;
  st->bind(1, id);
  auto row = st->step();
  if (!row) return Damaged(row.error()) ? none.withCause(row.error()) : none;
  if (!*row) return none;
  return none.withCause(Error::WithPayload("the index lost message " + std::string(id),
                                           db::SqliteCode{SQLITE_CORRUPT}));
}

Result<View> StoreImpl::Message(std::string_view id, Parsed* parse) {
  auto v = view(id, parse, {}, true);
  if (v) v->AttachmentCount.reset();  // the list is whole
  return v;
}

Result<View> StoreImpl::MessagePage(std::string_view id, const AttachmentWindow& window, bool bodies) {
  auto v = view(id, nullptr, window, bodies);
  if (v && !v->AttachmentListNull) {
    // Only the window's entries; those of content ids outside it served the page's pictures.
    std::erase_if(v->AttachmentList, [&](const Attachment& a) { return !window.holds(a.Index); });
  }
  return v;
}

Result<View> StoreImpl::view(std::string_view id, Parsed* parse, const AttachmentWindow& window, bool bodies) {
  View v;
  std::string rel;
  int64_t size = -1;
  std::optional<uint64_t> digest;
  {
    auto l = lock();
    if (!l) return std::unexpected(l.error());
    auto st = db::Stmt::Prepare(db_,
                                "SELECT id, thread_id, internal_date, sender, recipients, subject, "
                                "snippet, labels, attachments, deleted, path, size, "
                                "(SELECT digest FROM message_digests WHERE message = messages.rowid) "
                                "FROM messages WHERE id = ?");
    if (!st) return std::unexpected(st.error());
    st->bind(1, id);
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(missing(id));
    v.row = rowFrom(*st);
    rel = st->text(10);
    size = st->int64(11);
    digest = DigestAt(*st, 12);
  }
  v.Path = (dir_ / rel).string();
  // Shown only as it was saved: a file changed since is not the message Gmail gave.
  auto raw = ReadSaved(dir_, rel, size, digest);
  if (!raw) {
    // Said as a person meets it, not as the call that found it.
    if (const Errno* e = raw.error().as<Errno>(); e && e->code == ENOENT) {
      return std::unexpected(raw.error().withText("the message's file is gone from the archive (" + rel + ")"));
    }
    return std::unexpected(raw.error());
  }
  auto p = Parse(*raw, bodies ? ParseFor::View : ParseFor::Page, window);
  if (!p) {
    if (bodies) v.Text = ValidUTF8(*raw);
    v.AttachmentListNull = true;
    return v;
  }
  v.AttachmentCount = p->AttachmentTotal;
  // The row's recipients are To and Cc together; the message shows each on its own line.
  std::string to;
  for (const auto& t : p->header.all("To")) {
    if (!to.empty()) to += ", ";
    to += t;
  }
  v.row.To = DecodeWords(to);
  v.Cc = DecodeWords(p->header.get("Cc"));
  v.ReplyTo = DecodeWords(p->header.get("Reply-To"));
  v.MessageID = std::string(TrimSpace(p->header.get("Message-Id")));
  v.References = std::string(TrimSpace(p->header.get("References")));
  v.Text = p->Text;
  v.HTML = inlineImages(p->HTML, p->Attachments, bodies);
  // The page shows only the parts its HTML refers to: any other inline part (a PDF marked
  // inline, a picture that no cid: names) is offered as a file, or no one could reach it.
  if (!p->HTML.empty()) {
    for (auto& a : p->Attachments) a.Inline = a.Inline && a.Shown;
  }
  static const RE2 kRemote(R"((?i)(src|background)\s*=\s*["']?\s*https?:)");
  v.Remote = RE2::PartialMatch(p->HTML, kRemote);
  if (parse) {
    // The view's list without the bytes, which stay with the parse.
    v.AttachmentList.reserve(p->Attachments.size());
    for (auto& a : p->Attachments) {
      std::string data = std::move(a.data);
      v.AttachmentList.push_back(a);
      a.data = std::move(data);
    }
    *parse = std::move(*p);
    return v;
  }
  v.AttachmentList = std::move(p->Attachments);
  for (auto& a : v.AttachmentList) a.data.clear();
  return v;
}

Result<Parsed> StoreImpl::ParseMessage(std::string_view id) {
  std::string rel;
  int64_t size = -1;
  std::optional<uint64_t> digest;
  {
    auto l = lock();
    if (!l) return std::unexpected(l.error());
    auto st = db::Stmt::Prepare(db_, "SELECT path, size, (SELECT digest FROM message_digests WHERE message = messages.rowid) "
                                     "FROM messages WHERE id = ?");
    if (!st) return std::unexpected(Errorf("no message {}", id).withCause(st.error()));
    st->bind(1, id);
    auto row = st->step();
    if (!row) return std::unexpected(Errorf("no message {}", id).withCause(row.error()));
    if (!*row) return std::unexpected(missing(id));
    rel = st->text(0);
    size = st->int64(1);
    digest = DigestAt(*st, 2);
  }
  auto raw = ReadSaved(dir_, rel, size, digest);
  if (!raw) return std::unexpected(raw.error());
  return Parse(*raw);
}

fs::path AttachmentPath(const Parsed& p, const Attachment& a, std::string_view id, const fs::path& folder) {
  // Both parts go through the safe-name rule: neither may climb out of the folder.
  std::string name = SafeName(a.Name);
  for (const auto& other : p.Attachments) {
    // Attachments of one name (every nameless part of a delivery report is "attachment") each
    // get a file of their own: the later ones in a folder of their number.
    if (&other != &a && other.Index < a.Index && SafeName(other.Name) == name) {
      return folder / SafeName(id) / std::to_string(a.Index) / name;
    }
  }
  return folder / SafeName(id) / name;
}

std::vector<fs::path> AttachmentPaths(const Parsed& p, std::string_view id, const fs::path& folder) {
  std::vector<fs::path> out;
  out.reserve(p.Attachments.size());
  std::unordered_set<std::string> taken;
  for (const auto& a : p.Attachments) {
    std::string name = SafeName(a.Name);
    if (taken.insert(name).second) {
      out.push_back(folder / SafeName(id) / name);
    } else {
      out.push_back(folder / SafeName(id) / std::to_string(a.Index) / name);
    }
  }
  return out;
}

namespace {

// A file for the moment (an attachment to open or send again): written whole under a temporary
// name and renamed into place, never synced. A crash may lose it, but never leaves half of it;
// thousands of syncs would make a forward of many files take minutes.
Result<void> writeTransient(const fs::path& path, std::string_view data) {
  fs::path temp;
  auto fd = CreateTemp(path.parent_path(), ".tmp-", 0600, temp);
  if (!fd) return std::unexpected(fd.error());
  auto w = Files().write(*fd, data);
  auto c = Files().close(*fd);
  if (w && c) {
    if (auto r = Files().rename(temp, path); r) return {};
    else w = std::unexpected(r.error());
  }
  Files().remove(temp);
  return std::unexpected(w ? c.error() : w.error());
}

}  // namespace

Result<std::vector<fs::path>> WriteAttachments(const Parsed& p, std::string_view id, const fs::path& folder) {
  std::vector<fs::path> paths = AttachmentPaths(p, id, folder);
  std::unordered_set<std::string> made;
  for (size_t i = 0; i < paths.size(); ++i) {
    fs::path dir = paths[i].parent_path();
    if (made.insert(dir.string()).second) {
      if (auto m = MakeDirs(dir, 0755); !m) return Fail("{}: {}", paths[i].string(), m.error());
    }
    if (auto w = writeTransient(paths[i], p.Attachments[i].data); !w) {
      return Fail("{}: {}", paths[i].string(), w.error());
    }
  }
  return paths;
}

Result<fs::path> StoreImpl::AttachmentFile(std::string_view id, int n, const fs::path& folder) {
  auto p = ParseMessage(id);
  if (!p) return std::unexpected(p.error());
  auto a = p->AttachmentData(n);
  if (!a) return std::unexpected(a.error());
  fs::path target = AttachmentPath(*p, **a, id, folder);
  if (auto w = writeFile(target, (*a)->data); !w) {
    return Fail("{}: {}", target.string(), w.error());
  }
  return target;
}

}  // namespace ambervale::archive
