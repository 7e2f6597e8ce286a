#include "ambervale/api/snapshots.h"

namespace ambervale::api {

Decoded<ExportSnapshot::Reply> ExportSnapshot::Reply::fromJson(const Json& j) { return decode<Reply>(j); }

Json SnapshotsList::toJson() const { return Writer().put("email", email).json(); }

Json ExportSnapshot::toJson() const {
  return Writer()
      .put("email", email)
      .put("source", source)
      .put("time", time)
      .put("path", path)
      .put("zipped", zipped)
      .json();
}

void read(Reader& r, SnapshotInfo& s) {
  r.req("time", s.time);
  r.req("messages", s.messages);
  r.req("deleted", s.deleted);
  r.opt("source", s.source);
}

void read(Reader& r, ExportSnapshot::Reply& e) { r.req("path", e.path); }

size_t qHash(const SnapshotInfo& v, size_t seed) {
  return Hasher(seed)(v.time)(v.messages)(v.deleted)(v.source).value();
}

}  // namespace ambervale::api
