/*
 * Carries the mail requests to JSON and their replies back. A request's toJson walks its field
 * list through Writer, and lists of MessageRef are written element by element through their own
 * toJson. A reply goes the other way: fromJson calls decode, which finds the read overload for the
 * record and again for each record nested in it. The field lists return auto, so each must stand
 * above the functions here that use it. A prepared answer can also be turned into a message to
 * send without passing through JSON.
 */
#include "ambervale/api/messages.h"

namespace ambervale::api {

Decoded<SearchResults> SearchResults::fromJson(const Json& j) { return decode<SearchResults>(j); }
Decoded<MessageView> MessageView::fromJson(const Json& j) { return decode<MessageView>(j); }
Decoded<GetAttachment::Reply> GetAttachment::Reply::fromJson(const Json& j) { return decode<Reply>(j); }
Decoded<SendMail::Reply> SendMail::Reply::fromJson(const Json& j) { return decode<Reply>(j); }
Decoded<Answer::Reply> Answer::Reply::fromJson(const Json& j) { return decode<Reply>(j); }

// Spelled out by hand because the macro takes the key from the member's name, and here messageID
// travels as "id". The order of the keys is also the order in which qHash mixes the members.
constexpr auto fieldsOf(const MessageRow*) {
  using M = MessageRow;
  return std::tuple{Key{"account", &M::account}, Key{"id", &M::messageID}, Key{"thread", &M::thread},
                    Key{"date", &M::date},       Key{"from", &M::from},     Key{"sender", &M::sender},
                    Key{"to", &M::to},           Key{"subject", &M::subject}, Key{"snippet", &M::snippet},
                    Key{"labels", &M::labels},   Key{"unread", &M::unread}, Key{"starred", &M::starred},
                    Key{"attachments", &M::attachments}, Key{"deleted", &M::deleted}};
}
AMBERVALE_API_FIELDS(SearchResults, rows, total, places)
AMBERVALE_API_FIELDS(SearchPlace, account, id, at)
AMBERVALE_API_FIELDS(Search, email, emails, text, label, labelName, without, deleted, unread, starred, attachments,
                     sort, ascending, offset, limit, find)
constexpr auto fieldsOf(const MessageView::Attachment*) {
  using A = MessageView::Attachment;
  // "inline" is a C++ keyword, so the member is inline_ and its key has to be given as text.
  return std::tuple{Key{"index", &A::index}, Key{"name", &A::name}, Key{"type", &A::type}, Key{"size", &A::size},
                    Key{"inline", &A::inline_}};
}
AMBERVALE_API_FIELDS(MessageView::Cut, subject, from, to, cc, replyTo, messageId, references, toCount, ccCount, textSize,
                     textFrom, textEnd)
AMBERVALE_API_FIELDS(MessageView, id, thread, date, from, to, cc, replyTo, subject, labels, unread, deleted, messageId,
                     references, html, text, attachmentList, attachmentCount, remote, path, cut)
AMBERVALE_API_FIELDS(GetMessage, email, id, attachmentOffset, attachmentLimit, attachmentsOnly, whole, textFrom)
AMBERVALE_API_FIELDS(GetAttachment, email, id, index)
AMBERVALE_API_FIELDS(GetAttachment::Reply, path)
AMBERVALE_API_FIELDS(SendMail, email, to, cc, bcc, subject, text, files, inReplyTo, references, thread)
AMBERVALE_API_FIELDS(SendMail::Reply, id)
AMBERVALE_API_FIELDS(Answer, email, id, kind)
AMBERVALE_API_FIELDS(Answer::Reply, to, cc, subject, text, inReplyTo, references, thread, files, names)
AMBERVALE_API_FIELDS(MessageRef, account, id)
constexpr auto fieldsOf(const Act*) {
  // "do" is a keyword as well, hence do_ with its key written out.
  return std::tuple{Key{"messages", &Act::messages}, Key{"do", &Act::do_}, Key{"label", &Act::label}};
}

Json Search::toJson() const { return Writer::fields(*this); }
// The optional members are left out while absent, so a request with only email and id set writes
// just those two keys.
Json GetMessage::toJson() const { return Writer::fields(*this); }
Json GetAttachment::toJson() const { return Writer::fields(*this); }
Json SendMail::toJson() const { return Writer::fields(*this); }
Json Answer::toJson() const { return Writer::fields(*this); }
Json MessageRef::toJson() const { return Writer::fields(*this); }
Json Act::toJson() const { return Writer::fields(*this); }

SendMail Answer::Reply::toSendMail(const QString& email) const {
  SendMail m;
  m.email = email;
  m.to = to;
  m.cc = cc;
  m.subject = subject;
  m.text = text;
  // The reply may lack files, but SendMail always writes the key, so absent becomes an empty list.
  // The names shown for the files are not carried over, and bcc stays empty because an answer has
  // none.
  m.files = files.value_or(QStringList{});
  m.inReplyTo = inReplyTo;
  m.references = references;
  m.thread = thread;
  return m;
}

void read(Reader& r, MessageRow& m) { r.fields(m); }
void read(Reader& r, SearchResults& s) { r.fields(s); }
void read(Reader& r, SearchPlace& p) { r.fields(p); }
void read(Reader& r, MessageView::Attachment& a) { r.fields(a); }
void read(Reader& r, MessageView::Cut& c) { r.fields(c); }
void read(Reader& r, MessageView& m) { r.fields(m); }
void read(Reader& r, GetAttachment::Reply& a) { r.fields(a); }
void read(Reader& r, SendMail::Reply& s) { r.fields(s); }
void read(Reader& r, Answer::Reply& a) { r.fields(a); }
void read(Reader& r, MessageRef& m) { r.fields(m); }

// Covers the flags and labels too, so a row marked as read hashes differently from before. Code
// that must find a row again after such a change needs key() instead.
size_t qHash(const MessageRow& m, size_t seed) { return Hasher::fields(m, seed); }
size_t qHash(const MessageView::Attachment& a, size_t seed) { return Hasher::fields(a, seed); }
size_t qHash(const MessageRef& m, size_t seed) { return Hasher::fields(m, seed); }

}  // namespace ambervale::api
