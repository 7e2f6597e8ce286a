// The mail requests: a page of search results, a whole message with a page of its attachments, an
// attachment's file, sending, a prepared answer, and actions on messages of any accounts.
#pragma once

#include <optional>
#include <vector>

#include <QMap>
#include <QString>
#include <QStringList>

#include "ambervale/api/json.h"
#include "ambervale/api/status.h"

namespace ambervale::api {

// One message in a list. Travels with its message id under the key "id".
struct MessageRow {
  QString account, messageID, thread;
  qint64 date = 0;  // ms since 1970, UTC
  QString from, sender, to, subject, snippet;
  QStringList labels;
  bool unread = false, starred = false;
  qint64 attachments = 0;
  bool deleted = false;

  bool operator==(const MessageRow&) const = default;
  // "account|messageID": rows of two accounts sharing an id stay apart; changed flags keep it.
  QString key() const { return account + QLatin1Char('|') + messageID; }
};

// A message a search was asked to find, where its order puts it: how many matches come before it.
struct SearchPlace {
  QString account, id;
  qint64 at = 0;
  bool operator==(const SearchPlace&) const = default;
};

struct SearchResults {
  std::vector<MessageRow> rows;
  qint64 total = 0;
  // Of the messages asked for in `find`, those among the matches (absent when the answer has none).
  std::optional<std::vector<SearchPlace>> places;
  static Decoded<SearchResults> fromJson(const Json& j);
};

// One message among several accounts.
struct MessageRef {
  QString account, id;
  bool operator==(const MessageRef&) const = default;
  Json toJson() const;
};

struct Search {
  QString email;
  QStringList emails;
  QString text, label, labelName;
  QStringList without;
  bool deleted = false, unread = false, starred = false, attachments = false;
  QString sort;
  bool ascending = false;
  qint64 offset = 0, limit = 0;
  // Messages whose places in this order the reply says (key "find"), so their pages can be fetched.
  std::vector<MessageRef> find;
  static constexpr std::string_view name = "search";
  using Reply = SearchResults;
  Json toJson() const;
};

struct MessageView {
  struct Attachment {
    qint64 index = 0;
    QString name, type;
    qint64 size = 0;
    bool inline_ = false;  // key "inline"
    bool operator==(const Attachment&) const = default;
    qint64 id() const { return index; }
  };
  QString id, thread;
  qint64 date = 0;
  QString from, to, cc, replyTo, subject;
  QStringList labels;
  bool unread = false, deleted = false;
  QString messageId, references, html, text;
  // A page of the list of attachments and inline parts, and the whole list's length (a worker
  // that sends it all leaves the count out).
  std::vector<Attachment> attachmentList;
  std::optional<qint64> attachmentCount;
  qint64 attachmentTotal() const { return attachmentCount.value_or(static_cast<qint64>(attachmentList.size())); }
  bool remote = false;
  QString path;
  // What the worker left out of a mail of megabytes: for each header text that holds only its
  // start, the whole one's length in bytes; how many addresses a cut To or Cc holds whole; the
  // whole text's length and the bytes of it this reply's text holds (textFrom to textEnd).
  struct Cut {
    std::optional<qint64> subject, from, to, cc, replyTo, messageId, references;
    std::optional<qint64> toCount, ccCount;
    std::optional<qint64> textSize, textFrom, textEnd;
    bool operator==(const Cut&) const = default;
  };
  std::optional<Cut> cut;
  static Decoded<MessageView> fromJson(const Json& j);
};

struct GetMessage {
  QString email, id;
  // The page of the attachment list the reply carries: from attachmentOffset on, at most
  // attachmentLimit entries; absent, the worker's first page.
  std::optional<qint64> attachmentOffset, attachmentLimit;
  // true: only that page is wanted (the message is shown already), and the reply's html and text
  // come empty.
  std::optional<bool> attachmentsOnly;
  // One header text wanted whole ("subject", "from", "to", "cc", …), or the text from that byte
  // on: the reply's html comes empty and its attachment list too.
  std::optional<QString> whole;
  std::optional<qint64> textFrom;
  static constexpr std::string_view name = "message";
  using Reply = MessageView;
  Json toJson() const;
};

struct GetAttachment {
  QString email, id;
  qint64 index = 0;
  struct Reply {
    QString path;
    static Decoded<Reply> fromJson(const Json& j);
  };
  static constexpr std::string_view name = "attachment";
  Json toJson() const;
};

struct SendMail {
  QString email, to, cc, bcc, subject, text;
  QStringList files;
  QString inReplyTo, references, thread;
  struct Reply {
    QString id;
    static Decoded<Reply> fromJson(const Json& j);
  };
  static constexpr std::string_view name = "send";
  Json toJson() const;
};

struct Answer {
  QString email, id, kind;  // kind: "reply", "replyAll" or "forward"
  struct Reply {
    QString to, cc, subject, text, inReplyTo, references, thread;
    std::optional<QStringList> files;
    std::optional<QMap<QString, QString>> names;  // file path to the name shown for it
    // The compose sheet's message from this answer, sent from email.
    SendMail toSendMail(const QString& email) const;
    static Decoded<Reply> fromJson(const Json& j);
  };
  static constexpr std::string_view name = "answer";
  Json toJson() const;
};

struct Act {
  std::vector<MessageRef> messages;
  QString do_;  // key "do": the action word
  QString label;
  static constexpr std::string_view name = "act";
  using Reply = Status;
  Json toJson() const;
};

void read(Reader& r, MessageRow& m);
void read(Reader& r, SearchResults& s);
void read(Reader& r, SearchPlace& p);
void read(Reader& r, MessageView::Attachment& a);
void read(Reader& r, MessageView::Cut& c);
void read(Reader& r, MessageView& m);
void read(Reader& r, GetAttachment::Reply& a);
void read(Reader& r, SendMail::Reply& s);
void read(Reader& r, Answer::Reply& a);
void read(Reader& r, MessageRef& m);

size_t qHash(const MessageRow& m, size_t seed = 0);
size_t qHash(const MessageView::Attachment& a, size_t seed = 0);
size_t qHash(const MessageRef& m, size_t seed = 0);

}  // namespace ambervale::api
