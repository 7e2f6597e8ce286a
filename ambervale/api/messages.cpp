#include "ambervale/api/messages.h"

namespace ambervale::api {

Decoded<SearchResults> SearchResults::fromJson(const Json& j) { return decode<SearchResults>(j); }
Decoded<MessageView> MessageView::fromJson(const Json& j) { return decode<MessageView>(j); }
Decoded<GetAttachment::Reply> GetAttachment::Reply::fromJson(const Json& j) { return decode<Reply>(j); }
Decoded<SendMail::Reply> SendMail::Reply::fromJson(const Json& j) { return decode<Reply>(j); }
Decoded<Answer::Reply> Answer::Reply::fromJson(const Json& j) { return decode<Reply>(j); }

Json Search::toJson() const {
  return Writer()
      .put("email", email)
      .put("emails", emails)
      .put("text", text)
      .put("label", label)
      .put("labelName", labelName)
      .put("without", without)
      .put("deleted", deleted)
      .put("unread", unread)
      .put("starred", starred)
      .put("attachments", attachments)
      .put("sort", sort)
      .put("ascending", ascending)
      .put("offset", offset)
      .put("limit", limit)
      .put("find", find)
      .json();
}

Json GetMessage::toJson() const { return Writer().put("email", email).put("id", id).json(); }

Json GetAttachment::toJson() const { return Writer().put("email", email).put("id", id).put("index", index).json(); }

Json SendMail::toJson() const {
  return Writer()
      .put("email", email)
      .put("to", to)
      .put("cc", cc)
      .put("bcc", bcc)
      .put("subject", subject)
      .put("text", text)
      .put("files", files)
      .put("inReplyTo", inReplyTo)
      .put("references", references)
      .put("thread", thread)
      .json();
}

Json Answer::toJson() const { return Writer().put("email", email).put("id", id).put("kind", kind).json(); }

SendMail Answer::Reply::toSendMail(const QString& email) const {
  SendMail m;
  m.email = email;
  m.to = to;
  m.cc = cc;
  m.subject = subject;
  m.text = text;
  m.files = files.value_or(QStringList{});
  m.inReplyTo = inReplyTo;
  m.references = references;
  m.thread = thread;
  return m;
}

Json MessageRef::toJson() const { return Writer().put("account", account).put("id", id).json(); }

Json Act::toJson() const { return Writer().put("messages", messages).put("do", do_).put("label", label).json(); }

void read(Reader& r, MessageRow& m) {
  r.req("account", m.account);
  r.req("id", m.messageID);
  r.req("thread", m.thread);
  r.req("date", m.date);
  r.req("from", m.from);
  r.req("sender", m.sender);
  r.req("to", m.to);
  r.req("subject", m.subject);
  r.req("snippet", m.snippet);
  r.req("labels", m.labels);
  r.req("unread", m.unread);
  r.req("starred", m.starred);
  r.req("attachments", m.attachments);
  r.req("deleted", m.deleted);
}

void read(Reader& r, SearchResults& s) {
  r.req("rows", s.rows);
  r.req("total", s.total);
  r.opt("places", s.places);
}

void read(Reader& r, SearchPlace& p) {
  r.req("account", p.account);
  r.req("id", p.id);
  r.req("at", p.at);
}

void read(Reader& r, MessageView::Attachment& a) {
  r.req("index", a.index);
  r.req("name", a.name);
  r.req("type", a.type);
  r.req("size", a.size);
  r.req("inline", a.inline_);
}

void read(Reader& r, MessageView& m) {
  r.req("id", m.id);
  r.req("thread", m.thread);
  r.req("date", m.date);
  r.req("from", m.from);
  r.req("to", m.to);
  r.req("cc", m.cc);
  r.req("replyTo", m.replyTo);
  r.req("subject", m.subject);
  r.req("labels", m.labels);
  r.req("unread", m.unread);
  r.req("deleted", m.deleted);
  r.req("messageId", m.messageId);
  r.req("references", m.references);
  r.req("html", m.html);
  r.req("text", m.text);
  r.req("attachmentList", m.attachmentList);
  r.req("remote", m.remote);
  r.req("path", m.path);
}

void read(Reader& r, GetAttachment::Reply& a) { r.req("path", a.path); }
void read(Reader& r, SendMail::Reply& s) { r.req("id", s.id); }

void read(Reader& r, Answer::Reply& a) {
  r.req("to", a.to);
  r.req("cc", a.cc);
  r.req("subject", a.subject);
  r.req("text", a.text);
  r.req("inReplyTo", a.inReplyTo);
  r.req("references", a.references);
  r.req("thread", a.thread);
  r.opt("files", a.files);
  r.opt("names", a.names);
}

void read(Reader& r, MessageRef& m) {
  r.req("account", m.account);
  r.req("id", m.id);
}

size_t qHash(const MessageRow& m, size_t seed) {
  return Hasher(seed)(m.account)(m.messageID)(m.thread)(m.date)(m.from)(m.sender)(m.to)(m.subject)(m.snippet)(
             m.labels)(m.unread)(m.starred)(m.attachments)(m.deleted)
      .value();
}
size_t qHash(const MessageView::Attachment& a, size_t seed) {
  return Hasher(seed)(a.index)(a.name)(a.type)(a.size)(a.inline_).value();
}
size_t qHash(const MessageRef& m, size_t seed) { return Hasher(seed)(m.account)(m.id).value(); }

}  // namespace ambervale::api
