// The JSON forms of the store's records (key order as the application reads them).
#include <nlohmann/json.hpp>

#include "archive/store.h"
#include "zumbrel/field.h"

namespace ambervale::archive {

namespace {

// Turns store records into JSON and reads some of them back. The writers are templates, so one
// body serves both nlohmann::json, which sorts its keys, and ordered_json, which keeps them as
// assigned here; the order of assignments is therefore part of the output. Larger records are
// built from smaller ones: results and views both go through the row writer. The overloads at the
// end are what the library calls, and they forward to the templates or fill a record key by key.
template <class J>
void countsTo(J& j, const Counts& c) {
  j = J{{"messages", c.Messages},   {"deleted", c.Deleted},
        {"bytes", c.Bytes},         {"contacts", c.Contacts},
        {"otherContacts", c.OtherContacts}, {"calendars", c.Calendars},
        {"events", c.Events}};
}

template <class J>
void entryTo(J& j, const Entry& e) {
  j = J::object();
  j["i"] = e.ID;
  j["t"] = e.Thread;
  j["d"] = e.Date;
  j["l"] = e.Labels;
  // Written only when true, so a live entry is i, t, d and l alone. The reader leaves Deleted
  // untouched when x is missing, so it needs a fresh Entry.
  if (e.Deleted) j["x"] = true;
}

template <class J>
void labelCountTo(J& j, const LabelCount& c) {
  j = J::object();
  j["id"] = c.ID;
  j["name"] = c.Name;
  j["type"] = c.Type;
  j["total"] = c.Total;
  j["unread"] = c.Unread;
}

template <class J>
void rowTo(J& j, const Row& r) {
  j = J::object();
  j["account"] = r.Account;
  j["id"] = r.ID;
  j["thread"] = r.Thread;
  j["date"] = r.Date;
  j["from"] = r.From;
  j["sender"] = r.Sender;
  j["to"] = r.To;
  j["subject"] = r.Subject;
  j["snippet"] = r.Snippet;
  // Made an array first so that a row without labels gives [] and not null.
  j["labels"] = J::array();
  for (const auto& l : r.Labels) j["labels"].push_back(l);
  j["unread"] = r.Unread;
  j["starred"] = r.Starred;
  j["attachments"] = r.Attachments;
  j["deleted"] = r.Deleted;
}

template <class J>
void attachmentTo(J& j, const Attachment& a) {
  j = J::object();
  j["index"] = a.Index;
  j["name"] = a.Name;
  j["type"] = a.Type;
  j["size"] = a.Size;
  if (!a.ContentID.empty()) j["contentId"] = a.ContentID;
  j["inline"] = a.Inline;
}

template <class J>
void viewTo(J& j, const View& v) {
  // Must come first: rowTo replaces j with a new object, so a key set before it would be lost.
  rowTo(j, v.row);
  j["cc"] = v.Cc;
  j["replyTo"] = v.ReplyTo;
  j["messageId"] = v.MessageID;
  j["references"] = v.References;
  j["html"] = v.HTML;
  j["text"] = v.Text;
  // A null list and an empty one stay apart: null when AttachmentListNull is set, else an array,
  // [] if there is nothing in it. The count goes out only beside an array and only when it holds a
  // value, 0 included.
  if (v.AttachmentListNull) {
    j["attachmentList"] = nullptr;
  } else {
    j["attachmentList"] = J::array();
    for (const auto& a : v.AttachmentList) {
      J x;
      attachmentTo(x, a);
      j["attachmentList"].push_back(std::move(x));
    }
    if (v.AttachmentCount) j["attachmentCount"] = *v.AttachmentCount;
  }
  j["remote"] = v.Remote;
  j["path"] = v.Path;
  if (v.Cut) {
    J c = J::object();
    // Adds a key only for a figure that is set. With just Subject = 200 the result is "cut":
    // {"subject": 200}; with none set it is {}, while a view without Cut has no cut key at all.
    const auto put = [&](const char* key, const std::optional<int64_t>& n) {
      if (n) c[key] = *n;
    };
    const View::Cuts& k = *v.Cut;
    put("subject", k.Subject);
    put("from", k.From);
    put("to", k.To);
    put("cc", k.Cc);
    put("replyTo", k.ReplyTo);
    put("messageId", k.MessageID);
    put("references", k.References);
    put("toCount", k.ToCount);
    put("ccCount", k.CcCount);
    put("textSize", k.TextSize);
    put("textFrom", k.TextFrom);
    put("textEnd", k.TextEnd);
    j["cut"] = std::move(c);
  }
}

template <class J>
void resultsTo(J& j, const Results& r) {
  j = J::object();
  j["rows"] = J::array();
  for (const auto& row : r.Rows) {
    J x;
    rowTo(x, row);
    j["rows"].push_back(std::move(x));
  }
  j["total"] = r.Total;
  j["places"] = J::array();
  for (const auto& p : r.Places) j["places"].push_back({{"account", p.Account}, {"id", p.ID}, {"at", p.At}});
}

template <class T>
void readIf(const nlohmann::json& j, const char* key, T& out) {
  // A missing key and an explicit null both leave out as it was. A value that cannot be converted
  // makes get_to throw.
  if (auto it = j.find(key); it != j.end() && !it->is_null()) it->get_to(out);
}

}  // namespace

// The library finds these by argument-dependent lookup, so they belong in the records' own
// namespace and not in the unnamed one above.
void to_json(nlohmann::json& j, const Counts& c) { countsTo(j, c); }
void to_json(nlohmann::ordered_json& j, const Counts& c) { countsTo(j, c); }
void from_json(const nlohmann::json& j, Counts& c) {
  readIf(j, "messages", c.Messages);
  readIf(j, "deleted", c.Deleted);
  readIf(j, "bytes", c.Bytes);
  readIf(j, "contacts", c.Contacts);
  readIf(j, "otherContacts", c.OtherContacts);
  readIf(j, "calendars", c.Calendars);
  readIf(j, "events", c.Events);
}
void to_json(nlohmann::json& j, const Entry& e) { entryTo(j, e); }
void to_json(nlohmann::ordered_json& j, const Entry& e) { entryTo(j, e); }
void from_json(const nlohmann::json& j, Entry& e) {
  readIf(j, "i", e.ID);
  readIf(j, "t", e.Thread);
  readIf(j, "d", e.Date);
  readIf(j, "l", e.Labels);
  readIf(j, "x", e.Deleted);
}
void to_json(nlohmann::json& j, const LabelCount& c) { labelCountTo(j, c); }
void to_json(nlohmann::ordered_json& j, const LabelCount& c) { labelCountTo(j, c); }
// Read as the worker's search request carries it (zumbrel::Field: NUL refused, integers strict).
void from_json(const nlohmann::json& j, Query& q) {
  using zumbrel::Field;
  Field(j, "text", q.Text);
  Field(j, "label", q.Label);
  Field(j, "labelName", q.LabelName);
  Field(j, "without", q.Without);
  Field(j, "deleted", q.Deleted);
  Field(j, "unread", q.Unread);
  Field(j, "starred", q.Starred);
  Field(j, "attachments", q.Attachments);
  Field(j, "sort", q.Sort);
  Field(j, "ascending", q.Ascending);
  Field(j, "offset", q.Offset);
  Field(j, "limit", q.Limit);
}
void to_json(nlohmann::json& j, const Row& r) { rowTo(j, r); }
void to_json(nlohmann::ordered_json& j, const Row& r) { rowTo(j, r); }
void to_json(nlohmann::json& j, const Results& r) { resultsTo(j, r); }
void to_json(nlohmann::ordered_json& j, const Results& r) { resultsTo(j, r); }
void to_json(nlohmann::json& j, const View& v) { viewTo(j, v); }
void to_json(nlohmann::ordered_json& j, const View& v) { viewTo(j, v); }
void to_json(nlohmann::json& j, const Attachment& a) { attachmentTo(j, a); }
void to_json(nlohmann::ordered_json& j, const Attachment& a) { attachmentTo(j, a); }

}  // namespace ambervale::archive
