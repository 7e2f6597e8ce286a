// A kept account archive for the program's benchmarks: after a sign-in run has written the
// worker's config, the signed-in account is pointed at the kept folder and its mail sync held at
// the fake, so each run opens that archive as it is (its actions still reach the fake).
#pragma once

#include <cstdio>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <sqlite3.h>

#include "testing/fakegoogle/fake.h"

namespace ambervale::bench {

// The sign-in run: prepare (the program that signs an account in and syncs it once) run for email
// over the client secret and archive folder, its output passed on. False, said on stderr, when it fails.
inline bool signInRun(const QString& prepare, const QString& secret, const QString& archive, const QString& email) {
  QProcess run;
  run.setProcessChannelMode(QProcess::ForwardedChannels);
  run.start(prepare, {secret, archive, email});
  if (!run.waitForFinished(600000) || run.exitCode() != 0) {
    std::fprintf(stderr, "the sign-in run failed\n");
    return false;
  }
  return true;
}

// True when dir holds an account's archive.
inline bool holdsArchive(const QString& dir) { return QDir(dir + "/index.nosync").exists(); }

// Holds the sync at google and points the first account of the worker's config at kept. The
// copy's claim by the worker that last opened it (of another home: to this run's worker, another
// computer keeping the folder) goes, or the account would wait for that claim to age.
inline bool pointAtKept(fakegoogle::FakeGoogle& google, const QString& kept, const QString& email) {
  QFile::remove(kept + "/ambervale-owner.json");
  // The copy's index names the account that made it; another account's index would be set aside
  // and made again from the files, so it is named for the account signed in here.
  sqlite3* db = nullptr;
  const QByteArray path = (kept + "/index.nosync/ambervale.db").toLocal8Bit();
  const QByteArray named = ("UPDATE state SET value = '" + QString(email).replace("'", "''") + "' WHERE key = 'account'").toUtf8();
  const bool renamed = sqlite3_open(path.constData(), &db) == SQLITE_OK &&
                       sqlite3_exec(db, named.constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  if (!renamed) {
    std::fprintf(stderr, "cannot name the account in %s\n", path.constData());
    return false;
  }
  fakegoogle::Fault hold = fakegoogle::Fault::Google(400, "badRequest", "held by the benchmark");
  hold.times = -1;
  google.inject("GET", ".*/users/me/profile", hold);
  QFile f(qEnvironmentVariable("XDG_DATA_HOME") + "/ambervale/config.json");
  if (!f.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "no worker config after the sign-in run\n");
    return false;
  }
  QJsonObject cfg = QJsonDocument::fromJson(f.readAll()).object();
  f.close();
  QJsonArray accounts = cfg.value("accounts").toArray();
  if (accounts.isEmpty()) {
    std::fprintf(stderr, "no account in the worker config\n");
    return false;
  }
  QJsonObject a = accounts[0].toObject();
  a["dir"] = kept;
  accounts[0] = a;
  cfg["accounts"] = accounts;
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(QJsonDocument(cfg).toJson()) < 0) {
    std::fprintf(stderr, "cannot write the worker config\n");
    return false;
  }
  return true;
}

}  // namespace ambervale::bench
