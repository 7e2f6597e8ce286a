#include "takeout/archive_file.h"

#include <archive.h>
#include <archive_entry.h>
#include <locale.h>
#include <unistd.h>

#include <algorithm>

#include <fmt/format.h>

#include "base/file.h"
#include "base/text.h"

#include "takeout/mbox_reader.h"

namespace ambervale::takeout {
namespace {

enum class Kind { Zip, Tgz };

// libarchive converts entry names to the thread's locale, and in the "C" locale of a program that
// never called setlocale it fails on every name that is not ASCII (a Takeout in French or Japanese).
// Names are read as UTF-8 while an archive call runs.
class Utf8Names {
 public:
  Utf8Names() {
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    if (utf8) old_ = uselocale(utf8);
  }
  ~Utf8Names() {
    if (old_) uselocale(old_);
  }
  Utf8Names(const Utf8Names&) = delete;
  Utf8Names& operator=(const Utf8Names&) = delete;

 private:
  locale_t old_ = locale_t{};
};

struct Freer {
  void operator()(struct archive* a) const { archive_read_free(a); }
};
using Handle = std::unique_ptr<struct archive, Freer>;

// libarchive's text on one line: some of its readers end theirs with a line break.
std::string why(struct archive* a) {
  const char* s = archive_error_string(a);
  if (!s) return "unknown archive error";
  std::string out(s);
  std::replace_if(out.begin(), out.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  return std::string(TrimSpace(out));
}

Error archiveError(const fs::path& path, struct archive* a) {
  return Errorf("{}: {}", path.filename().string(), why(a));
}

// Opens the archive with only the readers its kind allows, so that a .tgz holding anything but
// gzip around tar is refused rather than read by whatever format libarchive would guess.
Result<Handle> openArchive(const fs::path& path, Kind kind) {
  Handle a(archive_read_new());
  if (!a) return Fail("{}: out of memory", path.filename().string());
  if (kind == Kind::Zip) {
    // The seekable reader takes names and sizes from the central directory, which stays right for
    // entries with data descriptors and for Zip64.
    archive_read_support_format_zip_seekable(a.get());
  } else {
    archive_read_support_filter_gzip(a.get());
    archive_read_support_format_tar(a.get());
  }
  // Never a FIFO to block on or a device to read without end, also when the path changed since
  // it was looked at.
  if (auto fd = OpenRegular(path); fd) {
    ::close(*fd);
  } else {
    return Fail("{}: {}", path.filename().string(), fd.error());
  }
  if (archive_read_open_filename(a.get(), path.c_str(), kReadBuffer) != ARCHIVE_OK)
    return std::unexpected(archiveError(path, a.get()));
  if (kind == Kind::Tgz) {
    bool gzip = false;
    for (int i = 0; i < archive_filter_count(a.get()); ++i)
      gzip = gzip || archive_filter_code(a.get(), i) == ARCHIVE_FILTER_GZIP;
    if (!gzip) return Fail("{}: gzip: invalid header", path.filename().string());
  }
  return a;
}

std::string entryName(struct archive_entry* e) {
  const char* p = archive_entry_pathname_utf8(e);
  if (!p) p = archive_entry_pathname(e);
  return p ? p : "";
}

// Walks the headers; fn answers true to stop at the current entry (its data is next to read).
// Returns whether the walk stopped there.
Result<bool> walk(struct archive* a, const fs::path& path,
                  const std::function<bool(const ArchiveEntry&)>& fn) {
  for (;;) {
    struct archive_entry* e = nullptr;
    int r = archive_read_next_header(a, &e);
    if (r == ARCHIVE_EOF) return false;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return std::unexpected(archiveError(path, a));
    ArchiveEntry entry{entryName(e), archive_entry_size_is_set(e) ? archive_entry_size(e) : 0};
    if (fn(entry)) return true;
  }
}

Result<void> list(const fs::path& path, Kind kind,
                  const std::function<void(const ArchiveEntry&)>& fn) {
  Utf8Names names;
  auto a = openArchive(path, kind);
  if (!a) return std::unexpected(a.error());
  auto r = walk(a->get(), path, [&](const ArchiveEntry& e) {
    fn(e);
    return false;
  });
  if (!r) return std::unexpected(r.error());
  return {};
}

// One entry's bytes, pulled from the open archive.
class EntryStream final : public Stream {
 public:
  EntryStream(Handle a, fs::path path) : a_(std::move(a)), path_(std::move(path)) {}
  ~EntryStream() override { (void)close(); }

  Result<size_t> read(char* buf, size_t n) override {
    if (!a_) return Fail("{}: read after close", path_.filename().string());
    Utf8Names names;
    la_ssize_t got = archive_read_data(a_.get(), buf, n);
    if (got < 0) return std::unexpected(archiveError(path_, a_.get()));
    return static_cast<size_t>(got);
  }

  Result<void> close() override {
    if (!a_) return {};
    Utf8Names names;
    Result<void> out;
    if (archive_read_close(a_.get()) != ARCHIVE_OK) out = std::unexpected(archiveError(path_, a_.get()));
    a_.reset();
    return out;
  }

 private:
  Handle a_;
  fs::path path_;
};

Result<std::unique_ptr<Stream>> open(const fs::path& path, const std::string& name, Kind kind) {
  Utf8Names names;
  auto a = openArchive(path, kind);
  if (!a) return std::unexpected(a.error());
  auto found = walk(a->get(), path, [&](const ArchiveEntry& e) { return e.name == name; });
  if (!found) return std::unexpected(found.error());
  if (!*found) return Fail("{} is no longer in {}", name, path.string());
  return std::make_unique<EntryStream>(std::move(*a), path);
}

}  // namespace

Result<void> listZip(const fs::path& path, const std::function<void(const ArchiveEntry&)>& fn) {
  return list(path, Kind::Zip, fn);
}

Result<void> listTar(const fs::path& path, const std::function<void(const ArchiveEntry&)>& fn) {
  return list(path, Kind::Tgz, fn);
}

Result<std::unique_ptr<Stream>> openZip(const fs::path& path, const std::string& name) {
  return open(path, name, Kind::Zip);
}

Result<std::unique_ptr<Stream>> openTar(const fs::path& path, const std::string& name) {
  return open(path, name, Kind::Tgz);
}

}  // namespace ambervale::takeout
