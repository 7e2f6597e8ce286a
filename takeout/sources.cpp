/*
 * Turns the paths a user picked into a list of mailboxes and reads one of them on demand. Sources
 * sends folders to walkFolder and files to sourcesIn, which goes by the file's ending and, for
 * archives, adds one Source per .mbox entry. A Source keeps paths and names, not an open
 * descriptor: its open function goes back to the disk at each Read, so what was listed may have
 * changed or gone by then. Read puts a CancelStream between the opened stream and readMbox, so
 * that a context can end the reading. The first error ends a listing, and the sources found before
 * it are not returned.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "base/file.h"
#include "base/text.h"
#include "takeout/archive_file.h"
#include "takeout/mbox_reader.h"
#include "takeout/takeout.h"

namespace ambervale::takeout {

// Name to id is unambiguous, but DRAFT has two names, so a search by id has to settle for one of
// them. The views point at string literals and stay valid for the whole run.
const std::vector<std::pair<std::string_view, std::string_view>> SystemLabels = {
    {"Inbox", "INBOX"},
    {"Sent", "SENT"},
    {"Drafts", "DRAFT"},
    {"Draft", "DRAFT"},
    {"Important", "IMPORTANT"},
    {"Starred", "STARRED"},
    {"Unread", "UNREAD"},
    {"Spam", "SPAM"},
    {"Trash", "TRASH"},
    {"Chat", "CHAT"},
    {"Category Personal", "CATEGORY_PERSONAL"},
    {"Category Social", "CATEGORY_SOCIAL"},
    {"Category Promotions", "CATEGORY_PROMOTIONS"},
    {"Category Updates", "CATEGORY_UPDATES"},
    {"Category Forums", "CATEGORY_FORUMS"},
};

namespace {

constexpr std::string_view kNoMail =
    "no mail in that: choose a Takeout's .zip or .tgz files, the folder they are in, or an .mbox";

// Owns the descriptor it is given and closes it on destruction; fd_ is -1 once closed.
class FileStream final : public Stream {
 public:
  explicit FileStream(int fd) : fd_(fd) {}
  ~FileStream() override { (void)close(); }

  Result<size_t> read(char* buf, size_t n) override {
    if (fd_ < 0) return Fail("read after close");
    for (;;) {
      ssize_t got = ::read(fd_, buf, n);
      if (got >= 0) return static_cast<size_t>(got);
      // EINTR means a signal came before any byte was read, so the read is simply tried again. A
      // short count is passed on as it is, and 0 means the end.
      if (errno != EINTR) return std::unexpected(SystemError("read", errno));
    }
  }

  Result<void> close() override {
    if (fd_ < 0) return {};
    int rc = ::close(fd_);
    // Cleared before rc is looked at, so a failed close is not tried again: the number may already
    // belong to another open file.
    fd_ = -1;
    if (rc != 0) return std::unexpected(SystemError("close", errno));
    return {};
  }

 private:
  int fd_;
};

// Hands over each read of in unless ctx has ended: a stop is seen within one buffer, also in a
// mailbox without a single message boundary.
class CancelStream final : public Stream {
 public:
  // Borrows both arguments, so the stream and the context must outlive it.
  CancelStream(Stream& in, const Context& ctx) : in_(in), ctx_(ctx) {}
  Result<size_t> read(char* buf, size_t n) override {
    // Checked before the read, so a read already under way finishes and the next one fails.
    if (auto e = ctx_.err()) return std::unexpected(*e);
    return in_.read(buf, n);
  }
  Result<void> close() override { return in_.close(); }

 private:
  Stream& in_;
  const Context& ctx_;
};

Result<std::unique_ptr<Stream>> openFile(const fs::path& path) {
  auto fd = OpenRegular(path);
  // An error that carries no Errno is taken to mean the wrong kind of file; one with an Errno,
  // such as a missing file, is passed on unchanged.
  if (!fd && !As<Errno>(fd.error())) return Fail("{} is not a regular file", path.string());
  if (!fd) return std::unexpected(fd.error());
  return std::make_unique<FileStream>(*fd);
}

bool mboxName(std::string_view name) { return ToLowerASCII(name).ends_with(".mbox"); }

// Each .mbox entry of an archive becomes a source named "<file name>: <entry>".
Result<void> sourcesInArchive(const fs::path& path, bool zip, std::vector<Source>& out) {
  std::string file = path.filename().string();
  auto add = [&](const ArchiveEntry& e) {
    if (!mboxName(e.name)) return;
    std::string entry = e.name;
    // The opener copies path, entry and zip because the Source outlives both this call and e,
    // while add may capture by reference as it is used only during the listing.
    out.push_back(Source{
        file + ": " + entry, e.size, [path, entry, zip]() -> Result<std::unique_ptr<Stream>> {
          return zip ? openZip(path, entry) : openTar(path, entry);
        }});
  };
  return zip ? listZip(path, add) : listTar(path, add);
}

// The sources of one file, by its ending.
Result<void> sourcesIn(const fs::path& path, std::vector<Source>& out) {
  std::string lower = ToLowerASCII(path.string());
  const bool mbox = lower.ends_with(".mbox");
  const bool zip = lower.ends_with(".zip");
  const bool tgz = lower.ends_with(".tgz") || lower.ends_with(".tar.gz");
  // Another ending is no error, so a folder may hold other files. Nothing is asked of the disk for
  // them either.
  if (!mbox && !zip && !tgz) return {};
  // Links are followed, but what they lead to must be a file: a FIFO would block the open and a
  // device such as /dev/zero would be read for ever.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(SystemError("stat " + path.string(), errno));
  if (!S_ISREG(st.st_mode)) return Fail("{} is not a regular file", path.string());
  if (mbox) {
    // The size is as of the listing; the file is opened again only when it is read.
    out.push_back(Source{path.string(), static_cast<int64_t>(st.st_size),
                         [path] { return openFile(path); }});
    return {};
  }
  return sourcesInArchive(path, zip, out);
}

// Every level of dir, names in byte order, folders passed over; a symlinked folder is not
// followed.
Result<void> walkFolder(const fs::path& dir, std::vector<Source>& out) {
  std::error_code ec;
  std::vector<fs::path> names;
  fs::directory_iterator it(dir, ec);
  // A failed increment sets ec and ends the loop, so one check after it covers opening and
  // stepping alike.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) names.push_back(it->path());
  if (ec) return std::unexpected(SystemError("open " + dir.string(), ec.value()));
  // Directory order is unspecified, so sorting is what makes the result repeatable. Capitals come
  // first: "B.MBOX" stands before "a.zip".
  std::sort(names.begin(), names.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().native() < b.filename().native(); });
  for (const auto& p : names) {
    // The link itself is looked at, so a link back to a parent cannot make the walk endless. A
    // linked folder goes to sourcesIn instead, which ignores it unless its name has a mail ending
    // and then refuses it.
    auto st = fs::symlink_status(p, ec);
    if (ec) return std::unexpected(SystemError("lstat " + p.string(), ec.value()));
    auto r = fs::is_directory(st) ? walkFolder(p, out) : sourcesIn(p, out);
    if (!r) return r;
  }
  return {};
}

}  // namespace

Result<std::vector<Source>> Sources(const std::vector<fs::path>& paths) {
  std::vector<Source> out;
  for (const auto& p : paths) {
    struct stat st;
    // Unlike in the walk, links are followed here: a picked link to a folder is walked.
    if (::stat(p.c_str(), &st) != 0) return std::unexpected(SystemError("stat " + p.string(), errno));
    auto r = S_ISDIR(st.st_mode) ? walkFolder(p, out) : sourcesIn(p, out);
    if (!r) return std::unexpected(r.error());
  }
  // Also reached with no paths at all, or with archives that hold no .mbox entry.
  if (out.empty()) return Fail("{}", kNoMail);
  return out;
}

Result<ReadStats> Source::Read(const MessageFn& fn) const { return Read(Context::Unbounded(), fn); }

Result<ReadStats> Source::Read(const Context& ctx, const MessageFn& fn) const {
  // A Source built without an opener would otherwise throw std::bad_function_call at the call
  // below.
  if (!open) return Fail("{}: nothing to open", Name);
  auto s = open();
  if (!s) return std::unexpected(s.error());
  CancelStream in(**s, ctx);
  // The result is held so that the stream can be closed first; an error in closing does not
  // replace it.
  auto r = readMbox(in, fn);
  (void)(*s)->close();
  return r;
}

}  // namespace ambervale::takeout
