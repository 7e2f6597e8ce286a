// Takeout-shaped exports: of the current archive in the background, and of any snapshot of a
// history or backup tree on the request's own task.
#include <algorithm>

#include <fmt/ranges.h>

#include "base/file.h"
#include "base/system_words.h"
#include "base/text.h"
#include "base/writer.h"
#include "engine/account.h"
#include "engine/disk/room.h"
#include "engine/disk/space.h"
#include "engine/engine.h"
#include "engine/folders/folders.h"
#include "engine/history/snapshots.h"
#include "engine/internal.h"
#include "engine/takeout/takeout_sink.h"

namespace ambervale::engine {

namespace {

constexpr std::string_view kMbox = "Takeout/Mail/All mail Including Spam and Trash.mbox";

std::string exportName(std::string_view account, Time t, bool zipped) {
  return fmt::format("takeout-{}-{}{}", account, localStamp(t), zipped ? ".zip" : "");
}

// Writes one file whole into the sink.
Result<void> put(Sink& sink, std::string_view name, std::string_view bytes) {
  auto w = sink.create(name);
  if (!w) return std::unexpected(w.error());
  return (*w)->write(bytes);
}

bool missing(const Error& e) {
  const Errno* n = As<Errno>(e);
  return n && n->code == ENOENT;
}

}  // namespace

Result<void> Account::exportTakeout(const Context& ctx, Sink& sink, std::shared_ptr<archive::Store> st,
                                    std::string* note) {
  if (!st) st = store_;
  if (!st) return std::unexpected(noStore());
  auto phase = [this](std::string_view p) { updateStatus([&](AccountStatus& s) { s.Export.Phase = std::string(p); }); };

  phase("Mail");
  auto mbox = sink.create(kMbox);
  if (!mbox) return std::unexpected(mbox.error());
  // One unreadable message file costs only that message: the rest is still the user's mail.
  std::vector<std::string> unread;
  std::vector<archive::Changed> changed;
  if (auto r = st->WriteAllMbox(**mbox, &unread, &changed); !r) return std::unexpected(r.error());
  if (note) {
    *note = unreadLeftOut(unread);
    if (!changed.empty()) *note += (note->empty() ? "" : "; ") + changedLeftOut(changed);
  }
  noteChanged(changedIDs(changed));
  if (auto err = ctx.err()) return std::unexpected(*err);
  std::vector<fs::path> settings;
  std::error_code ec;
  for (fs::directory_iterator it(st->Dir() / "settings", ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().ends_with(".json")) settings.push_back(it->path());
  }
  std::sort(settings.begin(), settings.end());
  for (const auto& p : settings) {
    auto bytes = ReadFile(p);
    if (!bytes) return std::unexpected(bytes.error());
    if (auto r = put(sink, "Takeout/Mail/User Settings/" + p.filename().string(), *bytes); !r) return r;
  }

  phase("Contacts");
  for (auto [kind, name] : {std::pair{"contact", "All Contacts"}, std::pair{"other", "Other Contacts"}}) {
    auto bytes = st->VCards(kind);
    if (!bytes && missing(bytes.error())) continue;
    if (!bytes) return std::unexpected(bytes.error());
    if (auto r = put(sink, fmt::format("Takeout/Contacts/{0}/{0}.vcf", name), *bytes); !r) return r;
  }

  phase("Calendars");
  auto cals = st->Calendars();
  if (!cals) return std::unexpected(cals.error());
  for (const auto& cal : *cals) {
    auto bytes = st->ICS(cal);
    if (!bytes && missing(bytes.error())) continue;
    if (!bytes) return std::unexpected(bytes.error());
    // The file name the archive gives it, which tells apart calendars of one name.
    auto file = st->CalendarFile(cal);
    if (!file) return std::unexpected(file.error());
    if (auto r = put(sink, "Takeout/Calendar/" + file->filename().string(), *bytes); !r) return r;
  }
  return {};
}

Result<void> Engine::ExportTakeout(const ExportTakeoutRequest& req) {
  const auto& [email, folder, zipped] = req;
  if (auto r = chosen(folder); !r) return r;
  auto g = engineLock(mu_);
  if (!ctx_) return std::unexpected(kNotStarted);
  if (auto r = outsideArchives(cfg_, opts_.Support, fs::path(folder), "an export", true); !r) return r;
  // What killed runs left here; this run's own exports are younger than its start.
  (void)removePartialExports(fs::path(folder), started_);
  const std::string key = lowerEmail(email);
  auto it = accounts_.find(key);
  if (it == accounts_.end()) return Fail("{} has no archive yet", email);
  if (!it->second->store()) return std::unexpected(it->second->noStore());
  std::shared_ptr<Account> a = it->second;
  std::shared_ptr<archive::Store> st = a->store();
  auto busy = [&] { return a->Status().Export.State == "exporting"; };
  if (busy()) return Fail("an export is already under way");
  const fs::path root = fs::path(folder) / exportName(key, clock().now(), zipped);
  int64_t bytes = 0;
  if (auto c = st->Counts()) bytes = c->Bytes;
  if (auto sp = opts_.DiskSpace(fs::path(folder)); sp && !roomIn(*sp, bytes)) {
    return Fail("the export needs about {} and that disk has {} free", humanBytes(bytes), humanBytes(sp->Free));
  }
  // Tested and set in one step, so of two requests racing here only one starts.
  bool started = false;
  a->updateStatus([&](AccountStatus& s) {
    if (s.Export.State == "exporting") return;
    s.Export = ExportStatus{"exporting", "", root.string(), ""};
    started = true;
  });
  if (!started) return Fail("an export is already under way");
  Context parent = *ctx_;
  const fs::path dir = st->Dir();
  beginWork(Work::Export, fs::path(folder));
  spawn([this, a, root, zipped, parent, dir, folder = fs::path(folder)] {
    struct Ending {
      Engine* e;
      fs::path folder;
      ~Ending() { e->endWork(Work::Export, folder); }
    } ending{this, folder};
    // The worker's context, not the account's, and a store of its own, which the account's
    // restart (pause, spam, an import, a move) does not close: a restart does not end it.
    auto [ctx, cancel] = parent.withCancel();
    auto onEnd = life_.onCancel(cancel);
    std::string note;  // message files left out
    Result<void> r = [&]() -> Result<void> {
      auto own = archive::Store::Open(dir, clock());
      if (!own) return std::unexpected(own.error());
      struct Closing {
        std::shared_ptr<archive::Store> st;
        ~Closing() { (void)st->Close(); }
      } closing{*own};
      auto target = ExportTarget::Begin(root, zipped);
      if (!target) return std::unexpected(target.error());
      auto sink = target->sink();
      if (!sink) return std::unexpected(sink.error());
      if (auto w = a->exportTakeout(ctx, **sink, *own, &note); !w) return w;
      if (auto c = (*sink)->close(); !c) return c;
      return target->commit();
    }();
    a->updateStatus([&](AccountStatus& s) {
      s.Export.Phase.clear();
      s.Export.State = r ? "done" : "failed";
      s.Export.Error = r ? note : Worded(r.error());
    });
    if (r) {
      a->log(fmt::format("exported a Takeout to {}{}", root.string(), note.empty() ? "" : "; " + note));
    } else {
      a->log("export: " + Worded(r.error()));
    }
  });
  return {};
}

fs::path snapshotSource(const fs::path& folder) {
  std::error_code ec;
  if (fs::is_directory(folder / "history" / "snapshots", ec) && !fs::exists(folder / "snapshots", ec)) {
    return folder / "history";
  }
  return folder;
}

Result<fs::path> ExportFromBackup(const fs::path& from, Time when, const fs::path& folder, bool zipped,
                                  std::string* missing, std::vector<archive::Changed>* changedFiles) {
  const fs::path tree = snapshotSource(from);
  if (auto r = chosen(folder.string()); !r) return std::unexpected(r.error());
  auto times = snapshotTimes(tree);
  if (!times) return std::unexpected(times.error());
  auto pick = std::find_if(times->begin(), times->end(), [&](Time t) { return IsZero(when) || t <= when; });
  if (pick == times->end()) return Fail("no snapshot in {} from then", tree.string());
  auto snap = full(tree, *pick);
  if (!snap) return std::unexpected(snap.error());

  std::string account = lowerEmail(snap->account);
  if (account.empty()) {
    account = tree.filename().string();
    if (account == "history") account = tree.parent_path().filename().string();
  }
  // The name comes from a tree that may lie on a foreign disk: it must stay one plain name.
  if (auto ok = checkAddress(account); !ok || account.empty()) {
    return Fail("the snapshot names the account {}, which cannot name an export", Quote(account));
  }
  const fs::path root = folder / exportName(account, snap->time, zipped);

  auto target = ExportTarget::Begin(root, zipped);
  if (!target) return std::unexpected(target.error());
  auto sink = target->sink();
  if (!sink) return std::unexpected(sink.error());
  // What the tree lost (a message object, a file object) costs only that part: the rest of the
  // snapshot is still the user's mail, and the end names what is missing.
  std::vector<std::string> lost;
  // The archive beside the tree says how large each of its files was when saved: one that has
  // changed since is left out, not exported as the message.
  std::vector<archive::Changed> changed;
  std::optional<std::unordered_map<std::string, archive::Entry>> saved;
  if (auto s = archive::SavedFiles(tree.parent_path())) saved = std::move(*s);
  auto write = [&]() -> Result<void> {
    auto mbox = (*sink)->create(kMbox);
    if (!mbox) return std::unexpected(mbox.error());
    BufferedWriter out(**mbox, 1048576);
    for (const auto& e : snap->messages) {
      auto raw = readMessage(tree, e, saved ? &*saved : nullptr);
      if (const archive::Changed* c = raw ? nullptr : raw.error().as<archive::Changed>()) {
        changed.push_back(*c);
        continue;
      }
      if (!raw) {
        lost.push_back(fmt::format("message {}", e.ID));
        continue;
      }
      if (auto r = archive::WriteMboxEntry(out, *raw, snap->labels, e); !r) return r;
    }
    if (auto r = out.flush(); !r) return r;
    for (const auto& [path, hash] : snap->files) {
      auto bytes = readGzip(tree / "files" / hash.substr(0, 2) / (hash + ".gz"));
      if (!bytes) {
        lost.push_back(path);
        continue;
      }
      if (auto r = put(**sink, "Takeout/" + path, *bytes); !r) return r;
    }
    return (*sink)->close();
  };
  if (auto r = write(); !r) return std::unexpected(r.error());
  if (auto r = target->commit(); !r) return std::unexpected(r.error());
  if (missing) {
    const std::string count = lost.size() == 1 ? "1 part is" : fmt::format("{} parts are", lost.size());
    // A history keeps no copies of its own: what it lost is the archive's file.
    const bool history = tree.filename() == "history";
    *missing = lost.empty() ? ""
                            : fmt::format("{} missing from the {}: {}", count, history ? "history" : "backup",
                                          fmt::join(lost, ", "));
    if (!changed.empty()) *missing += (missing->empty() ? "" : "; ") + changedLeftOut(changed);
  }
  if (changedFiles) *changedFiles = std::move(changed);
  return root;
}

Result<fs::path> Engine::ExportSnapshot(const ExportSnapshotRequest& req) {
  const auto& [email, source, when, folder, zipped] = req;
  // Before anything is done in the folder, leftovers removed included.
  if (auto r = chosen(folder); !r) return std::unexpected(r.error());
  auto tree = snapshotDir(email, source.empty() ? "backup" : source);
  if (!tree) return std::unexpected(tree.error());
  {
    auto g = engineLock(mu_);
    if (auto r = outsideArchives(cfg_, opts_.Support, fs::path(folder), "an export", true); !r) return std::unexpected(r.error());
    (void)removePartialExports(fs::path(folder), started_);
  }
  std::string missing;
  std::vector<archive::Changed> changed;
  beginWork(Work::Export, fs::path(folder));
  auto root = ExportFromBackup(*tree, when, fs::path(folder), zipped, &missing, &changed);
  endWork(Work::Export, fs::path(folder));
  if (root && !missing.empty()) log(fmt::format("{}: exported {}, but {}", email, root->string(), missing));
  // A changed file read from the archive is had again from Gmail, as after any other export.
  if (std::shared_ptr<Account> a = changed.empty() ? nullptr : running(email)) a->noteChanged(changedIDs(changed));
  return root;
}

}  // namespace ambervale::engine
