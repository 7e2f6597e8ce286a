// Listing and exporting the snapshots of an account's history and backup trees.
#pragma once

#include <optional>
#include <vector>

#include <QString>

#include "ambervale/api/json.h"

namespace ambervale::api {

struct SnapshotInfo {
  QString time;  // as the worker wrote it; sent back unchanged to export it
  qint64 messages = 0, deleted = 0;
  std::optional<QString> source;  // "history" or "backup"; absent differs from ""
  bool operator==(const SnapshotInfo&) const = default;
  // time followed by source, so a history and a backup row of one time differ.
  QString id() const { return source ? time + *source : time; }
};

struct SnapshotsList {
  QString email;
  static constexpr std::string_view name = "snapshots";
  using Reply = List<SnapshotInfo>;
  Json toJson() const;
};

struct ExportSnapshot {
  QString email, source, time, path;
  bool zipped = false;
  struct Reply {
    QString path;  // the folder, or the ZIP file
    static Decoded<Reply> fromJson(const Json& j);
  };
  static constexpr std::string_view name = "exportSnapshot";
  Json toJson() const;
};

void read(Reader& r, SnapshotInfo& s);
void read(Reader& r, ExportSnapshot::Reply& e);
size_t qHash(const SnapshotInfo& v, size_t seed = 0);

}  // namespace ambervale::api
