// For the start test and the start bench: signs one account in through the real worker (copied
// from beside this program) and waits for its first sync, in a process of its own, so the start
// that is watched afterwards is the first of its process, as the program's is.
// Usage: ambervale-start-prepare <client file> <archive folder> <e-mail>; the worker's home, the
// fake Google's address and the Secret Service come from the environment.
#include <cstdio>

#include <QCoreApplication>

#include "testing/app/signed_in_worker.h"
#include "ambervale/app/texts.h"

using namespace ambervale;
namespace ground = api::testing;

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <client file> <archive folder> <e-mail>\n", argv[0]);
    return 2;
  }
  const QString secret = QString::fromLocal8Bit(argv[1]), archive = QString::fromLocal8Bit(argv[2]),
                email = QString::fromLocal8Bit(argv[3]);
  client::ZumbrelWorkerBundle bundle{.bundledName = QString::fromUtf8(app::kWorkerName),
                                     .directoryName = QString::fromUtf8(app::kWorkerDirectory),
                                     .bundleDirectory = QCoreApplication::applicationDirPath()};
  client::ZumbrelModel<api::Status> model(std::move(bundle), QStringList{});
  auto fail = [&](const QString& why) {
    std::fprintf(stderr, "%s\n", why.toLocal8Bit().constData());
    model.stop();
    return 1;
  };
  if (!model.hasWorker()) return fail(model.problem().value_or(QString()));
  if (auto c = ground::ask(model, api::SetClient{.path = secret}); !c) return fail(c.error().description());
  if (auto a = ground::ask(model, api::SetArchive{.path = archive}); !a) return fail(a.error().description());
  auto in = ground::ask(model, api::SignIn{.hint = email, .dir = archive});
  if (!in) return fail(in.error().description());
  ground::consent(in->url);
  const bool synced = ground::until([&] {
    const auto& s = model.state();
    return s && !s->accounts.empty() && s->accounts[0].fullSync && s->accounts[0].state == "idle";
  });
  if (!synced) return fail(QStringLiteral("the account never finished its first sync"));
  model.stop();
  ground::until([&] { return model.workerState() == client::WorkerState::stopped; }, 10000);
  return 0;
}
