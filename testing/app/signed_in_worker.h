// Test ground for views over the real ambervale-worker, through the real bridge, against the fake
// Google: a private home and archive, a client file, the sign-in with the browser's part played
// here, and a wait for the first sync. Needs a Secret Service (run under run_with_keyring.sh).
#pragma once

#include <expected>
#include <optional>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>
#include <gtest/gtest.h>
#include <httplib.h>

#include "ambervale/api/api.h"
#include "ambervale/client/zumbrel_model.h"

namespace ambervale::api::testing {

// Runs the event loop until done() holds, at most limit ms.
template <class F>
bool until(F done, int limit = 120000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > limit) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  return true;
}

// Awaits one request through the model.
template <NamedRequest R>
std::expected<typename R::Reply, client::ZumbrelError> ask(client::WorkerModel<Status>& m, const R& r) {
  std::optional<std::expected<typename R::Reply, client::ZumbrelError>> out;
  m.call(r, false, nullptr, [&](std::expected<typename R::Reply, client::ZumbrelError> v) { out = std::move(v); });
  if (!until([&] { return out.has_value(); })) return std::unexpected(client::ZumbrelError::Failed("no reply"));
  return std::move(*out);
}

// The browser's part of a sign-in: the consent page, then its redirect to the worker's listener.
inline void consent(const QString& url) {
  QUrl u(url);
  httplib::Client google(u.host().toStdString(), u.port());
  auto r = google.Get(u.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority).toStdString());
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 302) << r->body;
  QUrl back(QString::fromStdString(r->get_header_value("Location")));
  httplib::Client loopback(back.host().toStdString(), back.port());
  auto done = loopback.Get(back.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority).toStdString());
  ASSERT_TRUE(done);
  EXPECT_EQ(done->status, 200) << done->body;
}

// A private home for the worker, pointed at the fake Google at base.
struct WorkerHome {
  QTemporaryDir home;
  QString archive, secret;
  explicit WorkerHome(const std::string& base) {
    for (const char* v : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) {
      QDir().mkpath(home.path() + "/" + v);
      qputenv(v, (home.path() + "/" + v).toUtf8());
    }
    qputenv("HOME", home.path().toUtf8());
    qunsetenv("ZUMBREL_HOST");
    qunsetenv("AMBERVALE_CLIENT_ID");
    qputenv("AMBERVALE_GOOGLE_BASE", QByteArray::fromStdString(base));
    archive = home.path() + "/Ambervale";
    QDir().mkpath(archive);
    secret = home.path() + "/client_secret.json";
    QFile f(secret);
    if (f.open(QIODevice::WriteOnly)) {
      f.write(R"({"installed":{"client_id":"test.apps.googleusercontent.com","client_secret":"s"}})");
    }
  }
};

// Signs email in through model and waits at most limit ms for its first full sync; a test failure
// when it cannot.
inline void signInWithin(client::WorkerModel<Status>& model, const WorkerHome& home, const QString& email,
                         int limit) {
  ASSERT_TRUE(ask(model, SetClient{.path = home.secret}));
  ASSERT_TRUE(ask(model, SetArchive{.path = home.archive}));
  auto in = ask(model, SignIn{.hint = email, .dir = home.archive});
  ASSERT_TRUE(in) << in.error().description().toStdString();
  consent(in->url);
  ASSERT_TRUE(until([&] {
    const auto& s = model.state();
    return s && !s->accounts.empty() && s->accounts[0].fullSync && s->accounts[0].state == "idle";
  }, limit)) << "the account never finished its first sync";
}

// The same within two minutes.
inline void signIn(client::WorkerModel<Status>& model, const WorkerHome& home, const QString& email) {
  signInWithin(model, home, email, 120000);
}

// Whether the Secret Service the sign-in needs is here.
inline bool haveKeyring() {
  const char* keyring = std::getenv("AMBERVALE_KEYCHAIN_TEST");
  return keyring && std::string(keyring) == "session";
}

}  // namespace ambervale::api::testing
