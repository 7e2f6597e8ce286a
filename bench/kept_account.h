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
inline bool pointAtKept(fakegoogle::FakeGoogle& google, const QString& kept) {
  QFile::remove(kept + "/ambervale-owner.json");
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
