#include "engine/folders/move.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/atomic_file.h"
#include "base/crypto.h"
#include "engine/disk/space.h"

namespace ambervale::engine {
namespace fs = std::filesystem;

namespace {

// A file descriptor closed on every way out.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() {
    int f = fd;
    fd = -1;
    return f;
  }
};

Error sysError(std::string_view what, const fs::path& p, int code) {
  return SystemError(fmt::format("{} {}", what, p.string()), code);
}

// The errno a failed call of the file-system seam carries (EIO when it carries none).
int errnoOf(const Error& e) {
  const Errno* n = e.as<Errno>();
  return n ? n->code : EIO;
}

// Syncs the folder that holds p's name.
Result<void> syncFolderOf(const fs::path& p) {
  fs::path parent = p.parent_path();
  if (parent.empty()) parent = ".";
  if (auto r = Files().syncFolder(parent); !r) return std::unexpected(sysError("syncing", parent, errnoOf(r.error())));
  return {};
}

// Makes a folder with exactly the given permission bits (the file-creation mask left aside).
Result<void> makeFolder(const fs::path& p, mode_t mode) {
  if (::mkdir(p.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(sysError("making", p, errno));
  if (::chmod(p.c_str(), mode) != 0) return std::unexpected(sysError("making", p, errno));
  return {};
}

struct Walk {
  const Context& ctx;
  const CopyProgress& progress;
  int64_t total = 0;

  Result<void> folder(const fs::path& from, const fs::path& to) {
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0) return std::unexpected(sysError("reading", from, errno));
    if (auto r = makeFolder(to, st.st_mode & 07777); !r) return r;
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
      names.push_back(it->path().filename().string());
    }
    if (ec) return std::unexpected(sysError("reading", from, ec.value()));
    std::ranges::sort(names);
    for (const std::string& name : names) {
      if (auto e = ctx.err()) return std::unexpected(*e);
      const fs::path src = from / name, dst = to / name;
      struct stat es {};
      if (::lstat(src.c_str(), &es) != 0) return std::unexpected(sysError("reading", src, errno));
      if (S_ISDIR(es.st_mode)) {
        if (auto r = folder(src, dst); !r) return r;
      } else if (S_ISREG(es.st_mode)) {
        auto n = copyFile(src, dst);
        if (n) {
          total += *n;
        } else if (const auto* c = n.error().as<CopiedBytes>()) {
          total += c->bytes;
        }
        if (progress) progress(total);
        if (!n) return std::unexpected(n.error());
      }
      // Links, pipes, sockets and devices stay behind.
    }
    return {};
  }
};

}  // namespace

fs::path workFolder(const fs::path& to) {
  fs::path clean = to.lexically_normal();
  if (!clean.has_filename() && clean.has_parent_path()) clean = clean.parent_path();
  return clean.parent_path() / (".partial-" + clean.filename().string());
}

fs::path removalFolder(const fs::path& from) {
  return fs::path(workFolder(from).string() + "-" + HexLower(RandomBytes(4)));
}

Result<int64_t> copyFile(const fs::path& from, const fs::path& to) {
  int64_t copied = 0;
  const fs::path partial = fs::path(to.string() + ".partial");
  Fd in{::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
  if (in.fd < 0) return std::unexpected(sysError("opening", from, errno));
  struct stat st {};
  if (::fstat(in.fd, &st) != 0) return std::unexpected(sysError("reading", from, errno));
  // What an earlier copy left there is not this file.
  Files().remove(partial);
  auto made = Files().create(partial, 0600);
  if (!made) return std::unexpected(sysError("creating", partial, errnoOf(made.error())));
  int out = *made;
  auto fail = [&](Error e) -> Result<int64_t> {
    if (out >= 0) (void)Files().close(out);  // the file goes: its close has nothing to tell
    Files().remove(partial);
    return std::unexpected(Error::WithPayload(e.text(), CopiedBytes{copied}).withCause(e));
  };
  // Named only once whole. Not synced here: the caller syncs the whole copy's disk at once.
  auto place = [&]() -> Result<int64_t> {
    auto c = Files().close(std::exchange(out, -1));
    if (!c) return fail(sysError("writing", partial, errnoOf(c.error())));
    if (auto r = Files().rename(partial, to); !r) return fail(sysError("renaming", partial, errnoOf(r.error())));
    return copied;
  };
  if (::fchmod(out, st.st_mode & 07777) != 0) return fail(sysError("creating", partial, errno));
  // The kernel copies where it can; otherwise through a buffer (left uninitialised: it is written
  // before it is read).
  for (;;) {
    ssize_t n = ::copy_file_range(in.fd, nullptr, out, nullptr, size_t{1} << 30, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && copied == 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) break;
    if (n < 0) return fail(sysError("writing", partial, errno));
    if (n == 0) return place();
    copied += n;
  }
  constexpr size_t kBuf = size_t{256} << 10;
  auto buf = std::make_unique_for_overwrite<char[]>(kBuf);
  for (;;) {
    ssize_t n = ::read(in.fd, buf.get(), kBuf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(sysError("reading", from, errno));
    if (n == 0) break;
    if (auto w = Files().write(out, std::string_view(buf.get(), static_cast<size_t>(n))); !w) {
      return fail(sysError("writing", partial, errnoOf(w.error())));
    }
    copied += n;
  }
  return place();
}

Result<void> copyTree(const Context& ctx, const fs::path& from, const fs::path& to, const CopyProgress& progress) {
  Walk w{ctx, progress};
  return w.folder(from, to);
}

bool crossDevice(const Error& e) {
  const Errno* n = e.as<Errno>();
  return n && n->code == EXDEV;
}

bool same(std::string_view a, std::string_view b) {
  auto clean = [](std::string_view s) {
    std::string p = fs::path(s).lexically_normal().string();
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
  };
  return clean(a) == clean(b);
}

Result<bool> move(const Context& ctx, const fs::path& from, const fs::path& to, const CopyProgress& progress) {
  auto moved = Files().rename(from, to);
  if (moved) {
    // The new name lasts a crash only once both folders are synced, and the caller records it next.
    Result<void> synced = syncFolderOf(to);
    if (synced && from.parent_path() != to.parent_path()) synced = syncFolderOf(from);
    if (synced) return false;
    // Put back, the move failed whole. Else the archive stays where it now is, which the caller
    // must record; the folder syncs of its next writes make the name last.
    if (Files().rename(to, from)) {
      (void)syncFolderOf(from);  // best effort: the answer is the first failure
      return std::unexpected(synced.error());
    }
    return false;
  }
  const Error renamed =
      SystemError(fmt::format("moving {} to {}", from.string(), to.string()), errnoOf(moved.error()));
  if (!crossDevice(renamed)) return std::unexpected(renamed);

  auto size = treeSize(from);
  if (!size) return std::unexpected(size.error());
  // A copy an earlier move left unfinished is never used: it starts afresh.
  const fs::path work = workFolder(to);
  std::error_code ec;
  fs::remove_all(work, ec);
  if (ec) return std::unexpected(sysError("removing", work, ec.value()));
  // Opened before anything is written, so that its sync reports every writeback error of the copy.
  fs::path parent = to.parent_path();
  if (parent.empty()) parent = ".";
  Fd disk{::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (disk.fd < 0) return std::unexpected(sysError("opening", parent, errno));
  auto dropCopy = [&](Error e) -> Result<bool> {
    std::error_code rec;
    fs::remove_all(work, rec);
    return std::unexpected(std::move(e));
  };
  if (auto r = copyTree(ctx, from, work, progress); !r) return dropCopy(r.error());
  auto copied = treeSize(work);
  if (!copied) return dropCopy(copied.error());
  if (*copied != *size) return dropCopy(Errorf("the copy is {} bytes and the original {}", *copied, *size));
  // The copy reaches the disk before it takes the archive's name, and well before the original goes.
  if (auto r = Files().syncDisk(disk.fd); !r) return dropCopy(sysError("syncing", work, errnoOf(r.error())));
  if (auto r = Files().rename(work, to); !r) return dropCopy(sysError("renaming", work, errnoOf(r.error())));
  // The new name too: the caller forgets the original once this answers, so a name a crash may
  // undo is a failure, and the copy leaves it again.
  if (auto s = Files().syncFolder(parent); !s) {
    if (Files().rename(to, work)) return dropCopy(s.error());
    // Complete and synced, it stays: a later move to the same place takes it as the archive there.
    return std::unexpected(s.error());
  }
  return true;
}

}  // namespace ambervale::engine
