// Reading a Takeout: a generated mailbox of about 1 GB as a .tgz, a .zip and a loose .mbox, each
// read whole through Sources and Read. Prints MB/s of mbox text and messages/s per form.
// Usage: takeout_bench [megabytes=1024] [folder]   (the generated files are kept for the next run)
#include <archive.h>
#include <archive_entry.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "archive/export/mbox.h"
#include "base/crypto.h"
#include "base/file.h"
#include "base/writer.h"
#include "takeout/takeout.h"

using namespace ambervale;
namespace fs = std::filesystem;

namespace {

// Text that compresses about as well as mail does: words from a small vocabulary, and now and
// then a base64 attachment of random bytes.
std::string body(std::mt19937_64& rng) {
  // None of the words holds a digit or punctuation, so the one line here that begins with "From "
  // is the sentence added after the loop.
  static const std::vector<std::string> words = {
      "the", "archive", "message", "meeting", "tomorrow", "please", "attached", "report", "thanks",
      "regards", "schedule", "project", "update", "budget", "review", "from", "with", "about", "team",
      "question", "invoice", "travel", "draft", "final", "version", "Monday", "Friday", "call"};
  std::string out;
  // Gives 200 to 1,699 words per message.
  size_t words_n = 200 + rng() % 1500;
  for (size_t i = 0; i < words_n; ++i) {
    out += words[rng() % words.size()];
    // A line ends after every twelfth word: i = 11, 23, 35 and so on.
    out += (i % 12 == 11) ? "\r\n" : " ";
  }
  // The leading line break puts "From " at the start of a line, the one place where mbox quoting
  // matters.
  out += "\r\nFrom the desk of someone\r\n";  // quoted by the writer, unquoted by the reader
  if (rng() % 5 == 0) {
    // About one message in five gets 3,000 to 32,999 random bytes. Random bytes hardly compress,
    // so these parts keep the archives from shrinking to what the small vocabulary alone would
    // allow.
    std::string bytes(3000 + rng() % 30000, '\0');
    for (auto& c : bytes) c = static_cast<char>(rng());
    // The boundary b must match the Content-Type header that makeMbox writes; makeMbox also opens
    // the first part, which this text ends.
    out += "\r\n--b\r\nContent-Transfer-Encoding: base64\r\n\r\n" + Base64Std(bytes, 76) + "\r\n--b--\r\n";
  }
  return out;
}

// Writes messages in the mbox form until the file holds at least bytes; the number written.
int64_t makeMbox(const fs::path& p, int64_t bytes) {
  // The stream only supplies a descriptor: the text goes through FdWriter and BufferedWriter, and
  // nothing is written with stdio.
  FILE* f = std::fopen(p.c_str(), "wb");
  if (!f) return -1;
  FdWriter fw(fileno(f));
  BufferedWriter w(fw);
  // The fixed seed makes the same size give the same mailbox on every run, so figures can be
  // compared.
  std::mt19937_64 rng(42);
  std::map<std::string, std::string> names = {{"Label_1", "Work"}, {"Label_2", "Trips, 2024"}};
  int64_t n = 0, written = 0;
  // The size is checked between messages, so the file ends with a whole message and may pass the
  // target by part of one.
  while (written < bytes) {
    std::string raw = fmt::format(
        "Message-ID: <{}@example.com>\r\nFrom: Someone <a@example.com>\r\nTo: b@example.com\r\n"
        "Subject: Message number {}\r\nDate: Tue, 5 Mar 2024 09:00:00 +0000\r\n"
        "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\n{}",
        n, n, body(rng));
    StringWriter one;
    // Message ids count up from a fixed base, while n / 3 puts three messages in a thread: n = 3,
    // 4 and 5 all get the base plus 1 as their thread id.
    archive::writeMboxMessage(one, raw, fmt::format("{:x}", 0x18c2f0a1b2c3d4e5ULL + n),
                              fmt::format("{:x}", 0x18c2f0a1b2c3d4e5ULL + n / 3),
                              archive::takeoutLabels({"INBOX", n % 2 ? "UNREAD" : "STARRED", "Label_1"}, names),
                              Time{std::chrono::seconds(1709629200 + n)});
    (void)w.write(one.out);
    // Counts the mbox form, with its separator line and quoting, not the raw message, since the
    // target is a file size.
    written += static_cast<int64_t>(one.out.size());
    ++n;
  }
  // The flush has to come before fclose, which closes the descriptor under the writer. The count
  // is returned only if the flush succeeds.
  auto r = w.flush();
  std::fclose(f);
  return r ? n : -1;
}

// Packs the mbox as the single entry of a zip or a gzipped tar, copying it in pieces of 1 MiB so
// that its size does not matter to memory. Returns false when a libarchive step reports failure.
bool archiveOf(const fs::path& mbox, const fs::path& out, bool zip) {
  struct archive* a = archive_write_new();
  if (zip) {
    archive_write_set_format_zip(a);
  } else {
    // A tar has no compression of its own, so gzip is added as a filter around it; a zip
    // compresses inside the format.
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
  }
  if (archive_write_open_filename(a, out.c_str()) != ARCHIVE_OK) return false;
  struct archive_entry* e = archive_entry_new();
  archive_entry_set_pathname(e, "Takeout/Mail/All mail Including Spam and Trash.mbox");
  // The size must be known before the header is written, because a tar header stands ahead of its
  // data.
  archive_entry_set_size(e, static_cast<la_int64_t>(fs::file_size(mbox)));
  archive_entry_set_filetype(e, AE_IFREG);
  archive_entry_set_perm(e, 0644);
  if (archive_write_header(a, e) != ARCHIVE_OK) return false;
  std::ifstream in(mbox, std::ios::binary);
  std::vector<char> buf(1 << 20);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    // The last read usually comes up short and sets the stream's fail state, yet gcount still
    // tells how many bytes arrived. They are written before the loop condition ends the copy.
    if (in.gcount() > 0 && archive_write_data(a, buf.data(), static_cast<size_t>(in.gcount())) < 0) return false;
  }
  archive_entry_free(e);
  // Closing writes what ends the archive, such as the zip's central directory, so its result
  // decides whether the file counts as made.
  bool ok = archive_write_close(a) == ARCHIVE_OK;
  archive_write_free(a);
  return ok;
}

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  int64_t mb = argc > 1 ? std::atoll(argv[1]) : 1024;
  // The default folder carries the size in its name, so runs of different sizes keep separate
  // files.
  fs::path dir = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / fmt::format("takeout-bench-{}", mb);
  fs::create_directories(dir);
  fs::path mbox = dir / "All mail.mbox", tgz = dir / "takeout.tgz", zip = dir / "takeout.zip";
  // The zip is the last of the three files to be made, so its presence is what lets a later run
  // skip the generation.
  if (!fs::exists(zip)) {
    fmt::print("generating {} MB of mail in {} ...\n", mb, dir.string());
    auto t0 = std::chrono::steady_clock::now();
    int64_t n = makeMbox(mbox, mb << 20);
    // The order matters: both archives are packed from the mbox, and the short circuit stops at
    // the first step that fails.
    if (n < 0 || !archiveOf(mbox, tgz, false) || !archiveOf(mbox, zip, true)) {
      fmt::print(stderr, "could not generate the archives\n");
      return 1;
    }
    fmt::print("  {} messages in {:.1f} s; tgz {} MB, zip {} MB\n", n, seconds(std::chrono::steady_clock::now() - t0),
               fs::file_size(tgz) >> 20, fs::file_size(zip) >> 20);
  }
  for (const auto& p : {tgz, zip, mbox}) {
    auto sources = takeout::Sources({p});
    if (!sources) {
      fmt::print(stderr, "{}\n", sources.error().text());
      return 1;
    }
    int64_t messages = 0, bytes = 0;
    // The clock starts after Sources has returned, so the time covers only the reading.
    auto t0 = std::chrono::steady_clock::now();
    for (const auto& s : *sources) {
      auto r = s.Read([&](const takeout::Message& m, int64_t read) -> Result<void> {
        ++messages;
        // Assigned, not added: the callback's second argument is used as a running total, and each
        // generated file holds a single mbox.
        bytes = read;
        return {};
      });
      if (!r) {
        fmt::print(stderr, "{}: {}\n", s.Name, r.error().text());
        return 1;
      }
    }
    double t = seconds(std::chrono::steady_clock::now() - t0);
    fmt::print("Read {:<12} {:>8} messages  {:>6} MB of mbox text  {:6.2f} s  {:7.1f} MB/s  {:8.0f} messages/s\n",
               p.filename().string(), messages, bytes >> 20, t, static_cast<double>(bytes) / (1 << 20) / t,
               static_cast<double>(messages) / t);
  }
  return 0;
}
