// The fake Gmail mailbox: messages with their raw bytes, thread ids, labels and history ids, a
// history of changes, labels and settings, served under /gmail/v1/users/me and the upload base.
// Every method may be called from any thread (the server answers on many).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "testing/fakegoogle/api.h"

namespace ambervale::fakegoogle {

struct MailMessage {
  std::string id;
  std::string threadId;
  std::string raw;
  std::vector<std::string> labels;
  int64_t internalDate = 0;  // milliseconds since 1970
  uint64_t historyId = 0;
  std::string snippet;
  std::string messageIdHeader;  // Message-ID, for threading replies
};

struct MailLabel {
  std::string id;
  std::string name;
  std::string type;  // "system" or "user"
};

class Mailbox {
 public:
  explicit Mailbox(std::string email = "me@example.com");

  std::string email() const;
  // Adds a message and records its arrival; returns its new id. An empty thread id threads the
  // message by its In-Reply-To/References, else starts a thread of its own. internalDate 0 takes
  // the Date header (or a fixed time when it has none).
  std::string add(std::string raw, std::vector<std::string> labelIds, std::string threadId = "",
                  int64_t internalDate = 0);
  // Adds every *.eml file of dir in name order; labels from an X-Gmail-Labels header (Takeout's
  // names: Inbox, Sent, Starred, Unread, Spam, Trash, Important, Category ..., or user labels made
  // on first use), INBOX when it has none; the header itself is left out of the stored message,
  // as Gmail's copy has none. Returns the count added.
  Result<int> seedFolder(const std::filesystem::path& dir);
  // Deletes a message for good (a messagesDeleted change). False when it is not there.
  bool remove(const std::string& id);
  // Changes labels (labelsAdded/labelsRemoved changes). False when the message is not there.
  bool modify(const std::string& id, const std::vector<std::string>& add,
              const std::vector<std::string>& remove);
  // A user label by name (made when missing); returns its id.
  std::string labelId(const std::string& name);
  // The raw JSON body served for a settings name ("filters", "send-as", ...).
  void setSetting(const std::string& name, std::string json);
  // History requests starting before id answer 404 from now on.
  void forgetHistoryBefore(uint64_t id);

  uint64_t historyId() const;
  std::optional<MailMessage> message(const std::string& id) const;
  std::vector<std::string> ids() const;  // in list order (newest first)
  size_t size() const;

  // Answers a request below /gmail/v1/users/me.
  ApiReply serve(const ApiRequest& r);
  // Answers a request below /upload/gmail/v1/users/me (sending).
  ApiReply serveUpload(const ApiRequest& r);

 private:
  struct Change {
    uint64_t id = 0;
    std::string kind;  // messagesAdded, messagesDeleted, labelsAdded, labelsRemoved
    MailMessage message;  // without raw
    std::vector<std::string> labelIds;  // the labels changed, for label changes
  };

  std::string addLocked(std::string raw, std::vector<std::string> labels, std::string threadId,
                        int64_t internalDate);
  bool modifyLocked(const std::string& id, const std::vector<std::string>& add,
                    const std::vector<std::string>& remove);
  std::string labelIdLocked(const std::string& name);
  void record(const std::string& kind, const MailMessage& m, std::vector<std::string> labels);
  std::vector<const MailMessage*> listLocked(const ApiRequest& r, std::string& err) const;
  // names: label id -> lower-cased name, made once per listing.
  bool matches(const MailMessage& m, const std::string& q,
               const std::map<std::string, std::string>& names) const;
  bool knownLabel(const std::string& id) const;

  ApiReply profile();
  ApiReply list(const ApiRequest& r);
  ApiReply get(const std::string& id, const ApiRequest& r);
  ApiReply labels();
  ApiReply history(const ApiRequest& r);
  ApiReply batchModify(const ApiRequest& r);
  ApiReply modifyOne(const std::string& id, const ApiRequest& r);
  ApiReply modifyAnswer(const ApiRequest& r, const std::string& one);
  ApiReply trash(const std::string& id, bool untrash);
  ApiReply setting(const std::string& path);

  mutable std::mutex mu_;
  std::string email_;                              // guarded by mu_
  std::map<std::string, MailMessage> messages_;    // guarded by mu_
  std::vector<MailLabel> labels_;                  // guarded by mu_
  std::vector<Change> changes_;                    // guarded by mu_
  std::map<std::string, std::string> settings_;    // guarded by mu_
  std::map<std::string, std::string> threadOf_;    // Message-ID -> thread id; guarded by mu_
  uint64_t historyId_ = 1000;                      // guarded by mu_
  uint64_t historyFloor_ = 0;                      // guarded by mu_
  uint64_t nextId_ = 0x18d0000000000000ULL;        // guarded by mu_
  int userLabels_ = 0;                             // guarded by mu_
  int64_t seedTime_ = 1767225600000;               // guarded by mu_
  // Listings by their parameters, while historyId_ and the labels stay as they were: a mailbox
  // of a million messages is read page by page without a scan and sort for every page.
  struct Listed {
    uint64_t history = 0;
    size_t labels = 0;
    std::vector<const MailMessage*> found;
  };
  mutable std::map<std::string, Listed> listed_;  // guarded by mu_
};

// Helpers shared with the seeding code.
// The value of the first header named name (case-insensitive), unfolded; "" when absent.
std::string HeaderValue(std::string_view raw, std::string_view name);
// An RFC 5322 date in milliseconds since 1970; nullopt when it does not parse.
std::optional<int64_t> ParseMailDate(std::string_view date);
// The system label id for a Takeout label name ("Inbox" -> "INBOX"); "" for a user label.
std::string SystemLabelFor(std::string_view takeoutName);

}  // namespace ambervale::fakegoogle
