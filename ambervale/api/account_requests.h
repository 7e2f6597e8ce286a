// Requests that set the worker up and manage accounts: the OAuth client, sign-in, removal, pause
// and wake-up, location, Takeout import and export, speed, default folder, mbox export, the room
// check, backups and spam. Thirteen answer the fresh status, read only to learn they succeeded.
#pragma once

#include <optional>

#include <QString>
#include <QStringList>

#include "ambervale/api/json.h"
#include "ambervale/api/status.h"

namespace ambervale::api {

struct SetClient {
  QString path;
  static constexpr std::string_view name = "setClient";
  using Reply = Status;
  Json toJson() const;
};

struct SignIn {
  QString hint;
  QString dir;
  struct Reply {
    QString url;
    static Decoded<Reply> fromJson(const Json& j);
  };
  static constexpr std::string_view name = "signIn";
  Json toJson() const;
};
void read(Reader& r, SignIn::Reply& v);

struct CancelSignIn {
  static constexpr std::string_view name = "cancelSignIn";
  using Reply = Status;
  Json toJson() const;
};

struct RemoveAccount {
  QString email;
  static constexpr std::string_view name = "removeAccount";
  using Reply = Status;
  Json toJson() const;
};

struct SetPaused {
  QString email;
  bool paused = false;
  static constexpr std::string_view name = "setPaused";
  using Reply = Status;
  Json toJson() const;
};

struct SyncNow {
  QString email;
  static constexpr std::string_view name = "syncNow";
  using Reply = Status;
  Json toJson() const;
};

struct SetLocation {
  QString email;
  QString path;
  static constexpr std::string_view name = "setLocation";
  using Reply = Status;
  Json toJson() const;
};

struct ImportTakeout {
  QString email;
  QStringList paths;
  static constexpr std::string_view name = "importTakeout";
  using Reply = Status;
  Json toJson() const;
};

struct SetSpeed {
  QString speed;
  static constexpr std::string_view name = "setSpeed";
  using Reply = Status;
  Json toJson() const;
};

struct SetArchive {
  QString path;
  static constexpr std::string_view name = "setArchive";
  using Reply = Status;
  Json toJson() const;
};

struct ExportMbox {
  QString email;
  QString label;
  struct Reply {
    QString path;
    qint64 count = 0;
    static Decoded<Reply> fromJson(const Json& j);
  };
  static constexpr std::string_view name = "exportMbox";
  Json toJson() const;
};
void read(Reader& r, ExportMbox::Reply& v);

struct Room {
  QString email;
  QString what;
  QString folder;
  QStringList paths;
  struct Reply {
    bool ok = false;
    QString title;
    QString message;
    // The disk's free bytes and the reserve the worker keeps; absent from older workers.
    std::optional<qint64> free, reserve;
    // False when the action refuses to start on that disk; absent from older workers.
    std::optional<bool> begins;
    // Less free than the reserve: nothing at all could be written there.
    bool belowReserve() const { return free && reserve && *free < *reserve; }
    // Going ahead anyway would only be refused: the warning offers no way to.
    bool cannotBegin() const { return belowReserve() || !begins.value_or(true); }
    static Decoded<Reply> fromJson(const Json& j);
  };
  static constexpr std::string_view name = "room";
  Json toJson() const;
};
void read(Reader& r, Room::Reply& v);

struct SetBackup {
  QString email;
  QString path;
  qint64 every = 0;
  qint64 keep = 0;
  static constexpr std::string_view name = "setBackup";
  using Reply = Status;
  Json toJson() const;
};

struct BackupNow {
  QString email;
  static constexpr std::string_view name = "backupNow";
  using Reply = Status;
  Json toJson() const;
};

struct SetSpam {
  QString email;
  bool on = false;
  static constexpr std::string_view name = "setSpam";
  using Reply = Status;
  Json toJson() const;
};

struct ExportTakeout {
  QString email;
  QString path;
  bool zipped = false;
  static constexpr std::string_view name = "exportTakeout";
  using Reply = Status;
  Json toJson() const;
};

}  // namespace ambervale::api
