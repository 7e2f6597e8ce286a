// Refusing what no Takeout message may be, in bounded memory: a loose .mbox of one message whose
// body is a single line of 2 GB (a sparse file), and a .zip whose one mbox entry inflates to 20 GB
// of lines (a zip bomb). Each is read through Sources and Read in a child process of its own;
// prints what was handed over, what was left out as too large, the time and the child's peak
// memory, which stays well under the 256 MB cap on one message.
// Usage: takeout_refuse_run [folder=build-rel/refuse] [bomb GB=20] [line GB=2]
//   (the generated files are kept for the next run)
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/file.h"
#include "takeout/takeout.h"

using namespace ambervale;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kHead = "From 1@xxx Tue Mar 05 09:00:00 +0000 2024\nSubject: too large\n\n";

// The head and then NUL bytes up to the size, without a line feed: a hole the file system keeps
// no blocks for.
bool makeLine(const fs::path& p, int64_t bytes) {
  if (fs::exists(p) && static_cast<int64_t>(fs::file_size(p)) == bytes) return true;
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, kHead).has_value() && ::ftruncate(fd, bytes) == 0;
  ::close(fd);
  return ok;
}

// A ZIP of one mbox entry: the head, then lines of 1,000 bytes up to the size.
bool makeBomb(const fs::path& p, int64_t bytes) {
  fs::path done = p.string() + ".done";
  if (fs::exists(p) && fs::exists(done)) return true;
  struct archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  if (archive_write_open_filename(a, p.c_str()) != ARCHIVE_OK) return false;
  struct archive_entry* e = archive_entry_new();
  archive_entry_set_pathname(e, "Takeout/Mail/All mail Including Spam and Trash.mbox");
  archive_entry_set_size(e, bytes);
  archive_entry_set_filetype(e, AE_IFREG);
  archive_entry_set_perm(e, 0644);
  bool ok = archive_write_header(a, e) == ARCHIVE_OK;
  std::string block(kHead);
  std::string line(999, 'A');
  line += '\n';
  int64_t written = 0;
  while (ok && written < bytes) {
    while (block.size() < (1 << 20)) block += line;
    size_t n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(block.size()), bytes - written));
    ok = archive_write_data(a, block.data(), n) == static_cast<la_ssize_t>(n);
    written += static_cast<int64_t>(n);
    block.clear();
  }
  archive_entry_free(e);
  ok = archive_write_close(a) == ARCHIVE_OK && ok;
  archive_write_free(a);
  // Marks the bomb whole, for the next run to take it as it is.
  if (ok) ok = WriteFileAtomic(done, "").has_value();
  return ok;
}

// Reads every source of path in a child; prints its figures.
void refuse(const char* what, const fs::path& path) {
  auto start = std::chrono::steady_clock::now();
  std::fflush(stdout);  // nothing of the parent's is printed again by the child
  pid_t pid = ::fork();
  if (pid == 0) {
    auto sources = takeout::Sources({path});
    if (!sources) {
      std::printf("%s: %s\n", what, sources.error().text().c_str());
      std::_Exit(1);
    }
    int64_t messages = 0, skipped = 0;
    for (const auto& s : *sources) {
      auto r = s.Read([](const takeout::Message&, int64_t) -> Result<void> { return {}; });
      if (!r) {
        std::printf("%s: %s\n", what, r.error().text().c_str());
        std::_Exit(1);
      }
      messages += r->messages;
      skipped += r->skipped;
    }
    std::printf("%s: %lld handed over, %lld too large to read\n", what, static_cast<long long>(messages),
                static_cast<long long>(skipped));
    std::fflush(stdout);
    std::_Exit(0);
  }
  int status = 0;
  struct rusage ru {};
  ::wait4(pid, &status, 0, &ru);
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%s: %.1f s, peak RSS %.0f MiB%s\n", what, secs, ru.ru_maxrss / 1024.0,
              WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "" : " (failed)");
}

}  // namespace

int main(int argc, char** argv) {
  fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::path("build-rel/refuse");
  int64_t bombGB = argc > 2 ? std::atoll(argv[2]) : 20;
  int64_t lineGB = argc > 3 ? std::atoll(argv[3]) : 2;
  std::error_code ec;
  fs::create_directories(dir, ec);
  fs::path line = dir / "single-line.mbox", bomb = dir / "bomb.zip";
  std::printf("making a %lld GB single-line mbox and a %lld GB zip bomb in %s\n", static_cast<long long>(lineGB),
              static_cast<long long>(bombGB), dir.c_str());
  std::fflush(stdout);
  if (!makeLine(line, lineGB << 30) || !makeBomb(bomb, bombGB << 30)) {
    std::printf("could not write the inputs\n");
    return 1;
  }
  refuse("single-line mbox", line);
  refuse("zip bomb", bomb);
  return 0;
}
