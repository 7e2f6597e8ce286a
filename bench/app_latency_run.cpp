// Where the window waits, as a person meets it: the window "main" over the real worker (beside
// this program) offscreen, driven by real keys and clicks, each wait timed from the input to the
// list's table painted with its new rows, and split into the worker's replies on the way (every
// request is timed where the model sends it), the search pause, and what the window adds.
// Needs a Secret Service for the sign-in; run it as
//   internal/keychain/run_with_keyring.sh build-rel/bench/app_latency_run [messages=20000] [repeats=7]
// or over an account archive made before (a copy of bench/scale_run's FOLDER/archive/big@example.com,
// as its actions change it), its sync held:
//   .../app_latency_run --account ACCOUNT [repeats]
// With AMBERVALE_BENCH_SCREENS=FOLDER it first saves the window there as a person sees it at the
// top of the Inbox, after End, and with the scroll bar's thumb dragged to the middle.
// First, each of four huge mails at the top of the Inbox (a 10 MB subject, a 5 MB plain body,
// 100,000 recipients, 200,000 parts) is opened by a click and timed to the viewer's first screen,
// then the click on the row after it to that message; then they go to the Trash.
// Prints one line a wait: the total, the worker's part and the window's part (p50 and p99 over the
// repeats, in ms).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLineEdit>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <QTimeZone>
#include <QToolBar>
#include <QToolButton>

#include "testing/app/signed_in_worker.h"
#include "ambervale/app/main_window_widgets.h"
#include "ambervale/app/texts.h"
#include "ambervale/client/zumbrel_model.h"
#include "ambervale/common/ports_widgets.h"
#include "testing/app/recording_ports.h"
#include "testing/app/scroll_bar.h"
#include "ambervale/contacts/contacts_widgets.h"
#include "ambervale/mail/action_bar_widgets.h"
#include "ambervale/mail/mailbox_view_widgets.h"
#include "ambervale/mail/message_viewer_widgets.h"
#include "archive/store.h"
#include "bench/kept_account.h"
#include "testing/app/huge_mail.h"
#include "testing/fakegoogle/models.h"

using namespace ambervale;
namespace ground = api::testing;

namespace {

constexpr const char* kEmail = "me@example.com";
constexpr const char* kWords[] = {"water", "garden", "ticket", "harbour", "invoice", "meeting", "travel", "photos"};
constexpr const char* kNames[] = {"Aaron Allen", "Berta Brook", "Carl Dunn", "Dora Eck", "Emil Frost", "Fay Gold"};

std::string message(int i) {
  const QDateTime at = QDateTime(QDate(2012, 1, 1), QTime(8, 0), QTimeZone::utc()).addSecs(600LL * i);
  return "From: " + std::string(kNames[i % 6]) + " <p" + std::to_string(i % 97) + "@example.org>\r\nTo: " + kEmail +
         "\r\nSubject: " + kWords[i % 8] + " note " + std::to_string(i) + "\r\nDate: " +
         at.toString(Qt::RFC2822Date).toStdString() + "\r\nMessage-ID: <l" + std::to_string(i) +
         "@example.org>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\nAbout the " + kWords[(i / 8) % 8] +
         ", number " + std::to_string(i) + ".\r\n";
}

double nowMs() {
  static QElapsedTimer t = [] {
    QElapsedTimer e;
    e.start();
    return e;
  }();
  return t.nsecsElapsed() / 1e6;
}

// The worker model with every request timed from its sending to its reply.
class TimedModel : public client::ZumbrelModel<api::Status> {
 public:
  using ZumbrelModel::ZumbrelModel;
  struct Call {
    std::string name;
    double sent, answered = -1;
  };
  std::vector<Call> calls;
  // The worker's time on the calls sent after `from` and answered by `to` (overlaps counted once).
  double workerBetween(double from, double to) const {
    std::vector<std::pair<double, double>> spans;
    for (const auto& c : calls) {
      if (c.sent >= from && c.answered >= 0 && c.answered <= to) spans.push_back({c.sent, c.answered});
    }
    std::sort(spans.begin(), spans.end());
    double sum = 0, end = -1;
    for (auto [a, b] : spans) {
      if (a > end) {
        sum += b - a;
        end = b;
      } else if (b > end) {
        sum += b - end;
        end = b;
      }
    }
    return sum;
  }
  double lastAnswer(const std::string& name, double from) const {
    double at = -1;
    for (const auto& c : calls) {
      if (c.name == name && c.sent >= from) at = std::max(at, c.answered);
    }
    return at;
  }

 protected:
  void send(const std::string& name, const std::string& json, bool showsBusy, client::WorkerModelBase::Check check,
            client::WorkerModelBase::RawHandler answer) override {
    const size_t i = calls.size();
    calls.push_back({name, nowMs()});
    ZumbrelModel::send(name, json, showsBusy, std::move(check), [this, i, answer = std::move(answer)](client::RawReply r) {
      calls[i].answered = nowMs();
      answer(std::move(r));
    });
  }
};

// Marks the moment the list's table is painted after its model changed.
class PaintWatch : public QObject {
 public:
  double changed = -1, painted = -1;
  // Any paint of the table counts, its rows changed or not (a screen coming back).
  bool anyPaint = false;
  // None while another screen is shown (Contacts, before going back to Mail): watched once it is back.
  void watch(mail::MailboxView* box) {
    if (!box || box == box_) return;
    box_ = box;
    box->table()->viewport()->installEventFilter(this);
    auto mark = [this] { changed = nowMs(); };
    auto* m = &box->list();
    connect(m, &QAbstractItemModel::modelReset, this, mark);
    connect(m, &QAbstractItemModel::dataChanged, this, mark);
    connect(m, &QAbstractItemModel::rowsRemoved, this, mark);
    connect(m, &QAbstractItemModel::rowsInserted, this, mark);
  }
  void arm(bool any = false) {
    changed = painted = -1;
    anyPaint = any;
  }
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::Paint && (changed >= 0 || anyPaint) && painted < 0) painted = nowMs();
    return QObject::eventFilter(o, e);
  }

 private:
  mail::MailboxView* box_ = nullptr;
};

// Marks the first paint inside the viewer of one row once its message is there.
class ViewerPaint : public QObject {
 public:
  double painted = -1;
  void arm(const QString& key) {
    key_ = key;
    painted = -1;
  }
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() != QEvent::Paint || painted >= 0 || !o->isWidgetType()) return false;
    for (QWidget* w = static_cast<QWidget*>(o); w; w = w->parentWidget()) {
      if (auto* v = qobject_cast<mail::MessageViewer*>(w)) {
        if (v->model().row().key() == key_ && v->model().message() && static_cast<QWidget*>(o) != v) painted = nowMs();
        break;
      }
    }
    return false;
  }

 private:
  QString key_;
};

template <class F>
bool until(F done, int ms = 60000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
  }
  return true;
}

void idle(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// The application with every event's handling timed: the window's part of a wait, by the
// handlers that took it (receiver class and event type, outermost handlers only).
class TimedApp : public QApplication {
 public:
  using QApplication::QApplication;
  bool recording = false;
  struct Handled {
    double at, ms;
    std::string what;
  };
  std::vector<Handled> handled;
  bool notify(QObject* o, QEvent* e) override {
    if (!recording || depth_ > 0) return QApplication::notify(o, e);
    const std::string what = std::string(o->metaObject()->className()) + ":" + std::to_string(e->type());
    ++depth_;
    const double t0 = nowMs();
    const bool r = QApplication::notify(o, e);
    handled.push_back({t0, nowMs() - t0, what});
    --depth_;
    return r;
  }

 private:
  int depth_ = 0;
};

struct Figures {
  std::vector<double> total, worker, window, afterAct;
  std::map<std::string, double> spent;  // over every repeat
};

double pct(std::vector<double> v, double p) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5))];
}

void print(const std::string& what, const Figures& f) {
  std::printf("%-44s total p50 %6.0f p99 %6.0f | worker p50 %6.0f | window p50 %6.0f p99 %6.0f ms", what.c_str(),
              pct(f.total, 0.5), pct(f.total, 0.99), pct(f.worker, 0.5), pct(f.window, 0.5), pct(f.window, 0.99));
  if (!f.afterAct.empty()) std::printf(" | after the act's reply p50 %6.0f p99 %6.0f ms", pct(f.afterAct, 0.5), pct(f.afterAct, 0.99));
  std::printf("\n");
  if (std::getenv("AMBERVALE_BENCH_HANDLERS")) {
    // The handlers that took the most of the wait, on average over the repeats.
    std::vector<std::pair<double, std::string>> top;
    for (const auto& [k, ms] : f.spent) top.push_back({ms / static_cast<double>(f.total.size()), k});
    std::sort(top.rbegin(), top.rend());
    for (size_t i = 0; i < std::min<size_t>(5, top.size()); ++i) {
      std::printf("    %6.1f ms  %s\n", top[i].first, top[i].second.c_str());
    }
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  TimedApp qapp(argc, argv);
  QString kept;
  int arg = 1;
  if (argc > 2 && std::string(argv[1]) == "--account") {
    kept = QDir(QString::fromLocal8Bit(argv[2])).absolutePath();
    arg = 3;
  }
  const int messages = kept.isEmpty() && argc > arg ? std::max(400, std::atoi(argv[arg++])) : 20000;
  const int repeats = argc > arg ? std::max(1, std::atoi(argv[arg])) : 7;
  if (!ground::haveKeyring()) {
    std::printf("app_latency_run: needs a Secret Service (run it under run_with_keyring.sh); skipped\n");
    return 0;
  }
  if (!kept.isEmpty() && !bench::holdsArchive(kept)) {
    std::fprintf(stderr, "%s holds no account archive\n", argv[2]);
    return 2;
  }

  fakegoogle::FakeGoogle google;
  fakegoogle::Account account = fakegoogle::ServeAccount(google, kEmail);
  // Over a kept archive the sign-in syncs a few messages, then the account is pointed at it.
  const int served = kept.isEmpty() ? messages : 20;
  for (int i = 0; i < served; ++i) account.mail->add(message(i), {"INBOX"});
  // The huge mails, at the top of the Inbox: among the few synced, or saved into a kept archive
  // (whose sync is held) after the newest mail there.
  const std::vector<ambervale::testing::HugeMail> huge =
      ambervale::testing::hugeMails(kEmail, kept.isEmpty() ? "Sun, 01 Dec 2013" : "Thu, 01 Jan 2037");
  std::vector<std::string> hugeIds;
  for (const auto& h : huge) hugeIds.push_back(account.mail->add(h.raw, {"INBOX"}));
  ground::WorkerHome home(google.base());
  QTemporaryDir scratch;
  const QString worker = QCoreApplication::applicationDirPath() + "/ambervale-worker";
  auto started = [&] {
    auto m = std::make_unique<TimedModel>(worker, QStringList{"-quiet"});
    if (!m->hasWorker()) {
      std::fprintf(stderr, "no worker: %s\n", m->problem().value_or("").toStdString().c_str());
      std::exit(1);
    }
    return m;
  };
  auto stopped = [&](TimedModel& m) {
    m.stop();
    until([&] { return m.workerState() == client::WorkerState::stopped; }, 10000);
  };
  std::unique_ptr<TimedModel> timed;
  if (kept.isEmpty()) {
    timed = started();
    const double t0 = nowMs();
    if (!ground::ask(*timed, api::SetClient{.path = home.secret}) ||
        !ground::ask(*timed, api::SetArchive{.path = home.archive})) {
      return 1;
    }
    auto in = ground::ask(*timed, api::SignIn{.hint = kEmail, .dir = home.archive});
    if (!in) return 1;
    ground::consent(in->url);
    if (!until([&] {
          const auto& s = timed->state();
          return s && !s->accounts.empty() && s->accounts[0].fullSync && s->accounts[0].state == "idle";
        }, 1800000)) {
      std::fprintf(stderr, "the account never finished its first sync\n");
      return 1;
    }
    std::printf("%d messages synced in %.0f s\n", served, (nowMs() - t0) / 1000);
  } else {
    // Signed in by a run of its own, as the program's start finds it; then pointed at the archive.
    if (!bench::signInRun(QStringLiteral(AMBERVALE_START_PREPARE), home.secret, home.archive, kEmail)) return 1;
    if (!bench::pointAtKept(google, kept, kEmail)) return 1;
    // The huge mails saved into the kept archive under their Gmail ids, after its newest mail
    // (its sync is held, so they would not come otherwise); actions on them still reach the fake.
    auto store = archive::Store::Open(kept.toStdString());
    if (!store) {
      std::fprintf(stderr, "%s: %s\n", argv[2], store.error().text().c_str());
      return 1;
    }
    std::vector<archive::MessageMeta> metas;
    for (size_t i = 0; i < huge.size(); ++i) {
      metas.push_back({.ID = hugeIds[i], .Thread = hugeIds[i], .Labels = {"INBOX"},
                       .Date = int64_t{2114413200000} + static_cast<int64_t>(i) * 60000});
    }
    std::vector<archive::Store::Outgoing> out;
    for (size_t i = 0; i < huge.size(); ++i) out.push_back({huge[i].raw, metas[i]});
    for (const auto& r : (*store)->SaveMessages(out)) {
      if (!r) {
        std::fprintf(stderr, "saving a huge mail: %s\n", r.error().text().c_str());
        return 1;
      }
    }
    (void)(*store)->Close();
    store->reset();
    timed = started();
  }
  TimedModel& model = *timed;
  // Idle: the indexer done, the status quiet; over a kept archive its sync is held, so the
  // account is open once it has left its start.
  until([&] {
    const auto& s = model.state();
    if (!s || s->accounts.empty()) return false;
    const QString& state = s->accounts[0].state;
    return kept.isEmpty() ? state == "idle" : state != "starting" && !state.isEmpty();
  }, 600000);
  idle(3000);

  QSettings settings{scratch.filePath("defaults.ini"), QSettings::IniFormat};
  app::XdgAutostart autostart{scratch.filePath("autostart"), "/bin/true"};
  app::LoginItem loginItem{autostart};
  app::UpdaterViewModel updater{std::make_unique<app::NoFeedUpdater>()};
  common::ScriptedPanels panels;
  common::RecordingWorkspace workspace;
  common::ScriptedAlerts alerts;
  app::MainWindow w{model, updater, loginItem, [] {}, {&panels, &workspace, &settings, &alerts}};
  w.resize(1200, 760);
  w.show();
  auto box = [&] { return qobject_cast<mail::MailboxView*>(w.screen()); };
  if (!until([&] { return box() && box()->list().rowCount() > 0 && !box()->list().loading(); })) {
    const auto& a = model.state()->accounts;
    std::fprintf(stderr, "no list: the screen is %s, %s; the account %s\n",
                 w.screen() ? w.screen()->metaObject()->className() : "none",
                 box() ? box()->list().problem().value_or("no problem").toStdString().c_str() : "no mailbox",
                 a.empty() ? "none" : (a[0].state + " " + a[0].error + " " + a[0].dir).toStdString().c_str());
    return 1;
  }
  const QString email = model.state()->accounts[0].email;
  std::printf("%s: %lld messages in the Inbox\n", email.toStdString().c_str(),
              static_cast<long long>(box()->list().total()));
  if (const QString dir = qEnvironmentVariable("AMBERVALE_BENCH_SCREENS"); !dir.isEmpty()) {
    QDir().mkpath(dir);
    QTableView* t = box()->table();
    // The rows where the table looks fetched and painted, then the window as it shows them.
    auto shot = [&](const char* name) {
      idle(300);
      until([&] { return !box()->list().loading(); });
      idle(700);
      w.grab().save(dir + "/" + name + ".png");
      const int r = t->rowAt(2);
      std::printf("screen %s: rows %d to %d of %lld, the top row \"%s\" of %s\n", name, r,
                  t->rowAt(t->viewport()->height() - 2), static_cast<long long>(box()->list().rowCount()),
                  box()->list().data(box()->list().index(r, 1)).toString().toStdString().c_str(),
                  box()->list().data(box()->list().index(r, 2)).toString().toStdString().c_str());
    };
    shot("mailbox-top");
    t->setFocus();
    QTest::keyClick(t, Qt::Key_End);
    shot("mailbox-end");
    // The thumb taken at the end and pulled to the middle of the bar.
    QScrollBar* bar = t->verticalScrollBar();
    const QPoint from = thumbRect(bar).center(), to(from.x(), bar->height() / 2);
    QTest::mousePress(bar, Qt::LeftButton, {}, from);
    for (int step = 1; step <= 8; ++step) {
      QTest::mouseMove(bar, from + (to - from) * step / 8);
      QCoreApplication::processEvents();
    }
    QTest::mouseRelease(bar, Qt::LeftButton, {}, to);
    shot("mailbox-thumb-midway");
    t->setFocus();
    QTest::keyClick(t, Qt::Key_Home);
    until([&] { return !box()->list().loading(); });
    idle(500);
  }
  PaintWatch paint;
  std::map<std::string, Figures> figures;
  std::vector<std::string> order;
  // One wait: act(), then until the list's table is painted with the new rows; the worker's part
  // from the requests answered meanwhile.
  auto measure = [&](const std::string& what, auto act, double pause = 0, bool anyPaint = false) {
    paint.watch(box());
    paint.arm(anyPaint);
    qapp.handled.clear();
    qapp.recording = true;
    const double t0 = act();
    if (!until([&] {
          if (auto* b = box()) paint.watch(b);
          return paint.painted >= 0 && box() && !box()->list().loading();
        }, 120000)) {
      std::fprintf(stderr, "%s: the rows never changed\n", what.c_str());
      return;
    }
    qapp.recording = false;
    const double t1 = paint.painted;
    const double workerMs = model.workerBetween(t0, t1);
    if (!figures.count(what)) order.push_back(what);
    auto& f = figures[what];
    f.total.push_back(t1 - t0);
    f.worker.push_back(workerMs);
    f.window.push_back(t1 - t0 - workerMs - pause);
    if (const double acted = model.lastAnswer("act", t0); acted >= 0) f.afterAct.push_back(t1 - acted);
    for (const auto& h : qapp.handled) {
      if (h.at >= t0 && h.at < t1) f.spent[h.what] += h.ms;
    }
    idle(300);
  };
  auto clickHeader = [&](int column) {
    QHeaderView* h = box()->table()->horizontalHeader();
    const int x = h->sectionViewportPosition(column) + h->sectionSize(column) / 2;
    // From before the click: the click itself sends the sorted search.
    const double t0 = nowMs();
    QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, QPoint(x, h->height() / 2));
    return t0;
  };
  auto type = [&](const QString& text) {
    QLineEdit* field = box()->searchField();
    field->setFocus();
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    idle(400);
    paint.arm();
    QTest::keyClicks(field, text);
    return nowMs();
  };
  auto clearSearch = [&] {
    QLineEdit* field = box()->searchField();
    field->setFocus();
    QTest::keyClick(field, Qt::Key_Escape);
    until([&] { return !box()->list().loading(); });
    idle(300);
  };
  auto chooseRows = [&](int n) {
    QTableView* t = box()->table();
    t->setFocus();
    t->scrollToTop();
    idle(50);
    const QModelIndex first = box()->list().index(0, 1);
    QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, t->visualRect(first).center());
    if (n > 1) {
      const QModelIndex last = box()->list().index(n - 1, 1);
      t->scrollTo(last);
      // Its page in (before the list spanned the mailbox, the next pages as the table scrolled).
      until([&] { return !box()->list().data(last).toString().isEmpty(); }, 10000);
      t->scrollTo(last);
      idle(50);
      QTest::mouseClick(t->viewport(), Qt::LeftButton, Qt::ShiftModifier, t->visualRect(last).center());
    }
    until([&] { return static_cast<int>(box()->list().chosen().size()) == n; }, 5000);
    idle(200);
  };
  auto clickBar = [&](const QString& word) {
    QToolButton* b = box()->listBar()->button(word);
    if (!b) return nowMs();
    const double t0 = nowMs();
    QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
    return t0;
  };

  // Each huge mail opened by a click on its row, to the viewer's first screen painted; then a click
  // on the next row, to its message painted. Then they go to the Trash, and the list is as before.
  {
    ViewerPaint viewerPaint;
    qapp.installEventFilter(&viewerPaint);
    QTableView* t = box()->table();
    auto rowOf = [&](const QString& subjectStart) {
      for (int i = 0; i < std::min(box()->list().rowCount(), 20); ++i) {
        const auto* r = box()->list().rowAt(i);
        if (r && r->subject.startsWith(subjectStart)) return i;
      }
      return -1;
    };
    std::map<std::string, Figures> open, next;
    auto clickAt = [&](int row) {
      t->scrollToTop();
      idle(50);
      const QRect at = t->visualRect(box()->list().index(row, 1));
      const double t0 = nowMs();
      QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, at.center());
      return t0;
    };
    // From the click to the viewer of that row painted with its message.
    auto shown = [&](int row, Figures& f) {
      const auto* r = box()->list().rowAt(row);
      if (!r) return;
      const QString key = r->key();
      viewerPaint.arm(key);
      const double t0 = clickAt(row);
      if (!until([&] { return viewerPaint.painted >= 0; }, 300000)) {
        std::fprintf(stderr, "the viewer of row %d never showed its message\n", row);
        return;
      }
      const double workerMs = model.workerBetween(t0, viewerPaint.painted);
      f.total.push_back(viewerPaint.painted - t0);
      f.worker.push_back(workerMs);
      f.window.push_back(viewerPaint.painted - t0 - workerMs);
      idle(300);
    };
    // Over a kept archive they come in by the import: each row listed first.
    if (!until([&] {
          return std::ranges::all_of(huge, [&](const auto& h) { return rowOf(QString::fromStdString(h.subjectStart)) >= 0; });
        }, 600000)) {
      std::fprintf(stderr, "the huge mails were not all listed\n");
    }
    for (int r = 0; r < repeats; ++r) {
      for (const auto& h : huge) {
        const int row = rowOf(QString::fromStdString(h.subjectStart));
        if (row < 0) {
          std::fprintf(stderr, "no row of the %s\n", h.what.c_str());
          continue;
        }
        shown(row, open[h.what]);
        shown(row + 1, next[h.what]);
      }
    }
    for (const auto& h : huge) {
      print("the " + h.what + ", click to first screen", open[h.what]);
      print("  then the next row, click to its message", next[h.what]);
    }
    qapp.removeEventFilter(&viewerPaint);
    // The huge mails to the Trash: the first four rows chosen, then Delete.
    t->scrollToTop();
    QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, t->visualRect(box()->list().index(0, 1)).center());
    QTest::mouseClick(t->viewport(), Qt::LeftButton, Qt::ShiftModifier,
                      t->visualRect(box()->list().index(static_cast<int>(huge.size()) - 1, 1)).center());
    until([&] { return box()->list().chosen().size() == huge.size(); }, 5000);
    t->setFocus();
    QTest::keyClick(t, Qt::Key_Delete);
    until([&] { return rowOf(QString::fromStdString(huge[0].subjectStart)) < 0 && !box()->list().loading(); }, 60000);
    idle(500);
  }

  for (int r = 0; r < repeats; ++r) {
    measure("search typed, last key to rows (pause 300)", [&] { return type(QStringLiteral("water")); }, 300);
    clearSearch();
    measure("header click From", [&] { return clickHeader(mail::MailboxList::fromColumn); });
    measure("search typed, sorted by From (pause 300)", [&] { return type(QStringLiteral("garden")); }, 300);
    clearSearch();
    measure("header click Subject", [&] { return clickHeader(mail::MailboxList::subjectColumn); });
    measure("header click Date", [&] { return clickHeader(mail::MailboxList::dateColumn); });
    // The same clicks over a search typed: the click alone, the search's own pause long over.
    type(QStringLiteral("water"));
    until([&] { return !box()->list().loading() && box()->list().search() == QStringLiteral("water"); });
    idle(600);
    until([&] { return !box()->list().loading(); });
    measure("header click Subject, a search typed", [&] { return clickHeader(mail::MailboxList::subjectColumn); });
    measure("header click Date, a search typed", [&] { return clickHeader(mail::MailboxList::dateColumn); });
    clearSearch();
    // Back to newest first.
    if (box()->list().ascending()) clickHeader(mail::MailboxList::dateColumn);
    until([&] { return !box()->list().loading(); });
    idle(300);
    // All Mail and back to the Inbox, by the sidebar.
    auto clickRow = [&](const char* key) {
      const QModelIndex at = w.sidebar()->indexOf({email, key});
      w.sidebar()->scrollTo(at);
      const double t0 = nowMs();
      QTest::mouseClick(w.sidebar()->viewport(), Qt::LeftButton, {}, w.sidebar()->visualRect(at).center());
      return t0;
    };
    measure("choosing All Mail", [&] { return clickRow("all"); });
    measure("choosing the Inbox", [&] { return clickRow("inbox"); });
    // To Contacts and back to Mail.
    auto tab = [&](const QString& text) {
      for (auto* b : w.findChild<QToolBar*>(QStringLiteral("toolbar"))->findChildren<QAbstractButton*>()) {
        if (b->text() == text && b->isVisible()) {
          const double t0 = nowMs();
          QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
          return t0;
        }
      }
      return nowMs();
    };
    tab(QStringLiteral("Contacts"));
    until([&] { return qobject_cast<contacts::ContactsView*>(w.screen()) != nullptr; });
    idle(500);
    measure("back to Mail from Contacts", [&] { return tab(QStringLiteral("Mail")); }, 0, true);
    for (int n : {1, 10, 200}) {
      const std::string rows = std::to_string(n) + (n == 1 ? " message" : " messages");
      chooseRows(n);
      measure("star " + rows, [&] { return clickBar(QStringLiteral("star")); });
      chooseRows(n);
      measure("archive " + rows, [&] { return clickBar(QStringLiteral("archive")); });
      chooseRows(n);
      measure("delete " + rows, [&] {
        box()->table()->setFocus();
        const double t0 = nowMs();
        QTest::keyClick(box()->table(), Qt::Key_Delete);
        return t0;
      });
    }
    // Select All with the oldest page kept (End, then Home), then Delete: the rows the first page
    // held go.
    {
      QTableView* t = box()->table();
      t->setFocus();
      QTest::keyClick(t, Qt::Key_End);
      until([&] { return !box()->list().loading() && box()->list().rowAt(box()->list().rowCount() - 1); });
      idle(300);
      QTest::keyClick(t, Qt::Key_Home);
      until([&] { return !box()->list().loading() && box()->list().rowAt(0); });
      idle(300);
      QTest::keyClick(t, Qt::Key_A, Qt::ControlModifier);
      until([&] { return box()->list().chosen().size() >= 200; }, 5000);
      idle(300);
      const std::string rows = std::to_string(box()->list().chosen().size()) + " messages";
      measure("select all, then delete (" + rows + ")", [&] {
        t->setFocus();
        const double t0 = nowMs();
        QTest::keyClick(t, Qt::Key_Delete);
        return t0;
      });
    }
    std::printf("round %d of %d done\n", r + 1, repeats);
    std::fflush(stdout);
  }
  for (const auto& what : order) print(what, figures[what]);
  stopped(model);
  return 0;
}
