// The mail face of an account's store: the message files under mail/ and their rows, the labels,
// the message as the application shows it, its attachments, and the mbox exports.
//
// A message's file is written and made durable before its row; the row is what makes it known.
// Every method follows the store's lock rule (store.h); the exports read their rows under the lock
// and the message files without it, so the sync goes on meanwhile, and rows added after the
// selection are not in that export.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.h"
#include "archive/export/mbox.h"
#include "archive/mime/mime.h"
#include "archive/search/search_store.h"

namespace ambervale::archive {

namespace fs = std::filesystem;

// A message file that is not as it was saved: a link or a folder in its place, a size other than
// the one recorded when it was saved, or other bytes than those whose digest was recorded then.
// The payload of ReadSaved's error.
struct Changed {
  std::string Path;  // relative to the account folder
  std::string How;   // "0 bytes, 345 when saved", "a link in its place", kOtherBytes, ...
};
inline constexpr std::string_view kOtherBytes = "other bytes than when saved";

// One message's place in the archive, as snapshots keep it.
struct Entry {
  std::string ID;
  std::string Thread;
  int64_t Date = 0;    // internal date, ms since 1970
  std::string Labels;  // ids separated by single blanks, no outer blanks
  bool Deleted = false;
  std::string Path;  // relative to the account folder; never in JSON
  int64_t Size = -1;  // the file's size when it was saved, -1 when not known; never in JSON
  std::optional<uint64_t> Digest;  // FileDigest of its bytes when saved, when known; never in JSON
};

// One label as the engine hands it over.
struct LabelName {
  std::string ID;
  std::string Name;
  std::string Type;
};

// One label with its counts over the messages that are not deleted.
struct LabelCount {
  std::string ID;
  std::string Name;
  std::string Type;
  int64_t Total = 0;
  int64_t Unread = 0;
};

// What SaveMessage stores beside the raw bytes.
struct MessageMeta {
  std::string ID;  // [0-9A-Za-z]+
  std::string Thread;
  std::vector<std::string> Labels;
  int64_t Date = 0;  // internal date, ms since 1970
  std::string Snippet;
  std::string Source;  // "gmail" when empty, or "takeout"
  bool Deleted = false;
};

// One message as the application shows it: the row's fields, then the parsed ones.
struct View {
  Row row;
  std::string Cc;
  std::string ReplyTo;
  std::string MessageID;
  std::string References;
  std::string HTML;  // cid: references made data: URLs
  std::string Text;
  std::vector<Attachment> AttachmentList;
  bool AttachmentListNull = false;  // the file did not parse: the list is written as null
  // When AttachmentList holds a page of the list: the whole list's length ("attachmentCount").
  std::optional<int64_t> AttachmentCount;
  bool Remote = false;
  std::string Path;  // full path of the .eml file
  // What the message request left out of a mail of megabytes ("cut"): for each header text that
  // holds only its start, the whole one's length in bytes; for a cut address list, how many
  // addresses the whole one holds; for the text, the whole one's length and the bytes this one
  // holds of it, from TextFrom to TextEnd. Absent when the view is whole.
  struct Cuts {
    std::optional<int64_t> Subject, From, To, Cc, ReplyTo, MessageID, References;
    std::optional<int64_t> ToCount, CcCount;
    std::optional<int64_t> TextSize, TextFrom, TextEnd;
  };
  std::optional<Cuts> Cut;
};

class MailStore {
 public:
  virtual ~MailStore() = default;

  // Messages and labels ---------------------------------------------------------------------

  // Writes raw to mail/YYYY/MM/<id>.eml (UTC month of the date), then records and indexes it.
  // Refuses an id that is not [0-9A-Za-z]+. The file stays when the row cannot be written.
  // Returns once the file and its row are durable. Concurrent calls are committed in groups: one
  // caller syncs every file of the group; one then renames them into place and syncs their
  // folders while the next group's files sync; one then writes the rows of the synced and named
  // files, in slices of their own transactions, the store's lock let go between them (never held
  // while files sync). A failed sync fails every call of its group, and none of them leaves a row
  // or a file (but where a folder's sync failed after a message's file replaced its earlier one:
  // the earlier bytes are gone then, and the row left as it was calls the new ones changed).
  virtual Result<void> SaveMessage(std::string_view raw, const MessageMeta& meta) = 0;
  // One message handed to SaveMessages; raw and meta stay the caller's until the call returns.
  struct Outgoing {
    std::string_view Raw;
    const MessageMeta& Meta;
  };
  // SaveMessage for many messages of one caller (an import reading a mailbox): they join the
  // groups together, and the call returns once every one of them is durable or failed. The result
  // of each, in order.
  virtual std::vector<Result<void>> SaveMessages(const std::vector<Outgoing>& msgs) = 0;
  // How SaveMessage makes a group of written temporaries durable: writeback started for all of
  // them, then one sync of their file system. Tests replace it to see or fail the syncs.
  using FileSync = std::function<Result<void>(const std::vector<int>& fds)>;
  virtual void SetFileSync(FileSync sync) = 0;
  // Hears, one line each, of what the store did on its own that a person should know of: an odd
  // entry in a message file's place set aside. Called from the thread that did it, no lock held.
  using Notes = std::function<void(const std::string& line)>;
  virtual void SetNotes(Notes notes) = 0;
  // Every stored id: true when not deleted, false when flagged deleted.
  virtual Result<std::map<std::string, bool>> Known() = 0;
  // Whether the row exists and its file is on disk.
  virtual Result<bool> Has(std::string_view id) = 0;
  // Sets a stored message's thread and labels (deleted flag untouched); a missing row is no error.
  virtual Result<void> SetThread(std::string_view id, std::string_view thread,
                                 const std::vector<std::string>& labels) = 0;
  // Replaces the label set and clears the deleted flag; false when there is no such row.
  virtual Result<bool> SetLabels(std::string_view id, const std::vector<std::string>& labels) = 0;
  // Flags each id deleted in order; stops at the first error (earlier ids stay flagged).
  virtual Result<void> MarkDeleted(const std::vector<std::string>& ids) = 0;
  // Replaces the label table in one transaction.
  virtual Result<void> SetLabelNames(const std::vector<LabelName>& labels) = 0;
  // Label id → name.
  virtual Result<std::map<std::string, std::string>> LabelNames() = 0;
  // Ids of all rows (deleted or not) whose label set holds the label.
  virtual Result<std::set<std::string>> WithLabel(std::string_view label) = 0;
  // Adds and removes labels of each message, keeping the old order; unreadable rows are skipped.
  virtual Result<void> AdjustLabels(const std::vector<std::string>& ids, const std::vector<std::string>& add,
                                    const std::vector<std::string>& remove) = 0;
  // Every label with its counts, sorted by lower-cased name (then id); mail in Trash or Spam
  // counts only under TRASH and SPAM.
  virtual Result<std::vector<LabelCount>> LabelCounts() = 0;

  // The files' check ---------------------------------------------------------------------------

  // What one slice of CheckFiles found.
  struct FileCheck {
    int64_t Next = 0;               // the rowid the next slice starts at
    bool Done = false;              // no row after this slice
    int64_t Read = 0;               // files read
    int64_t Recorded = 0;           // digests recorded for rows that had none
    std::vector<Changed> Changes;   // files not as they were saved (still so when read again)
  };
  // Reads the message files of up to n rows from rowid from on, in rowid order, each checked
  // against the size and digest recorded at its save; a row saved before digests were kept gains
  // the digest of its file's bytes, when their size is the one recorded. The rows are read on a
  // connection of their own and the files without the store's lock; the digests are written in a
  // short transaction after any request waiting for the lock. A file that is missing or no regular
  // file is no change. The files read leave the page cache again.
  virtual Result<FileCheck> CheckFiles(int64_t from, int n) = 0;
  // Moves the message file of each id that is still not as it was saved (ReadSaved) to a free name
  // beside it, <name>.set-aside-<UTC time>[-n], so that the message can be had again in its place,
  // and says so to the notes; never a file that a save is putting in place. The ids whose files
  // were set aside.
  virtual Result<std::vector<std::string>> SetAsideChanged(const std::vector<std::string>& ids) = 0;

  // Message view --------------------------------------------------------------------------------

  // The message as the application shows it; "no message %s" when there is no row. With parse
  // given, the parse the view was made from is moved there (the header as written, the
  // attachments with their bytes; left empty when the file does not parse), so that an answer
  // reads the message once.
  virtual Result<View> Message(std::string_view id, Parsed* parse = nullptr) = 0;
  // The same with only the attachments of window in its list, their whole number in
  // AttachmentCount (unless the file does not parse), the others never built; without bodies, the
  // HTML and the text left empty (what the list's page needs of the message is read all the same).
  virtual Result<View> MessagePage(std::string_view id, const AttachmentWindow& window, bool bodies) = 0;
  // Writes attachment n of the message to its AttachmentPath and returns that path.
  virtual Result<fs::path> AttachmentFile(std::string_view id, int n, const fs::path& folder) = 0;
  // The stored message of that id, parsed; "no message %s" when there is no row.
  virtual Result<Parsed> ParseMessage(std::string_view id) = 0;

  // Exports ---------------------------------------------------------------------------------------

  // Every message row, ordered by internal date then id, label sets without their outer blanks.
  virtual Result<std::vector<Entry>> Entries() = 0;
  // Writes every message, deleted ones included, in the mbox form through a buffer of at least
  // 1 MiB and flushes it. The number written; the first unreadable file (named in the error) or
  // write error. With unread given, a file that cannot be read is left out and its error added
  // there instead; with changed given, a file changed since it was saved (ReadSaved) is left out
  // and named there instead of in unread.
  virtual Result<int64_t> WriteAllMbox(Writer& w, std::vector<std::string>* unread = nullptr,
                                       std::vector<Changed>* changed = nullptr) = 0;
  // Writes the mail of one label (the label whose id, else name, else name without regard to
  // case equals label; "" for all mail), deleted messages left out, to
  // folder/"<account folder name> - <SafeName(name)>.mbox" through a ".partial-" file renamed when
  // complete. "no label \"<label>\"" when none matches; a failed export leaves no file of its own behind.
  // A message file changed since it was saved (ReadSaved) is left out and named in the answer's
  // changed, one that cannot be read in its unread.
  virtual Result<MboxFile> ExportMbox(std::string_view label, const fs::path& folder) = 0;
};

// Whether id may be a message id: [0-9A-Za-z]+. The one rule of the store, the rebuild and the
// snapshot trees, since an id names files in all of them.
bool ValidMessageID(std::string_view id);
// Where a message's file lies below the account's folder: mail/YYYY/MM/<id>.eml by the UTC month
// of its internal date (in milliseconds).
std::string MessageFilePath(std::string_view id, int64_t dateMs);

// Where attachment a of message id is written in folder: <id>/<SafeName(name)>, or
// <id>/<index>/<SafeName(name)> when an earlier attachment of the message has that file name.
fs::path AttachmentPath(const Parsed& p, const Attachment& a, std::string_view id, const fs::path& folder);
// The AttachmentPath of every attachment of p, in list order, found in one pass.
std::vector<fs::path> AttachmentPaths(const Parsed& p, std::string_view id, const fs::path& folder);
// Writes every attachment of p to its AttachmentPaths place (with the folders it needs): the
// paths in list order, or the first failure ("<path>: <error>"; the files before it stay).
Result<std::vector<fs::path>> WriteAttachments(const Parsed& p, std::string_view id, const fs::path& folder);

// The digest the index keeps of a message file's bytes (XXH3, 64 bits): what tells bytes changed
// in place (a disk fault, a stray program) from those saved.
uint64_t FileDigest(std::string_view bytes);
// The message file rel of the account folder dir as it was saved: opened without following a link
// in its place and without blocking, a regular file of exactly size bytes (any size when size is
// negative) whose bytes have the digest given (any when none). A link or a folder in its place,
// another size or other bytes fail with a Changed payload: "<path> has changed since it was saved
// (<how>)"; another entry that is no regular file "<path> is not a regular file"; other failures
// keep errno as payload (ENOENT for a missing file).
Result<std::string> ReadSaved(const fs::path& dir, std::string_view rel, int64_t size,
                              std::optional<uint64_t> digest = std::nullopt);
// The same into out, whose memory is reused.
Result<void> ReadSavedInto(const fs::path& dir, std::string_view rel, int64_t size, std::string& out,
                           std::optional<uint64_t> digest = std::nullopt);
// The same checks but the digest's, without reading the bytes.
Result<void> CheckSaved(const fs::path& dir, std::string_view rel, int64_t size);
// Where each message of the account folder dir keeps its file and the size and digest it was
// saved with (Entry's ID, Path, Size and Digest), read from its index on a read-only connection:
// for readers of an archive they did not open (the exports of past states). Fails when the index
// cannot be read.
Result<std::unordered_map<std::string, Entry>> SavedFiles(const fs::path& dir);
// Whether the error is of a message file that has changed since it was saved.
inline bool IsChanged(const Error& e) { return e.as<Changed>() != nullptr; }

// The label set: " " + ids joined by " " + " ", or " " for none.
std::string LabelSet(const std::vector<std::string>& ids);
// The ids of a label set (split at blanks).
std::vector<std::string> SplitLabels(std::string_view set);
// ids without those of remove, then the ids of add not there yet, in order; as AdjustLabels
// changes a message's labels.
std::vector<std::string> AdjustedLabels(const std::vector<std::string>& ids, const std::vector<std::string>& add,
                                        const std::vector<std::string>& remove);
// The LIKE pattern that tests a label set for one id: "% " + id + " %". The test is SQLite's LIKE
// (ASCII case folded, % and _ inside an id act as wildcards); SQL uses `labels LIKE ?`.
std::string LabelPattern(std::string_view id);
// The same test done outside SQL, matching LIKE's semantics.
bool HasLabel(std::string_view set, std::string_view id);

void to_json(nlohmann::json& j, const Entry& e);
void to_json(nlohmann::ordered_json& j, const Entry& e);
void from_json(const nlohmann::json& j, Entry& e);
void to_json(nlohmann::json& j, const LabelCount& c);
void to_json(nlohmann::ordered_json& j, const LabelCount& c);
void to_json(nlohmann::json& j, const View& v);
void to_json(nlohmann::ordered_json& j, const View& v);

}  // namespace ambervale::archive
