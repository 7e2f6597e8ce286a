// Reads the mail of a Google Takeout: finds the mailboxes in what the user picked (Takeout's .zip
// and .tgz/.tar.gz files, loose .mbox files, folders of them) and reads each one message by
// message. Nothing is extracted to disk and nothing is stored: the engine's import does that.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"

namespace ambervale::takeout {

namespace fs = std::filesystem;

// A readable byte stream that must be closed; closing twice is harmless.
class Stream {
 public:
  virtual ~Stream() = default;
  // Up to n bytes into buf; 0 at the end of the data.
  virtual Result<size_t> read(char* buf, size_t n) = 0;
  // Releases the stream; its error, if closing failed.
  virtual Result<void> close() = 0;
};

// One message of a mailbox.
struct Message {
  std::string ID;      // Gmail's id in lower-case hex, from the From line; "" when it holds none
  std::string Thread;  // from a leading X-GM-THRID line, lower-case hex; "" when there is none
  std::vector<std::string> Labels;  // display names of the leading X-Gmail-Labels line, in order
  Time Date = kZeroTime;            // the From line's date; the zero time when unreadable
  std::string Raw;  // the message less those two lines, From lines unescaped, CR LF line ends,
                    // ending with exactly one CR LF
};

// What one Read handed over, and how many messages it left out for being over the size cap.
struct ReadStats {
  int64_t messages = 0;
  int64_t skipped = 0;
};

// Called once per message in file order with the bytes of mbox text read so far (which runs ahead
// of the message by what the read buffer holds). An error stops the reading and is returned.
using MessageFn = std::function<Result<void>(const Message& m, int64_t bytesRead)>;

// One mailbox found in the input.
struct Source {
  // The path of a loose .mbox file, or "<archive file name>: <entry name>".
  std::string Name;
  // Bytes of mbox text: the file's size, or the entry's uncompressed size as the archive records it.
  int64_t Size = 0;
  // Opens the mailbox's text afresh.
  std::function<Result<std::unique_ptr<Stream>>()> open;

  // Opens the mailbox, hands each message to fn and closes it again on every way out. Fails with
  // the opening error, a reading error (after the messages already handed over) or fn's error.
  Result<ReadStats> Read(const MessageFn& fn) const;
  // The same, ending with ctx's error at the next read of the mailbox once ctx has ended.
  Result<ReadStats> Read(const Context& ctx, const MessageFn& fn) const;
};

// The mailboxes in paths, in the order given; folders are walked in lexical order. Fails with the
// first path that cannot be looked up or walked, a mailbox or archive that is not a regular file
// once links are followed ("%s is not a regular file"), an archive that cannot be opened ("<file name>:
// <why>"), or, when nothing at all was found, "no mail in that: choose a Takeout's .zip or .tgz
// files, the folder they are in, or an .mbox".
Result<std::vector<Source>> Sources(const std::vector<fs::path>& paths);

// Takeout's display names of Gmail's system labels, each with its label id (15 rows: both
// "Drafts" and "Draft" are DRAFT).
extern const std::vector<std::pair<std::string_view, std::string_view>> SystemLabels;

}  // namespace ambervale::takeout
