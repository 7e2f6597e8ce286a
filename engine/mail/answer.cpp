// Sending a draft through Gmail, and the starting drafts of replies and forwards.
#include <set>

#include "archive/mime/mime.h"
#include "base/file.h"
#include "base/system_words.h"
#include "base/text.h"
#include "engine/account.h"
#include "engine/engine.h"
#include "engine/internal.h"
#include "engine/mail/compose.h"

namespace ambervale::engine {

using namespace std::chrono_literals;

namespace {

// Control characters cut a request short (a NUL refuses it): none reaches a draft's text.
std::string withoutNUL(std::string s) {
  std::erase(s, '\0');
  return s;
}

// The first mailbox of an address field that does not read as a list ("Bob <bob@x> Bobby
// <bobby@x>", a comma left out): the text up to the first ">" that reads as one address.
std::string firstMailbox(std::string_view text) {
  for (size_t gt = text.find('>'); gt != std::string_view::npos; gt = text.find('>', gt + 1)) {
    if (auto a = archive::ParseAddress(text.substr(0, gt + 1))) return canonical(*a);
  }
  return {};
}

// Whether Gmail may have taken a message although no answer said so: the connection broke or went
// quiet once made, or Gmail failed after reading it (500, 502, 504). A refusal, or a connection
// never made, sent nothing.
bool answerLost(const Error& err) {
  if (const auto* t = As<google::TransportError>(err)) return t->kind != google::TransportError::Kind::Unreachable;
  if (Is(err, google::kGmailRefusing)) return false;
  if (const auto* api = As<google::APIError>(err)) return api->status == 500 || api->status == 502 || api->status == 504;
  return Is(err, kTimedOut);
}

}  // namespace

Forwarded Engine::forwardedFiles(std::string_view email, const Draft& d) {
  Forwarded out;
  auto folder = attachmentFolder();
  if (!folder || d.Files.empty()) return out;
  std::shared_ptr<archive::Store> st;
  // Each message read once, with where each of its attachments was written.
  struct Read {
    archive::Parsed parsed;
    std::map<fs::path, size_t> byPath;
  };
  std::map<std::string, std::optional<Read>> messages;
  for (const auto& file : d.Files) {
    fs::path path = fs::path(file).lexically_normal();
    fs::path rel = path.lexically_relative(*folder);
    if (rel.empty() || *rel.begin() == "..") continue;
    std::string id = rel.begin()->string();
    if (!st) {
      auto s = store(email);
      if (!s) return out;
      st = *s;
    }
    auto [it, added] = messages.try_emplace(id);
    if (added) {
      if (auto p = st->ParseMessage(id)) {
        Read& m = it->second.emplace(Read{std::move(*p), {}});
        auto paths = archive::AttachmentPaths(m.parsed, id, *folder);
        for (size_t i = 0; i < paths.size(); ++i) m.byPath.try_emplace(paths[i].lexically_normal(), i);
      }
    }
    if (!it->second) continue;
    if (auto at = it->second->byPath.find(path); at != it->second->byPath.end()) {
      out[file] = it->second->parsed.Attachments[at->second];
    }
  }
  return out;
}

Result<std::string> Engine::Send(const SendRequest& r) {
  const auto& [email, d] = r;
  std::shared_ptr<Account> a;
  Context base = life_;
  {
    auto l = engineLock(mu_);
    if (auto it = accounts_.find(lowerEmail(email)); it != accounts_.end()) a = it->second;
    if (ctx_) base = *ctx_;
  }
  std::shared_ptr<google::Client> client = a ? a->client() : nullptr;
  if (!client) return Fail("{} is not signed in", email);

  auto raw = compose(email, clock().now(), d, forwardedFiles(email, d));
  if (!raw) return std::unexpected(raw.error());
  // A person waits: tries again only within the bound of an action; a large message on a slow link
  // still goes on for as long as its bytes move.
  auto [ctx, cancel] = base.withCancel();
  // Ending the engine ends the send as well.
  auto life = life_.onCancel(cancel);
  const auto tryUntil = std::chrono::steady_clock::now() + opts_.ActWithin;
  auto sent = client->Send(ctx, *raw, d.Thread, tryUntil,
                           std::chrono::duration_cast<std::chrono::milliseconds>(opts_.SendStall));
  if (!sent && answerLost(sent.error()) && !ctx.done()) {
    // Gmail may hold it: asked by its Message-ID within an action's bound before answering, so
    // that a message sent is not called unsent (and sent twice).
    const Error lost = sent.error();
    auto header = archive::ReadHeader(*raw);
    const std::string messageId = header ? header->get("Message-ID") : std::string();
    auto [askCtx, asked] = ctx.withTimeout(opts_.ActWithin);
    auto found = client->FindByMessageID(askCtx, messageId, std::chrono::steady_clock::now() + opts_.ActWithin);
    asked();
    if (!found) {
      a->log(fmt::format("the answer to sending {} was lost ({}), and Gmail could not be asked whether it has it: {}",
                         Quote(archive::DecodeWords(d.Subject)), Worded(lost), Worded(found.error())));
      cancel();
      return std::unexpected(maybeSent(lost));
    }
    if (*found) {
      a->log(fmt::format("the answer to sending {} was lost ({}); Gmail has it as {}",
                         Quote(archive::DecodeWords(d.Subject)), Worded(lost), **found));
      sent = google::Message{.id = **found};
    }
  }
  if (!sent) {
    cancel();
    return std::unexpected(notSent(sent.error(), "send"));
  }
  // A reply's recipients come as the original's header gave them, encoded words and all.
  a->log(fmt::format("sent {} to {}", Quote(archive::DecodeWords(d.Subject)), archive::DecodeWords(d.To)));
  // The person's own message: in Sent and found by search at once, not only after the sync's
  // turn (a first sync may take hours). The send itself succeeded whatever happens here, and the
  // person waits no longer than an action for it.
  {
    auto [fetchCtx, done] = ctx.withTimeout(opts_.ActWithin);
    if (auto r = a->storeSent(fetchCtx, sent->id); !r && !ctx.done()) {
      a->log(fmt::format("storing the sent message {}: {}", sent->id, Worded(r.error())));
    }
    done();
  }
  cancel();
  a->SyncNow();
  return sent->id;
}

Result<engine::Answer> Engine::Answer(const AnswerRequest& req) {
  const auto& [email, id, kind] = req;
  auto st = store(email);
  if (!st) return std::unexpected(st.error());
  // Read once: the view, and the parse it came from for the header as written and the files.
  archive::Parsed parsed;
  auto v = (*st)->Message(id, &parsed);
  if (!v) return std::unexpected(storeFailed(email, v.error()));
  const std::string date = answerDate(FromUnixMillis(v->row.Date));

  engine::Answer out;
  Draft& d = out.draft;
  if (kind == "reply" || kind == "replyAll") {
    // The view's fields are decoded: a comma or quote that stood inside an encoded word now
    // splits the list. The raw fields are read as lists first, their words decoded after.
    const archive::Header& raw = parsed.header;
    auto fields = [&](std::initializer_list<const char*> names) {
      std::string out;
      for (const char* n : names) {
        for (const auto& f : raw.all(n)) out += (out.empty() ? "" : ", ") + f;
      }
      return out;
    };
    d.To = v->ReplyTo.empty() ? v->row.From : v->ReplyTo;
    if (!addresses(d.To)) {
      std::string field = raw.get("Reply-To").empty() ? raw.get("From") : raw.get("Reply-To");
      if (auto list = archive::ParseAddressList(field); list && !list->empty()) {
        d.To.clear();
        for (const auto& a : *list) d.To += (d.To.empty() ? "" : ", ") + canonical(a);
      } else if (std::string first = firstMailbox(field); !first.empty()) {
        d.To = first;
      }
    }
    // A field that names no mailbox (a name alone, "Name <>") is no one to send to: To is left
    // for the person to fill.
    if (d.To.find('@') == std::string::npos) d.To.clear();
    if (kind == "replyAll") {
      std::set<std::string> seen{ToLowerUnicode(email)};
      for (const auto& a : parseList(d.To)) seen.insert(ToLowerUnicode(a.Addr));
      std::string others = fields({"To", "Cc"});
      if (others.empty()) others = v->row.To + ", " + v->Cc;
      for (const auto& a : parseList(others)) {
        if (a.Addr.find('@') == std::string::npos || !seen.insert(ToLowerUnicode(a.Addr)).second) continue;
        if (!d.Cc.empty()) d.Cc += ", ";
        d.Cc += canonical(a);
      }
    }
    d.Subject = prefixed("Re:", v->row.Subject);
    d.Text = "\n\nOn " + date + ", " + archive::DisplayName(v->row.From) + " wrote:\n";
    // Mail written with CRLF (or a lone CR) ends its lines there too: each line is quoted once,
    // without its CR, or the sheet shows every quoted line twice over.
    std::string_view text = v->Text;
    for (bool first = true;; first = false) {
      size_t nl = text.find_first_of("\r\n");
      if (!first) d.Text += '\n';
      d.Text += "> ";
      d.Text += text.substr(0, nl);
      if (nl == std::string_view::npos) break;
      text.remove_prefix(text.substr(nl).starts_with("\r\n") ? nl + 2 : nl + 1);
    }
    d.InReplyTo = v->MessageID;
    d.References = std::string(TrimSpace(v->References + " " + v->MessageID));
    d.Thread = v->row.Thread;
  } else if (kind == "forward") {
    d.Subject = prefixed("Fwd:", v->row.Subject);
    d.Text = "\n\n---------- Forwarded message ----------\nFrom: " + v->row.From + "\nDate: " + date +
             "\nSubject: " + v->row.Subject + "\nTo: " + v->row.To + "\n\n" + v->Text;
    // Every attachment goes along, the pictures the HTML shows too: the forward's text is plain and
    // shows none of them, and an inline PDF or a logo is as much the mail as a file.
    if (!parsed.Attachments.empty()) {
      auto folder = attachmentFolder();
      if (!folder) return std::unexpected(folder.error());
      auto paths = archive::WriteAttachments(parsed, id, *folder);
      if (!paths) return std::unexpected(storeFailed(email, paths.error()));
      for (size_t i = 0; i < paths->size(); ++i) {
        std::string path = (*paths)[i].string();
        d.Files.push_back(path);
        out.names[path] = parsed.Attachments[i].Name;
      }
    }
  } else {
    return Fail("no answer called {}", Quote(kind));
  }
  d.Text = withoutNUL(std::move(d.Text));
  d.Subject = withoutNUL(std::move(d.Subject));
  d.FilesNull = d.Files.empty();
  return out;
}

}  // namespace ambervale::engine
