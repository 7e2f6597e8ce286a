// The one object through which the views see and call the worker. Views hold a WorkerModel<T>
// (T = the status record); the program makes a ZumbrelModel<T> (zumbrel_model.h), view tests a
// FakeWorkerModel<T> (testing/app/fake_worker_model.h). Everything here lives on the GUI thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include "ambervale/client/request.h"

namespace ambervale::client {

// The worker's own words that the model shows.
inline constexpr const char* kKeepsStopping = "The worker keeps stopping. Try reinstalling.";

// Everything of the model that does not depend on the status type; moc cannot read templates.
class WorkerModelBase : public QObject {
  Q_OBJECT
 public:
  using RawHandler = std::function<void(RawReply)>;
  // Reads a successful payload; an error makes the request fail with it (counted as its failure).
  using Check = std::function<std::optional<ZumbrelError>(const QByteArray&)>;

  // The one problem text the views show (banner, menu), or none.
  std::optional<QString> problem() const { return problem_; }
  // True once a start failed because another process holds the worker lock; never reset.
  bool isAlreadyRunning() const { return alreadyRunning_; }
  // False after a failed start: then every call fails with notRunning.
  virtual bool hasWorker() const = 0;
  // The client's run state; stopped without a worker.
  virtual WorkerState workerState() const = 0;
  // How often the supervisor restarted the worker since it last counted afresh; -1 when unknown.
  virtual qint64 workerRestarts() const { return -1; }
  // Requests begun with showsBusy and not yet answered: all of them, or those of one request name.
  virtual bool isBusy() const = 0;
  virtual bool isBusy(const QString& tag) const = 0;
  // Stops the worker (the quit command); nothing without one.
  virtual void stop() = 0;

  // Awaited: sends the record and hands the decoded reply or the error to done, later, on the GUI
  // thread. Waits up to 10 s for a worker that is still starting. When context is given and is
  // destroyed before the answer, done is dropped. Errors reach done only; the model is unchanged.
  template <NamedRequest R>
  void call(const R& req, bool showsBusy, QObject* context,
            std::function<void(std::expected<typename R::Reply, ZumbrelError>)> done) {
    using Reply = typename R::Reply;
    // Decoded once, inside the request, so an unreadable reply counts as the request's failure.
    auto decoded = std::make_shared<std::optional<Reply>>();
    call(
        std::string(R::name), EncodeRequest(req), showsBusy, context,
        [decoded, done = std::move(done)](RawReply r) {
          if (!r) return done(std::unexpected(std::move(r.error())));
          if (*decoded) return done(std::move(**decoded));
          done(DecodeReply<Reply>(*r));
        },
        [decoded](const QByteArray& bytes) -> std::optional<ZumbrelError> {
          auto v = DecodeReply<Reply>(bytes);
          if (!v) return v.error();
          *decoded = std::move(*v);
          return std::nullopt;
        });
  }
  // The same by name, with a JSON text or object; done gets the payload bytes (empty when none).
  void call(const std::string& name, const std::string& json, bool showsBusy, QObject* context,
            RawHandler done, Check check = {});
  void call(const QString& name, const QJsonObject& body, bool showsBusy, QObject* context,
            RawHandler done, Check check = {});

  // Fire and forget: the reply is dropped. A refusal sets problem to the worker's text and skips
  // then; any other outcome runs then (when given). Without a worker: problem = "the worker is
  // not running", nothing is sent and then does not run.
  template <NamedRequest R>
  void fire(const R& req, bool showsBusy, std::function<void()> then = {}) {
    fire(std::string(R::name), EncodeRequest(req), showsBusy, std::move(then),
         [](const QByteArray& bytes) -> std::optional<ZumbrelError> {
           auto v = DecodeReply<typename R::Reply>(bytes);
           return v ? std::nullopt : std::optional<ZumbrelError>(v.error());
         });
  }
  void fire(const std::string& name, const std::string& json, bool showsBusy,
            std::function<void()> then = {}, Check check = {});
  void fire(const QString& name, const QJsonObject& body, bool showsBusy,
            std::function<void()> then = {});

 signals:
  // Any change of the model or of its worker client (state, restarts, busy counts, problem).
  void changed();
  void stateChanged();
  void problemChanged();
  void alreadyRunningChanged();

 protected:
  explicit WorkerModelBase(QObject* parent = nullptr) : QObject(parent) {}

  // Sends one request; answer() must later be called exactly once, on the GUI thread, never from
  // inside send itself, after check (when given) has read a successful payload. Called only while
  // hasWorker().
  virtual void send(const std::string& name, const std::string& json, bool showsBusy, Check check,
                    RawHandler answer) = 0;

  void setProblem(std::optional<QString> p);
  void setAlreadyRunning();
  // The worker keeps stopping: the banner stays, through new statuses, until recovered().
  void giveUp();
  // The worker has run healthily again: the give-up banner goes.
  void recovered();
  bool gaveUp() const { return gaveUp_; }
  // A new status arrived: it clears the problem, but not the give-up banner.
  void statusArrived();

 private:
  std::optional<QString> problem_;
  bool alreadyRunning_ = false;
  bool gaveUp_ = false;
};

// The model with its status type: state() is absent until the first status, then the newest.
template <class T>
class WorkerModel : public WorkerModelBase {
 public:
  const std::optional<T>& state() const { return state_; }

 protected:
  using WorkerModelBase::WorkerModelBase;
  void apply(T value) {
    state_ = std::move(value);
    emit stateChanged();
    statusArrived();
    emit changed();
  }

 private:
  std::optional<T> state_;
};

}  // namespace ambervale::client
