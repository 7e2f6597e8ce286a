#include "ambervale/app/main_routing.h"

#include <QTimer>

namespace ambervale::app {

using mail::Place;
using mail::Scope;
using mail::Tab;

Screen screenFor(const std::optional<api::Status>& status) {
  if (!status) return Screen::progress;
  if (!status->client) return Screen::setup;
  if (status->accounts.empty()) return Screen::firstAccount;
  return Screen::split;
}

FrameParts frameParts(const std::optional<QString>& problem, const std::optional<api::Status>& status,
                      bool loginEnabled, bool noteDismissed) {
  FrameParts f;
  f.problem = problem;
  if (status) {
    if (status->signIn.waiting) {
      f.waitingUrl = status->signIn.url;
    } else if (!status->signIn.error.isEmpty()) {
      f.signInError = status->signIn.error;
    }
    f.loginNote = !loginEnabled && !noteDismissed && !status->accounts.empty();
  }
  return f;
}

namespace {

QStringList allEmails(const api::Status& s) {
  QStringList out;
  for (const auto& a : s.accounts) out << a.email;
  return out;
}

std::vector<qint64> totals(const api::Status& s) {
  std::vector<qint64> out;
  for (const auto& a : s.accounts) out.push_back(a.counts.messages + a.counts.deleted);
  return out;
}

}  // namespace

MainRouting::MainRouting(StatusModel& model, QSettings& settings, std::function<void()> activate, QObject* parent)
    : QObject(parent), model_(model), settings_(settings), activate_(std::move(activate)) {
  connect(&model_, &client::WorkerModelBase::stateChanged, this, &MainRouting::statusChanged);
  connect(&labels_, &mail::LabelStore::sidebarsChanged, this, [this] {
    // After the publication that triggered it, with the newest status.
    QTimer::singleShot(0, this, &MainRouting::sidebarsPublished);
  });
  if (model_.state()) {
    lastEmails_ = allEmails(*model_.state());
    lastTotals_ = totals(*model_.state());
  }
}

std::optional<Place> MainRouting::start(Tab tab, const api::Status& status, const mail::LabelStore& labels) {
  const auto readyAccounts = mail::ready(status);
  if (readyAccounts.empty()) {
    if (status.accounts.empty()) return std::nullopt;
    return Place::status(status.accounts.front().email);
  }
  const QStringList emails = mail::readyEmails(status);
  switch (tab) {
    case Tab::mail:
      if (const auto* s = labels.sidebar(mail::sidebarKey(emails)); s && !s->mailboxes.empty()) {
        return Place::mailbox(emails.size() == 1 ? Scope::of(emails.front()) : Scope::all(), s->mailboxes.front());
      }
      return Place::status(emails.front());
    case Tab::contacts: return Place::contacts(emails.front());
    case Tab::calendar: return Place::calendar(emails.size() == 1 ? emails.front() : QString());
  }
  return std::nullopt;
}

Detail MainRouting::detail(const std::optional<Place>& place, const api::Status& status) {
  Detail d;
  const auto byEmail = [&](const QString& e) -> const api::Account* {
    for (const auto& a : status.accounts) {
      if (a.email == e) return &a;
    }
    return nullptr;
  };
  if (!place || place->kind == Place::Kind::status) {
    d.accountPage = true;
    const api::Account* a = nullptr;
    if (auto e = place ? place->email() : std::nullopt) a = byEmail(*e);
    if (!a && !status.accounts.empty()) a = &status.accounts.front();
    if (!a) return d;
    d.account = *a;
    if (a->state == QLatin1String("choosing")) {
      d.kind = Detail::Kind::chooseLocation;
      d.archive = status.archive;
    } else {
      d.kind = Detail::Kind::accountDetail;
    }
    return d;
  }
  switch (place->kind) {
    case Place::Kind::mailbox:
      d.kind = Detail::Kind::mailbox;
      d.emails = place->scope.emails(status);
      d.mailbox = place->box;
      for (const auto& a : status.accounts) {
        if (d.emails.contains(a.email)) d.arrived += a.counts.messages + a.counts.deleted;
      }
      break;
    case Place::Kind::contacts:
      if (const api::Account* a = byEmail(place->address)) {
        d.kind = Detail::Kind::contacts;
        d.emails = {a->email};
        d.changed = a->counts.contacts;
      }
      break;
    case Place::Kind::calendar:
      d.kind = Detail::Kind::calendar;
      d.emails = place->address.isEmpty() ? mail::readyEmails(status) : QStringList{place->address};
      for (const auto& a : status.accounts) d.changed += a.counts.events.value_or(0);
      break;
    case Place::Kind::status: break;
  }
  return d;
}

Detail MainRouting::detail() const {
  if (!model_.state()) return {};
  return detail(place_, *model_.state());
}

void MainRouting::setPlace(std::optional<Place> p) {
  // An equal place keeps the detail's identity; only its stored record is refreshed.
  const bool same = p == place_;
  place_ = std::move(p);
  if (!same) emit placeChanged();
}

void MainRouting::select(std::optional<Place> p) {
  // The user's own choice: no sidebar that arrives later moves it to the Inbox.
  openedMail_ = true;
  setPlace(std::move(p));
}

void MainRouting::setTab(Tab t) {
  if (t == tab_) return;
  tab_ = t;
  emit tabChanged();
  if (!model_.state()) return;
  if (!place_ || place_->tab() != t) setPlace(start(t, *model_.state(), labels_));
}

void MainRouting::splitShown() {
  splitShown_ = true;
  const auto& s = model_.state();
  if (!s) return;
  labels_.loadAll(mail::readyEmails(*s), model_);
  if (!place_) setPlace(start(tab_, *s, labels_));
}

void MainRouting::sidebarsPublished() {
  if (!splitShown_ || openedMail_ || tab_ != Tab::mail) return;
  if (place_ && place_->kind != Place::Kind::status) return;
  const auto& s = model_.state();
  if (!s) return;
  auto p = start(Tab::mail, *s, labels_);
  if (p && p->kind == Place::Kind::mailbox) {
    openedMail_ = true;
    setPlace(std::move(p));
  }
}

void MainRouting::statusChanged() {
  const auto& s = model_.state();
  if (!s) return;
  QStringList emails = allEmails(*s);
  std::vector<qint64> t = totals(*s);
  const bool emailsMoved = emails != lastEmails_, totalsMoved = t != lastTotals_;
  lastEmails_ = emails;
  lastTotals_ = t;
  if (screenFor(s) != Screen::split) {
    splitShown_ = false;
    return;
  }
  if (!splitShown_) {
    splitShown();
    return;
  }
  if (emailsMoved && !emails.isEmpty()) {
    const QString last = emails.back();
    const auto current = place_ ? place_->email() : std::nullopt;
    if (current != last && s->accounts.back().state == QLatin1String("choosing")) {
      if (tab_ != Tab::mail) {
        tab_ = Tab::mail;
        emit tabChanged();
      }
      setPlace(Place::status(last));
      if (activate_) activate_();
    }
  }
  if (totalsMoved) labels_.loadAll(mail::readyEmails(*s), model_);
}

bool MainRouting::loginNoteDismissed() const {
  return settings_.value(QString::fromLatin1(kLoginNoteDismissed), false).toBool();
}

void MainRouting::dismissLoginNote() {
  settings_.setValue(QString::fromLatin1(kLoginNoteDismissed), true);
  settings_.sync();
}

QString MainRouting::calendarSpan() const {
  return settings_.value(QString::fromLatin1(kCalendarSpan), QString::fromLatin1(kDefaultCalendarSpan)).toString();
}

}  // namespace ambervale::app
