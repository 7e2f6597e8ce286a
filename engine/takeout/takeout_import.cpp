// Filling an archive from a Google Takeout: the request that restarts the account with the import
// as its first step, and the import itself — Gmail asked only for ids, the contents read from the
// Takeout's mailboxes.
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "archive/save_queue.h"
#include "base/folder_check.h"
#include "base/text.h"
#include "engine/account.h"
#include "engine/engine.h"
#include "engine/internal.h"
#include "takeout/takeout.h"

namespace ambervale::engine {

namespace {

// What an import may read: files and folders that are there, off the kernel's file systems.
Result<void> checkPaths(const std::vector<fs::path>& paths) {
  for (const fs::path& p : paths) {
    // A relative path would be read from wherever the worker runs.
    if (!p.is_absolute()) return Fail("{} is not a full path", p.string());
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) {
      const int e = errno;
      if (e == ENOENT || e == ENOTDIR) return Fail("{} is not there", p.string());
      if (e == ELOOP) return Fail("{} is a loop of links that never reaches a file", p.string());
      return std::unexpected(SystemError(p.string(), e));
    }
    // A FIFO or device would stop the import in its open or keep it reading for ever.
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) return Fail("{} is not a regular file", p.string());
    if (auto k = OffKernelFileSystems(p); !k) return k;
  }
  return {};
}

std::string pathList(const std::vector<fs::path>& paths) {
  nlohmann::json list = nlohmann::json::array();
  for (const fs::path& p : paths) list.push_back(p.string());
  return list.dump();
}

}  // namespace

std::function<Result<void>(const Context&, Account&)> Account::takeoutStep(std::vector<fs::path> paths) {
  return [paths = std::move(paths)](const Context& ctx, Account& acc) -> Result<void> {
    // Checked again when it goes on after a pause: the files may have changed meanwhile.
    auto r = checkPaths(paths);
    if (r) r = acc.importTakeout(ctx, paths);
    if (r) return r;
    if (ctx.done() && acc.pausing_.load() && acc.store_) {
      (void)acc.store_->Set("takeoutPaths", pathList(paths));
      (void)acc.store_->Set("takeoutImport", "paused");
    }
    return Fail("{}: {}", kImportStopped, r.error());
  };
}

Result<void> Engine::ImportTakeout(const ImportTakeoutRequest& req) {
  const std::string& email = req.email;
  const std::vector<fs::path> paths(req.paths.begin(), req.paths.end());
  if (auto r = checkPaths(paths); !r) return r;
  auto l = engineLock(mu_);
  AccountConfig* ac = cfg_.account(email);
  if (!ac) return std::unexpected(noAccount(email));
  if (ac->Dir.empty()) return Fail("choose where to keep the account first");
  auto it = accounts_.find(lowerEmail(email));
  std::shared_ptr<Account> a = it == accounts_.end() ? nullptr : it->second;
  if (a && a->Status().State == "moving") return std::unexpected(kStillMoving);
  if (!a || !a->client() || !a->store()) {
    return Fail("the account is not syncing: it needs to be signed in, with its folder there");
  }
  startAccountThen(*ac, Account::takeoutStep(paths));
  return {};
}

namespace {

constexpr int64_t kMB = 1000000;  // decimal, as every size is shown
// Progress and the room check come round once per this many decided messages.
constexpr int64_t kEvery = 200;
int64_t addClamped(int64_t a, int64_t b) {
  b = std::max<int64_t>(b, 0);
  return a > std::numeric_limits<int64_t>::max() - b ? std::numeric_limits<int64_t>::max() : a + b;
}

// The counters of the summary line, in its order.
struct Tally {
  int64_t imported = 0;
  int64_t deleted = 0;  // no longer in Gmail, kept as deleted
  int64_t here = 0;     // already in the archive
  int64_t spam = 0;
  int64_t unmatched = 0;
  int64_t tooLarge = 0;  // passed over by the reader
  int64_t decided() const { return imported + deleted + here; }
};

// What earlier runs of this import saved: an import that goes on after a pause, or is asked again
// after a kill or a failure, counts that as its own work, not as mail already here.
Tally earlierRuns(archive::Store& store) {
  Tally earlier;
  auto was = store.Get("takeoutImport");
  auto done = store.Get("takeoutDone");
  auto j = nlohmann::json::parse(done ? *done : std::string(), nullptr, false);
  if (was && (*was == "1" || *was == "paused") && j.is_object()) {
    earlier.imported = j.value("imported", int64_t{0});
    earlier.deleted = j.value("deleted", int64_t{0});
  }
  return earlier;
}

// Gmail's ids and threads.
struct GmailIds {
  std::unordered_map<std::string, std::string> gmail;                 // id → thread
  std::unordered_map<std::string, std::vector<std::string>> threads;  // thread → ids
};

// Lists every id of the mailbox (the query q) page by page; listed(n) before each page.
Result<GmailIds> listGmail(const Context& ctx, google::Client& client, const std::string& q,
                           const std::function<void(int64_t)>& listed) {
  GmailIds out;
  std::string token;
  google::PageTokens seen;
  for (;;) {
    listed(static_cast<int64_t>(out.gmail.size()));
    auto page = client.ListMessages(ctx, q, true, token);
    if (!page) return std::unexpected(page.error());
    for (const auto& m : page->messages) {
      if (!out.gmail.emplace(m.id, m.threadId).second) continue;
      out.threads[m.threadId].push_back(m.id);
    }
    if (page->nextPageToken.empty()) return out;
    if (auto r = seen.advance(page->nextPageToken); !r) return std::unexpected(r.error());
    token = page->nextPageToken;
  }
}

// The label ids of a Takeout message's label names: Gmail's own by their shown names, the
// account's by name; names of no label are left out.
std::vector<std::string> labelIDs(const std::vector<std::string>& names,
                                  const std::unordered_map<std::string, std::string>& labelByName) {
  std::vector<std::string> out;
  for (const std::string& n : names) {
    std::string id;
    for (auto [shown, sys] : takeout::SystemLabels) {
      if (shown == n) id = std::string(sys);
    }
    if (id.empty()) {
      if (auto it = labelByName.find(n); it != labelByName.end()) id = it->second;
    }
    if (!id.empty() && std::ranges::find(out, id) == out.end()) out.push_back(std::move(id));
  }
  return out;
}

// Reads every source with step; an error of the step itself comes back as it is, one of the
// source as "<source>: <error>". read(source, stats, last) after each source.
Result<void> readSources(const Context& ctx, const std::vector<takeout::Source>& sources, const takeout::MessageFn& step,
                         const std::function<void(const takeout::Source&, const takeout::ReadStats&, int64_t)>& read) {
  for (const auto& src : sources) {
    int64_t last = 0;
    std::optional<Error> own;
    auto r = src.Read(ctx, [&](const takeout::Message& m, int64_t bytes) -> Result<void> {
      last = bytes;
      auto s = step(m, bytes);
      if (!s) own = s.error();
      return s;
    });
    if (!r && own) return std::unexpected(*own);
    // Said once: an error that names the source already stands as it is.
    if (!r && r.error().text().find(src.Name) != std::string::npos) return std::unexpected(r.error());
    if (!r) return Fail("{}: {}", src.Name, r.error());
    read(src, *r, last);
  }
  return {};
}

// What the account lends an import: the room checks and the progress it shows.
struct ImportHooks {
  std::function<Result<void>(int64_t)> roomToWrite;  // for this many bytes on their way to the disk
  std::function<Result<void>()> roomNow;
  std::function<void(int64_t, int64_t)> progress;  // MB read, MB in all
};

// One run of an import: Gmail's ids, what the archive knows, the matches made so far, the saves
// in flight and the counters.
struct ImportRun {
  const Context& ctx;
  const ImportHooks& hooks;
  archive::SaveQueue& savers;
  Clock& clock;
  GmailIds ids;
  MailLabels labels;
  std::unordered_map<std::string, std::string> labelByName;
  std::unordered_map<std::string, bool> known;
  bool keepSpam = false;
  std::unordered_set<std::string> claimed;
  std::unordered_set<std::string> pending;
  // The ids this import saved: known holds them as well as what the archive held before.
  std::unordered_set<std::string> savedHere;
  // Messages Gmail no longer has wait here until one message has matched by its own id: a
  // Takeout none of whose ids Gmail knows is another account's, and its mail is not kept.
  std::unordered_map<std::string, int> waiting;  // id → occurrences passed over so far
  int64_t waitingCount = 0;
  int64_t byId = 0;
  Tally t;
  int64_t bytesDone = 0, totalMB = 0;
  int64_t keptSaved = -1;
  std::function<void()> keepDone;

  bool heldBefore(const std::string& id) const { return known.contains(id) && !savedHere.contains(id); }

  Result<void> save(const takeout::Message& m, const std::string& id, const std::string& thread,
                    std::vector<std::string> labelIds, bool deleted) {
    known[id] = !deleted;
    savedHere.insert(id);
    archive::MessageMeta meta;
    meta.ID = id;
    meta.Thread = thread;
    meta.Labels = std::move(labelIds);
    meta.Date = IsZero(m.Date) ? UnixMillis(clock.now()) : UnixMillis(m.Date);
    meta.Source = "takeout";
    meta.Deleted = deleted;
    // The reserve holds message by message, whatever size the Takeout named for its mailbox: the
    // room for this one beside those still on their way to the disk.
    if (auto r = hooks.roomToWrite(
            addClamped(static_cast<int64_t>(savers.waiting()), static_cast<int64_t>(m.Raw.size())));
        !r) {
      return r;
    }
    return savers.put(m.Raw, std::move(meta));
  }

  Result<void> saveDeleted(const takeout::Message& m) {
    ++t.deleted;
    return save(m, m.ID, m.Thread.empty() ? m.ID : m.Thread, labelIDs(m.Labels, labelByName), true);
  }

  // The Gmail message a Takeout message is: by its own id, or the one message of its thread not
  // claimed yet; null for none.
  const std::string* gmailOf(const takeout::Message& m) {
    if (!m.ID.empty()) {
      if (auto it = ids.gmail.find(m.ID); it != ids.gmail.end()) {
        ++byId;
        return &it->first;
      }
    } else if (!m.Thread.empty()) {
      if (auto it = ids.threads.find(m.Thread); it != ids.threads.end() && it->second.size() == 1 &&
                                                !claimed.contains(it->second[0])) {
        return &it->second[0];
      }
    }
    return nullptr;
  }

  // The first pass: each message saved, counted, or kept for the second pass.
  Result<void> first(const takeout::Message& m, int64_t read) {
    if (auto e = ctx.err()) return std::unexpected(*e);
    // After each batch that reached the disk: a kill loses at most what was being saved, and the
    // start reads that in as this import's.
    if (savers.saved() != keptSaved) keepDone();
    if (t.decided() % kEvery == 0) {
      hooks.progress(addClamped(bytesDone, read) / kMB, totalMB);
      if (auto r = hooks.roomNow(); !r) return r;
    }
    if (!keepSpam && std::ranges::find(m.Labels, "Spam") != m.Labels.end()) {
      ++t.spam;
      return {};
    }
    if (const std::string* g = gmailOf(m)) {
      const std::string id = *g;
      claimed.insert(id);
      if (auto k = known.find(id); k != known.end() && k->second) {
        ++t.here;
        return {};
      }
      ++t.imported;
      static const std::vector<std::string> kNoLabels;
      auto ls = labels.byMessage.find(id);
      return save(m, id, ids.gmail.at(id), ls == labels.byMessage.end() ? kNoLabels : ls->second, false);
    }
    if (m.ID.empty()) {
      ++t.unmatched;
      return {};
    }
    // Gmail has it no more, but the archive has it (kept as deleted by an earlier import or sync,
    // or read in from its file after an import cut short): it is counted by what the archive holds.
    if (heldBefore(m.ID)) {
      ++t.here;
      return {};
    }
    if (m.Thread.empty() || !ids.threads.contains(m.Thread)) {
      if (byId > 0) return saveDeleted(m);
      ++waiting[m.ID];
      ++waitingCount;
      return {};
    }
    pending.insert(m.ID);
    return {};
  }

  // The second pass, once some message matched by its id: those Gmail has no more are kept as
  // deleted.
  Result<void> second(const takeout::Message& m) {
    if (m.ID.empty()) return {};
    if (auto w = waiting.find(m.ID); w != waiting.end() && w->second > 0) {
      --w->second;
      return saveDeleted(m);
    }
    if (!pending.contains(m.ID)) return {};
    if (auto k = known.find(m.ID); k != known.end() && k->second) return {};
    pending.erase(m.ID);
    return saveDeleted(m);
  }
};

// Finishes the saves and keeps what was saved when a run ends before its end.
struct KeepOnStop {
  archive::SaveQueue& savers;
  std::function<void()> keep;
  bool finished = false;
  ~KeepOnStop() {
    if (finished) return;
    (void)savers.finish();
    keep();
  }
};

// The counters of a run that read every source: the earlier runs' saves, met again as mail already
// here, are counted as this import's, and the messages left pending as unmatched.
Tally withEarlier(Tally t, const Tally& earlier, int64_t pending) {
  t.here = std::max<int64_t>(0, t.here - earlier.imported - earlier.deleted);
  t.imported += earlier.imported;
  t.deleted += earlier.deleted;
  t.unmatched += pending;
  return t;
}

// The summary line of an import.
std::string summaryOf(const Tally& t) {
  std::string more;
  if (t.unmatched > 0) more += fmt::format(", {} that could not be matched and will be downloaded", count(t.unmatched));
  if (t.tooLarge > 0) more += fmt::format(", {} too large to read from the Takeout", count(t.tooLarge));
  return fmt::format("Takeout: {} imported, {} no longer in Gmail and kept as deleted, {} already here, {} spam "
                     "left out{}",
                     count(t.imported), count(t.deleted), count(t.here), count(t.spam), more);
}

}  // namespace

Result<void> Account::importTakeout(const Context& ctx, const std::vector<fs::path>& paths) {
  updateStatus([](AccountStatus& s) {
    s.State = "importing";
    s.Error.clear();
  });
  if (!store_ || !client_) return Fail("the account has no archive or no sign-in");

  auto sources = takeout::Sources(paths);
  if (!sources) return std::unexpected(sources.error());
  int64_t total = 0;
  for (const auto& src : *sources) total = addClamped(total, src.Size);
  if (auto r = roomFor(total); !r) return r;
  const Tally earlier = earlierRuns(*store_);
  // Cleared only once every source was read: a start that finds it knows the import stopped
  // part-way (also before its first file, while listing Gmail) and reads in the files it saved.
  if (auto r = store_->Set("takeoutImport", "1"); !r) return r;
  if (auto r = store_->Set("takeoutPaths", ""); !r) return r;

  const bool keepSpam = keepSpam_.load();
  auto ids = listGmail(ctx, *client_, listQuery(), [&](int64_t n) { progress("Listing Gmail", n, 0); });
  if (!ids) return std::unexpected(ids.error());
  auto labels = labelsNow(ctx);
  if (!labels) return std::unexpected(labels.error());
  auto knownMap = store_->Known();
  if (!knownMap) return std::unexpected(knownMap.error());

  const ImportHooks hooks{
      .roomToWrite = [&](int64_t bytes) { return roomToWrite(bytes, false); },
      .roomNow = [&] { return roomFor(0); },
      .progress = [&](int64_t done, int64_t all) { progress("Importing from Takeout", done, all); },
  };
  // Many messages in flight at once, so that their files reach the disk in large groups.
  archive::SaveQueue savers(store_);
  ImportRun run{.ctx = ctx, .hooks = hooks, .savers = savers, .clock = host_.clock(), .ids = std::move(*ids),
                .labels = std::move(*labels), .known = {knownMap->begin(), knownMap->end()},
                .keepSpam = keepSpam};
  knownMap->clear();
  for (const auto& [id, name] : run.labels.names) run.labelByName.emplace(name, id);
  run.totalMB = total / kMB;
  // A stop (a pause, the end of the worker) leaves at once: what waits to be saved is dropped and
  // only the saves running finish; the start after reads in what they wrote.
  auto stopSaves = ctx.onCancel([&savers, &ctx] { savers.abandon(ctx.err().value_or(Errorf("stopped"))); });
  // What this import has saved so far, its earlier runs included, for the run after a stop: kept
  // as it goes and when a run ends before the end.
  run.keepDone = [&] {
    const int64_t saved = savers.saved();
    run.keptSaved = saved;
    const int64_t deleted = std::min(run.t.deleted, saved);
    (void)store_->Set("takeoutDone", nlohmann::json{{"imported", earlier.imported + saved - deleted},
                                                    {"deleted", earlier.deleted + deleted}}
                                         .dump());
  };
  KeepOnStop keepOnStop{savers, run.keepDone};

  auto firstRead = [&](const takeout::Source& src, const takeout::ReadStats& stats, int64_t last) {
    run.t.tooLarge += stats.skipped;
    run.bytesDone = addClamped(run.bytesDone, std::max(src.Size, last));
  };
  auto first = [&](const takeout::Message& m, int64_t read) { return run.first(m, read); };
  if (auto r = readSources(ctx, *sources, first, firstRead); !r) return r;
  if (auto r = savers.drain(); !r) return r;
  if ((!run.pending.empty() || !run.waiting.empty()) && run.byId > 0) {
    auto second = [&](const takeout::Message& m, int64_t) { return run.second(m); };
    if (auto r = readSources(ctx, *sources, second, [](auto&&...) {}); !r) return r;
    run.waiting.clear();
    run.waitingCount = 0;
  }
  if (auto r = savers.finish(); !r) return r;
  if (auto r = store_->Set("takeoutImport", ""); !r) return r;
  keepOnStop.finished = true;
  (void)store_->Set("takeoutDone", "");
  const Tally t = withEarlier(run.t, earlier, static_cast<int64_t>(run.pending.size()));
  refreshCounts();
  log(summaryOf(t));
  if (run.waitingCount > 0) {
    // The import ran to its end: no failure to name as its stop.
    const std::string text = fmt::format(
        "none of the Takeout's messages is in {}'s Gmail, so its {} messages were not kept: is it another "
        "account's Takeout?",
        email_, count(run.waitingCount));
    log(text);
    holdError(text);
  }
  return {};
}

}  // namespace ambervale::engine
