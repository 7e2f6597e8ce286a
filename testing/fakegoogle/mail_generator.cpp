/*
 * Fills a folder with numbered mail files, building each message as one string in memory before
 * writing it. For each message it picks the correspondent, subject, possible parent, date and
 * labels, then the body's size and shape; small helpers encode headers, format dates and make text
 * and attachment bytes. All choices come from one random stream, so adding, removing or moving a
 * single draw changes everything generated after it for a given seed. Messages already made are
 * remembered so that later ones can reply to them.
 */
#include "testing/fakegoogle/mail_generator.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <vector>

#include <fmt/format.h>

#include "base/crypto.h"
#include "base/file.h"
#include "base/text.h"

namespace ambervale::fakegoogle {

namespace {

namespace fs = std::filesystem;

struct Person {
  const char* name;  // UTF-8
  const char* address;
};

// ASCII names go into headers unquoted, so one with a comma would read as two addresses; "O'Brien,
// Seán" gets by because its á makes encodedWord encode the whole name. Entry 1 also serves as the
// Cc recipient.
const Person kPeople[] = {
    {"Alex Smith", "alex@example.org"},
    {"Jürgen Müller", "juergen@example.de"},
    {"Zoë Łukasiewicz", "zoe@example.pl"},
    {"山田太郎", "taro@example.jp"},
    {"Σοφία Παπαδοπούλου", "sofia@example.gr"},
    {"Amélie Dupont", "amelie@example.fr"},
    {"Priya Raman", "priya@example.in"},
    {"O'Brien, Seán", "sean@example.ie"},
    {"Newsletter", "news@shop.example.com"},
    {"GitHub", "noreply@github.example.com"},
};

const char* const kSubjects[] = {
    "Meeting notes", "Grüße aus München", "Re: the quarterly figures", "Your receipt #48213",
    "日本語の件名です", "Ελληνικά θέματα", "Party on Saturday 🎉", "Invoice for December",
    "Fwd: photos from the trip", "A very long subject line that goes on and on to test the folding "
    "of header lines beyond the usual width of seventy-eight characters",
    "Café & crème brûlée", "[list] weekly digest", "Reminder: dentist", "Build failed on main",
};

const char* const kWords[] = {
    "the", "archive", "keeps", "every", "message", "safe", "and", "sound", "while", "Gmail",
    "changes", "labels", "über", "naïve", "façade", "日本", "Ελλάδα", "with", "a", "little",
    "text", "in", "each", "line", "for", "searching", "later", "on",
};

// Takeout's label names as they appear in X-Gmail-Labels.
const char* const kUserLabels[] = {"Work", "Family", "Receipts/2026", "Reisen & Urlaub",
                                   "Projects/Ambervale"};

// Headers must be ASCII, so text with any byte from 0x80 up becomes one base64 encoded word. The
// loop reads unsigned char because a signed char would be below 0x80 for every byte.
std::string encodedWord(std::string_view text) {
  bool ascii = true;
  for (unsigned char c : text) ascii = ascii && c < 0x80;
  if (ascii) return std::string(text);
  return "=?UTF-8?B?" + Base64Std(text) + "?=";
}

// Prints the sender's local time with its offset. 1546300800 at -300 minutes becomes 1546282800,
// which is day 17896 and 68400 seconds: "Mon, 31 Dec 2018 19:00:00 -0500". The shifted time must
// not be negative, since / and % round toward zero.
std::string mailDate(int64_t secs, int offsetMinutes) {
  // Starts with Thursday because day 0, 1 January 1970, was one: 17896 % 7 is 4, Monday.
  static const char* const kDays[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  int64_t local = secs + offsetMinutes * 60;
  int64_t days = local / 86400;
  int64_t rem = local % 86400;
  int64_t y;
  unsigned m, d;
  CivilFromDays(days, y, m, d);
  // The sign is printed separately, so hours and minutes come from the absolute value: -300 gives
  // 05 and 00, 330 gives 05 and 30.
  int off = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
  return fmt::format("{}, {} {} {} {:02}:{:02}:{:02} {}{:02}{:02}", kDays[days % 7], d, kMonths[m - 1],
                     y, rem / 3600, rem / 60 % 60, rem % 60, offsetMinutes < 0 ? '-' : '+',
                     off / 60, off % 60);
}

// Adds whole words until at least the wanted number of bytes is reached, so the result runs
// slightly over. Widths count UTF-8 bytes; a line ends after the word that takes it past 66, which
// keeps lines below 80 bytes with these words.
std::string paragraph(std::mt19937_64& rng, size_t bytes) {
  std::string out;
  size_t col = 0;
  while (out.size() < bytes) {
    const char* w = kWords[rng() % std::size(kWords)];
    out += w;
    col += std::string_view(w).size();
    if (col > 66) {
      out += "\r\n";
      col = 0;
    } else {
      out += ' ';
      ++col;
    }
  }
  return out + "\r\n";
}

std::string randomBytes(std::mt19937_64& rng, size_t n) {
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(rng() & 0xff);
  return out;
}

struct Made {
  std::string messageId;
  std::string subject;
};

}  // namespace

Result<int> GenerateMailFolder(const std::filesystem::path& dir, const GenerateOptions& o) {
  if (auto ok = MakeDirs(dir, 0755); !ok) return std::unexpected(ok.error());
  // The standard fixes this engine's output, and the draws reduce it with %. Distribution classes
  // such as std::uniform_int_distribution may differ between libraries and would break the promise
  // of equal folders for equal seeds.
  std::mt19937_64 rng(o.seed);
  // Each call uses one draw: chance(10) holds for 0 to 9 out of 0 to 99.
  auto chance = [&](int percent) { return static_cast<int>(rng() % 100) < percent; };
  std::vector<Made> made;
  const int64_t start = 1546300800;  // 2019-01-01
  // 2920 days, so the latest date is 29 December 2026 in UTC.
  const int64_t span = 8LL * 365 * 86400;
  static const int kOffsets[] = {0, 60, 120, -300, -480, 330, 540};
  for (int i = 1; i <= o.count; ++i) {
    bool sent = chance(10);
    const Person& other = kPeople[rng() % std::size(kPeople)];
    std::string fromLine = sent ? fmt::format("Me <{}>", o.owner)
                                : fmt::format("{} <{}>", encodedWord(other.name), other.address);
    std::string toLine = sent ? fmt::format("{} <{}>", encodedWord(other.name), other.address)
                              : fmt::format("<{}>", o.owner);
    std::string subject = kSubjects[rng() % std::size(kSubjects)];
    std::string inReplyTo;
    // The first message has no possible parent; the empty check also keeps the modulo below from
    // dividing by zero.
    if (!made.empty() && chance(15)) {
      const Made& parent = made[rng() % made.size()];
      inReplyTo = parent.messageId;
      // A reply to a reply keeps its subject, so "Re: " does not pile up along a thread.
      subject = parent.subject.starts_with("Re: ") ? parent.subject : "Re: " + parent.subject;
    }
    std::string messageId = fmt::format("<gen-{}.{}@example.net>", i, o.seed);
    made.push_back({messageId, subject});
    int64_t when = start + static_cast<int64_t>(rng() % span);

    std::vector<std::string> labels;
    if (sent) {
      labels.push_back("Sent");
    } else if (chance(6)) {
      labels.push_back(chance(50) ? "Spam" : "Trash");
    } else {
      if (chance(75)) labels.push_back("Inbox");
      if (chance(30)) labels.push_back("Unread");
      if (chance(15)) labels.push_back("Important");
      static const char* const kCategories[] = {"Category Social", "Category Promotions",
                                                "Category Updates"};
      if (chance(30)) labels.push_back(kCategories[rng() % 3]);
    }
    if (chance(10)) labels.push_back("Starred");
    if (chance(25)) labels.push_back(kUserLabels[rng() % std::size(kUserLabels)]);
    if (labels.empty()) labels.push_back("Opened");  // archived: no label at all
    std::string labelLine;
    // The comma separates labels, so a label in the tables above must not contain one.
    for (const auto& l : labels) labelLine += (labelLine.empty() ? "" : ",") + l;

    size_t textSize = 200 + rng() % 4000;
    if (chance(8)) textSize = 20000 + rng() % 80000;
    bool html = chance(15);
    int attachments = chance(20) ? 1 + static_cast<int>(rng() % 2) : 0;
    // With large off, && skips the draw, so the same seed yields different messages from here on,
    // not merely the same folder without its big files.
    bool large = o.large && chance(1);

    std::string m;
    m += "From: " + fromLine + "\r\n";
    m += "To: " + toLine + "\r\n";
    if (chance(10)) m += fmt::format("Cc: {} <{}>\r\n", encodedWord(kPeople[1].name), kPeople[1].address);
    m += "Subject: " + encodedWord(subject) + "\r\n";
    m += "Date: " + mailDate(when, kOffsets[rng() % std::size(kOffsets)]) + "\r\n";
    m += "Message-ID: " + messageId + "\r\n";
    if (!inReplyTo.empty()) m += "In-Reply-To: " + inReplyTo + "\r\nReferences: " + inReplyTo + "\r\n";
    m += "X-Gmail-Labels: " + labelLine + "\r\n";
    m += "MIME-Version: 1.0\r\n";
    std::string text = paragraph(rng, textSize);
    if (!html && attachments == 0 && !large) {
      m += "Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" + text;
    } else {
      // The leading "=" is why the boundary stands in quotes in the header. Neither the word list
      // nor base64 data contains an underscore, so no body line can look like this boundary.
      std::string b = fmt::format("=_part_{}_{}", i, rng() % 100000);
      m += "Content-Type: multipart/mixed; boundary=\"" + b + "\"\r\n\r\nThis is a multi-part message.\r\n";
      m += "--" + b + "\r\n";
      if (html) {
        std::string a = b + "_alt";
        m += "Content-Type: multipart/alternative; boundary=\"" + a + "\"\r\n\r\n";
        // Plain text comes before HTML because mail readers show the last alternative they
        // support.
        m += "--" + a + "\r\nContent-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" + text;
        m += "--" + a + "\r\nContent-Type: text/html; charset=UTF-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n";
        m += "<html><body><p>" + HTMLEscape(text) + "</p><img src=\"https://images.example.com/x.png\"></body></html>\r\n";
        m += "--" + a + "--\r\n";
      } else {
        m += "Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" + text;
      }
      static const char* const kNames[] = {"report.pdf", "Übersicht.pdf", "photo.jpg", "data.csv",
                                           "日程表.xlsx"};
      // Parallel to kNames: one index picks both, so the two arrays must keep the same length and
      // order.
      static const char* const kTypes[] = {"application/pdf", "application/pdf", "image/jpeg",
                                           "text/csv", "application/vnd.ms-excel"};
      // A large message gets one extra attachment after the ordinary ones. With two ordinary ones,
      // indexes 0 and 1 have 2000 to 61999 bytes and index 2 has 1000000 to 1999999.
      for (int a = 0; a < attachments + (large ? 1 : 0); ++a) {
        size_t k = rng() % std::size(kNames);
        size_t size = (large && a == attachments) ? 1000000 + rng() % 1000000 : 2000 + rng() % 60000;
        std::string name = kNames[k];
        bool ascii = encodedWord(name) == name;
        m += "--" + b + "\r\nContent-Type: " + kTypes[k] + "; name=\"" + encodedWord(name) + "\"\r\n";
        m += "Content-Transfer-Encoding: base64\r\n";
        // A quoted filename can hold only ASCII; other names use the extended filename*= form,
        // percent-encoded UTF-8.
        m += ascii ? "Content-Disposition: attachment; filename=\"" + name + "\"\r\n\r\n"
                   : "Content-Disposition: attachment; filename*=UTF-8''" + PathEscape(name) + "\r\n\r\n";
        // MIME limits base64 lines to 76 characters.
        m += Base64Std(randomBytes(rng, size), 76) + "\r\n";
      }
      m += "--" + b + "--\r\n";
    }
    // Scratch data for tests and the demo: no syncing, so large folders are made quickly.
    fs::path path = dir / fmt::format("{:05}.eml", i);
    // Files left from an earlier run are overwritten, but those numbered above count remain.
    // O_NOFOLLOW makes the open fail when the name is a symbolic link.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return std::unexpected(SystemError("writing " + path.string(), errno));
    // The result is kept until the descriptor is closed, so a failed write does not leak it. Files
    // finished before a failure stay in the folder.
    auto ok = WriteAll(fd, m);
    close(fd);
    if (!ok) return std::unexpected(ok.error());
  }
  return o.count;
}

}  // namespace ambervale::fakegoogle
