// A worker model for view tests: it records each request's name and JSON and answers from a
// script, on the GUI thread, on the next turn of the event loop (or at deliver()). The rules of the
// awaited and fire-and-forget calls are the real model's (worker_model.cpp).
//
//   FakeWorkerModel<Status> m;
//   m.answer("search", nlohmann::json{{"rows", nlohmann::json::array()}, {"total", 0}});
//   m.answerOnce("act", ZumbrelError::Refused("no such label"));
//   view.run();  m.deliver();
//   EXPECT_EQ(m.sent().back().name, "search");
#pragma once

#include <deque>
#include <map>
#include <vector>

#include <QCoreApplication>

#include "ambervale/client/worker_model.h"

namespace ambervale::client {

template <class T>
class FakeWorkerModel : public WorkerModel<T> {
 public:
  using Answer = std::expected<nlohmann::json, ZumbrelError>;
  using Script = std::function<Answer(const nlohmann::json& body)>;

  // One request as it reached the worker.
  struct Sent {
    QString name;
    nlohmann::json body;  // null when the text was not JSON
    bool showsBusy = false;
  };

  explicit FakeWorkerModel(QObject* parent = nullptr) : WorkerModel<T>(parent) {}

  // The standing answer for every request of that name (replacing an earlier one).
  void answer(const QString& name, Answer a) {
    scripts_[name] = [a = std::move(a)](const nlohmann::json&) { return a; };
  }
  // An answer computed from the request's JSON.
  void answerWith(const QString& name, Script s) { scripts_[name] = std::move(s); }
  // As the worker ends a search when a newer one supersedes it: a request of that name ends each
  // one still waiting for which ends(newer body, waiting body) holds, which then answers e.
  void endsWaiting(const QString& name, std::function<bool(const nlohmann::json&, const nlohmann::json&)> ends,
                   ZumbrelError e) {
    ends_[name] = {std::move(ends), std::move(e)};
  }
  // Answers used once each, in order, before the standing one.
  void answerOnce(const QString& name, Answer a) { once_[name].push_back(std::move(a)); }

  // Every request sent so far, in order, and those of one name.
  const std::vector<Sent>& sent() const { return sent_; }
  std::vector<Sent> sent(const QString& name) const {
    std::vector<Sent> out;
    for (const auto& s : sent_) {
      if (s.name == name) out.push_back(s);
    }
    return out;
  }
  void clearSent() { sent_.clear(); }

  // While held, answers wait until deliver(); otherwise they come on the next event-loop turn.
  void hold(bool on) { held_ = on; }
  // Answers every request still waiting, in the order they were sent.
  void deliver() {
    while (!waiting_.empty()) deliverFirst();
  }
  // Answers the first request still waiting alone (what it sends meanwhile keeps waiting).
  void deliverFirst() {
    if (waiting_.empty()) return;
    Waiting w = std::move(waiting_.front());
    waiting_.pop_front();
    reply(w);
  }
  // Answers the waiting requests of one name only, in order; the others keep waiting.
  void deliver(const QString& name) {
    std::deque<Waiting> rest;
    while (!waiting_.empty()) {
      Waiting w = std::move(waiting_.front());
      waiting_.pop_front();
      if (w.name != name) {
        rest.push_back(std::move(w));
        continue;
      }
      reply(w);
    }
    for (auto& w : waiting_) rest.push_back(std::move(w));  // sent while answering
    waiting_ = std::move(rest);
  }
  size_t waiting() const { return waiting_.size(); }

  // What the worker would publish and what the program would see.
  void publish(T status) { this->apply(std::move(status)); }
  void setProblemText(std::optional<QString> p) { this->setProblem(std::move(p)); }
  void startFailedAlreadyRunning(const QString& text) {
    worker_ = false;
    this->setAlreadyRunning();
    this->setProblem(ZumbrelError::AlreadyRunning(text).description());
  }
  void setHasWorker(bool on) {
    worker_ = on;
    emit this->changed();
  }
  void setWorkerState(WorkerState s) {
    state_ = s;
    emit this->changed();
  }
  void setRestarts(qint64 n) {
    restarts_ = n;
    emit this->changed();
  }
  void keepsStopping() { this->giveUp(); }
  void ranHealthily() { this->recovered(); }
  bool stopped() const { return stopped_; }

  bool hasWorker() const override { return worker_; }
  WorkerState workerState() const override { return worker_ ? state_ : WorkerState::stopped; }
  qint64 workerRestarts() const override { return restarts_; }
  bool isBusy() const override { return worker_ && busy_ > 0; }
  bool isBusy(const QString& tag) const override {
    auto it = busyByName_.find(tag);
    return worker_ && it != busyByName_.end() && it->second > 0;
  }
  void stop() override {
    stopped_ = true;
    state_ = WorkerState::stopped;
    emit this->changed();
  }

 protected:
  void send(const std::string& name, const std::string& json, bool showsBusy,
            typename WorkerModelBase::Check check, typename WorkerModelBase::RawHandler answer) override {
    QString n = QString::fromStdString(name);
    auto body = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
    if (body.is_discarded()) body = nullptr;
    sent_.push_back({n, body, showsBusy});
    Answer a = std::unexpected(ZumbrelError::Failed(QStringLiteral("no answer scripted for ") + n));
    if (auto it = once_.find(n); it != once_.end() && !it->second.empty()) {
      a = std::move(it->second.front());
      it->second.pop_front();
    } else if (auto s = scripts_.find(n); s != scripts_.end()) {
      a = s->second(body);
    }
    // A null answer stands for a reply without payload, as the bridge gives it.
    RawReply reply = !a              ? RawReply(std::unexpected(a.error()))
                     : a->is_null() ? RawReply(QByteArray())
                                    : RawReply(QByteArray::fromStdString(DumpJSON(*a)));
    if (reply && check) {
      if (auto e = check(*reply)) reply = std::unexpected(*e);
    }
    if (showsBusy) {
      ++busy_;
      ++busyByName_[n];
      emit this->changed();
    }
    if (auto e = ends_.find(n); e != ends_.end()) {
      for (auto& w : waiting_) {
        if (w.name == n && e->second.first(body, w.body)) w.reply = std::unexpected(e->second.second);
      }
    }
    waiting_.push_back({n, showsBusy, std::move(reply), std::move(answer), body});
    if (!held_) {
      QMetaObject::invokeMethod(
          this, [this] { if (!held_) deliver(); }, Qt::QueuedConnection);
    }
  }

 private:
  struct Waiting {
    QString name;
    bool showsBusy;
    RawReply reply;
    typename WorkerModelBase::RawHandler answer;
    nlohmann::json body;
  };
  std::map<QString, std::pair<std::function<bool(const nlohmann::json&, const nlohmann::json&)>, ZumbrelError>> ends_;
  void reply(Waiting& w) {
    if (w.showsBusy) {
      --busy_;
      if (--busyByName_[w.name] <= 0) busyByName_.erase(w.name);
      emit this->changed();
    }
    w.answer(std::move(w.reply));
  }
  std::map<QString, Script> scripts_;
  std::map<QString, std::deque<Answer>> once_;
  std::vector<Sent> sent_;
  std::deque<Waiting> waiting_;
  std::map<QString, int> busyByName_;
  int busy_ = 0;
  bool held_ = false;
  bool worker_ = true;
  bool stopped_ = false;
  WorkerState state_ = WorkerState::running;
  qint64 restarts_ = -1;
};

}  // namespace ambervale::client
