/*
 * Turns the snapshot list and export requests into JSON and reads their replies back, each record
 * through its own field list, which also feeds the hash of a listed snapshot.
 */
#include "ambervale/api/snapshots.h"

namespace ambervale::api {

Decoded<ExportSnapshot::Reply> ExportSnapshot::Reply::fromJson(const Json& j) { return decode<Reply>(j); }

AMBERVALE_API_FIELDS(SnapshotsList, email)
AMBERVALE_API_FIELDS(ExportSnapshot, email, source, time, path, zipped)
AMBERVALE_API_FIELDS(ExportSnapshot::Reply, path)
AMBERVALE_API_FIELDS(SnapshotInfo, time, messages, deleted, source)

Json SnapshotsList::toJson() const { return Writer::fields(*this); }
Json ExportSnapshot::toJson() const { return Writer::fields(*this); }

void read(Reader& r, SnapshotInfo& s) { r.fields(s); }
void read(Reader& r, ExportSnapshot::Reply& e) { r.fields(e); }

// The listed fields are the four that == compares, so equal rows hash alike.
size_t qHash(const SnapshotInfo& v, size_t seed) { return Hasher::fields(v, seed); }

}  // namespace ambervale::api
