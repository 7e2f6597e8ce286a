/*
 * Decides what the main window shows: the screen for a status, and within the split screen the
 * selected place and its detail. The free functions compute answers from a status and the loaded
 * sidebars, and turn places into JSON text and back. MainRouting holds the selection and reacts to
 * status changes, published sidebars and the person's choices. Every change of selection goes
 * through setPlace(), which also stores it and clears the pending marks, so a caller that still
 * awaits a sidebar must set its mark after that call.
 */
#include "ambervale/app/main_routing.h"

#include <algorithm>
#include <utility>

#include <QTimer>

namespace ambervale::app {

using mail::Place;
using mail::Scope;
using mail::Tab;

// The order matters: a missing client leads to setup even when accounts are listed.
Screen screenFor(const std::optional<api::Status>& status) {
  if (!status) return Screen::progress;
  if (!status->client) return Screen::setup;
  if (status->accounts.empty()) return Screen::firstAccount;
  return Screen::split;
}

FrameParts frameParts(const std::optional<QString>& problem, const std::optional<api::Status>& status,
                      bool loginEnabled, bool noteDismissed) {
  // The problem is passed on even without a status. Of the sign-in parts at most one is set, as
  // waiting wins over an error, and the login note needs at least one account.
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

SignInNotice splitSignIn(const std::optional<api::Status>& status, bool detailFramed) {
  if (detailFramed) return {};
  // Both flags are passed as true to keep the login note out; only the two sign-in parts are used.
  const FrameParts f = frameParts(std::nullopt, status, true, true);
  return {f.waitingUrl, f.signInError};
}

namespace {

// Indexed by the value of Place::Kind, so the order must match that enum. The names are also
// stored in the settings: a renamed one makes places kept earlier unreadable.
constexpr const char* kKindNames[] = {"status", "mailbox", "contacts", "calendar"};

}  // namespace

QString placeText(const Place& p) {
  api::Writer w;
  w.put("kind", QString::fromLatin1(kKindNames[static_cast<int>(p.kind)]));
  if (p.kind != Place::Kind::mailbox) {
    w.put("address", p.address);
    return QString::fromStdString(w.json().dump());
  }
  // A missing account key stands for all accounts, and placeFromText() reads it so.
  if (p.scope.account) w.put("account", *p.scope.account);
  const api::Mailbox& m = p.box;
  api::Writer box;
  box.put("key", m.key).put("name", m.name).put("kind", m.kind).put("label", m.label);
  box.put("labelName", m.labelName).put("deleted", m.deleted).put("unread", m.unread);
  box.put("actions", m.actions).put("menu", m.menu).put("leaves", m.leaves);
  if (m.without) box.put("without", *m.without);
  api::Json out = w.json();
  out["box"] = box.json();
  return QString::fromStdString(out.dump());
}

std::optional<Place> placeFromText(const QString& text) {
  // Strict reading: text that does not parse, an unknown kind or a field of the wrong type gives
  // no place at all rather than a partly filled one.
  const auto j = api::Json::parse(text.toStdString(), nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) return std::nullopt;
  const auto str = [&](const char* k) -> std::optional<QString> {
    const auto it = j.find(k);
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
  };
  const auto kind = str("kind");
  // With no kind the loop does not run, and an unknown one matches no name; both end at the final
  // nullopt.
  for (int k = 0; kind && k < 4; ++k) {
    if (*kind != QLatin1String(kKindNames[k])) continue;
    Place p;
    p.kind = static_cast<Place::Kind>(k);
    if (p.kind != Place::Kind::mailbox) {
      const auto address = str("address");
      if (!address) return std::nullopt;
      p.address = *address;
      return p;
    }
    // An account that is present but not a string is rejected. Treating it as absent would widen
    // the place to all accounts.
    if (j.contains("account")) {
      const auto account = str("account");
      if (!account) return std::nullopt;
      p.scope = Scope::of(*account);
    }
    if (!j.contains("box")) return std::nullopt;
    auto box = api::decode<api::Mailbox>(j.at("box"));
    if (!box) return std::nullopt;
    p.box = std::move(*box);
    return p;
  }
  return std::nullopt;
}

QString keptListText(const Place& p, const mail::ListPlace& list) {
  api::Json j = api::Json::object();
  // Both texts are parsed again so that they nest as objects instead of strings with escaped
  // quotes.
  j["place"] = api::Json::parse(placeText(p).toStdString());
  j["list"] = api::Json::parse(mail::listPlaceText(list).toStdString());
  return QString::fromStdString(j.dump());
}

std::optional<std::pair<Place, mail::ListPlace>> keptListFromText(const QString& text) {
  const auto j = api::Json::parse(text.toStdString(), nullptr, /*allow_exceptions=*/false);
  if (!j.is_object() || !j.contains("place") || !j.contains("list")) return std::nullopt;
  // Each part goes back to text for its own reader, so the checks made there hold here too.
  auto p = placeFromText(QString::fromStdString(j.at("place").dump()));
  auto list = mail::listPlaceFromText(QString::fromStdString(j.at("list").dump()));
  if (!p || p->kind != Place::Kind::mailbox || !list) return std::nullopt;
  return std::pair{std::move(*p), std::move(*list)};
}

namespace {

// The sidebar's own record of the mailbox that is the same selection as box.
std::optional<api::Mailbox> findMailbox(const std::vector<api::Folder>& folders, const api::Mailbox& box) {
  // Searches depth first, a folder before its children, and returns the sidebar's record, whose
  // details may be newer than those of box.
  for (const auto& f : folders) {
    if (f.mailbox && *f.mailbox == box) return f.mailbox;
    if (f.children) {
      if (auto m = findMailbox(*f.children, box)) return m;
    }
  }
  return std::nullopt;
}

std::optional<api::Mailbox> findMailbox(const api::Sidebar& s, const api::Mailbox& box) {
  // The plain mailboxes come first, then the folder tree.
  for (const auto& m : s.mailboxes) {
    if (m == box) return m;
  }
  return findMailbox(s.folders, box);
}

// The key of the sidebar that lists a mailbox place's row.
QString sidebarKeyOf(const Place& p, const QStringList& ready) {
  return p.scope.account ? *p.scope.account : mail::sidebarKey(ready);
}

}  // namespace

std::optional<Place> stillThere(const Place& left, const api::Status& status, const mail::LabelStore& labels) {
  // A status page needs its account only to be listed, while the other kinds need it to be ready.
  // The answer for a mailbox may carry a newer record than the place passed in.
  const QStringList ready = mail::readyEmails(status);
  switch (left.kind) {
    case Place::Kind::status:
      for (const auto& a : status.accounts) {
        if (a.email == left.address) return left;
      }
      return std::nullopt;
    case Place::Kind::contacts:
      if (ready.contains(left.address)) return left;
      return std::nullopt;
    case Place::Kind::calendar:
      // An empty address is the calendar of all accounts and stays valid whatever is ready.
      if (left.address.isEmpty() || ready.contains(left.address)) return left;
      return std::nullopt;
    case Place::Kind::mailbox: {
      // A mailbox of all accounts is a row only while two or more are ready.
      const auto& account = left.scope.account;
      if (account ? !ready.contains(*account) : ready.size() < 2) return std::nullopt;
      // A null sidebar means it is not loaded, which is different from a loaded one that lacks the
      // mailbox.
      if (const auto* s = labels.sidebar(sidebarKeyOf(left, ready))) {
        if (auto m = findMailbox(*s, left.box)) return Place::mailbox(left.scope, std::move(*m));
        return std::nullopt;  // that label is gone
      }
      // Shown at once with the record kept; its sidebar confirms it when it comes.
      return left;
    }
  }
  return std::nullopt;
}

FirstPlace firstPlace(const std::optional<Place>& kept, const api::Status& status, const mail::LabelStore& labels,
                      bool loadEnded) {
  using K = FirstPlace::Kind;
  // A kept place that still exists wins. Otherwise the Inbox is placed at once, but only while its
  // sidebar is absent and loading has not ended.
  const QStringList ready = mail::readyEmails(status);
  if (ready.isEmpty()) return {};
  if (kept) {
    if (auto p = stillThere(*kept, status, labels)) return {K::placed, std::move(p)};
  }
  // The Mail tab starts on its first mailbox, the Inbox: at once, as a kept place would, with the
  // record its sidebar confirms when it comes.
  if (!loadEnded && !labels.sidebar(mail::sidebarKey(ready))) {
    // One ready account gives its own Inbox, two or more the Inbox of all accounts.
    return {K::placed, Place::mailbox(ready.size() == 1 ? Scope::of(ready.front()) : Scope::all(), firstInbox())};
  }
  return {};
}

api::Mailbox firstInbox() {
  // Only the identifying fields are filled in. sidebarsPublished() later finds the full record by
  // the key.
  api::Mailbox m;
  m.key = m.kind = QStringLiteral("inbox");
  m.name = QStringLiteral("Inbox");
  m.label = QStringLiteral("INBOX");
  return m;
}

namespace {

QStringList allEmails(const api::Status& s) {
  QStringList out;
  for (const auto& a : s.accounts) out << a.email;
  return out;
}

std::vector<qint64> totals(const api::Status& s) {
  std::vector<qint64> out;
  // Both counts are summed, so a message that passes from one to the other leaves the total alone:
  // 1200 + 5 and 1199 + 6 are both 1205.
  for (const auto& a : s.accounts) out.push_back(a.counts.messages + a.counts.deleted);
  return out;
}

}  // namespace

// The model and the settings are held by reference and must outlive this object. The stored places
// are read here but selected only once the split screen shows.
MainRouting::MainRouting(StatusModel& model, QSettings& settings, std::function<void()> activate, QObject* parent)
    : QObject(parent), model_(model), settings_(settings), activate_(std::move(activate)) {
  connect(&model_, &client::WorkerModelBase::stateChanged, this, &MainRouting::statusChanged);
  connect(&labels_, &mail::LabelStore::sidebarsChanged, this, [this] {
    // After the publication that triggered it, with the newest status.
    QTimer::singleShot(0, this, &MainRouting::sidebarsPublished);
  });
  connect(&labels_, &mail::LabelStore::loadFailed, this, [this] {
    QTimer::singleShot(0, this, [this] {
      // The call is deferred, so the state is tested when it runs; a selection made in between is
      // left alone.
      if (firstPending_ && splitShown_ && !place_) {
        placeFirst(true);
        return;
      }
      // The Inbox shown before its sidebar, whose load ended without one: the tab's start.
      if (provisional_ && unconfirmed_ && !labels_.sidebar(*unconfirmed_) && !labels_.loading(*unconfirmed_) &&
          model_.state()) {
        setPlace(start(tab_, *model_.state(), labels_));
      }
    });
  });
  kept_ = placeFromText(settings_.value(QString::fromLatin1(kLastPlace)).toString());
  left_[static_cast<int>(Tab::mail)] = placeFromText(settings_.value(QString::fromLatin1(kLastMailPlace)).toString());
  // A stored place of another tab is dropped, because setTab() would otherwise bring it back under
  // Mail.
  if (left_[0] && left_[0]->tab() != Tab::mail) left_[0].reset();
  // A status that is already there becomes the baseline for the comparisons in statusChanged().
  if (model_.state()) {
    lastEmails_ = allEmails(*model_.state());
    lastTotals_ = totals(*model_.state());
  }
}

// The fallback place of a tab. With no account ready it is the first account's status page, and
// with no accounts there is none.
std::optional<Place> MainRouting::start(Tab tab, const api::Status& status, const mail::LabelStore& labels) {
  const auto readyAccounts = mail::ready(status);
  if (readyAccounts.empty()) {
    if (status.accounts.empty()) return std::nullopt;
    return Place::status(status.accounts.front().email);
  }
  const QStringList emails = mail::readyEmails(status);
  switch (tab) {
    case Tab::mail:
      // An absent or empty sidebar leads to the status page instead; sidebarsPublished() can move
      // on from there later.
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
    // A place whose account has gone falls back to the first account.
    if (!a && !status.accounts.empty()) a = &status.accounts.front();
    if (!a) return d;
    d.account = *a;
    // An account that is still choosing gets the location page, which needs the archive as well.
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
        // Sums over the accounts in scope: one with 1200 messages and 3 deleted and one with 800
        // and none give 2003.
        if (d.emails.contains(a.email)) d.arrived += a.counts.messages + a.counts.deleted;
      }
      break;
    case Place::Kind::contacts:
      // If the account is no longer listed, the detail keeps its default kind and stays without an
      // address.
      if (const api::Account* a = byEmail(place->address)) {
        d.kind = Detail::Kind::contacts;
        d.emails = {a->email};
        d.changed = a->counts.contacts;
      }
      break;
    case Place::Kind::calendar:
      d.kind = Detail::Kind::calendar;
      d.emails = place->address.isEmpty() ? mail::readyEmails(status) : QStringList{place->address};
      // An account without an event count adds 0.
      for (const auto& a : status.accounts) d.changed += a.counts.events.value_or(0);
      break;
    case Place::Kind::status: break;
  }
  return d;
}

Detail MainRouting::detail() const {
  if (!model_.state()) return {};
  // The first selection is on its way: a blank detail rather than a page that flashes by.
  if (firstPending_ && splitShown_ && !place_) return {};
  return detail(place_, *model_.state());
}

void MainRouting::setPlace(std::optional<Place> p) {
  // An equal place keeps the detail's identity; only its stored record is refreshed.
  const bool same = p == place_;
  // Any selection ends the first-start phase, so all of its marks go together. This includes
  // kept_, which callers must compare before they get here.
  firstPending_ = false;
  kept_.reset();
  unconfirmed_.reset();
  provisional_ = false;
  place_ = std::move(p);
  // Clearing the selection stores nothing, so the next start still returns to the last real place.
  if (place_) {
    settings_.setValue(QString::fromLatin1(kLastPlace), placeText(*place_));
    left_[static_cast<int>(place_->tab())] = place_;
    if (place_->tab() == Tab::mail) settings_.setValue(QString::fromLatin1(kLastMailPlace), placeText(*place_));
  }
  if (!same) emit placeChanged();
}

// Makes the first selection from the kept place, the early Inbox or the tab's start. It can run
// several times, since it leaves everything pending while firstPlace() says to wait.
void MainRouting::placeFirst(bool loadEnded) {
  const auto& s = model_.state();
  if (!s) return;
  const FirstPlace f = firstPlace(kept_, *s, labels_, loadEnded);
  if (f.kind == FirstPlace::Kind::waiting) return;
  std::optional<Place> p = f.kind == FirstPlace::Kind::placed ? f.place : start(tab_, *s, labels_);
  // The first selection is the person's own or the first mailbox: sidebar loads leave it.
  if (f.kind == FirstPlace::Kind::placed || (p && p->kind == Place::Kind::mailbox)) openedMail_ = true;
  // The tab is set directly, since setTab() would make a selection of its own.
  if (p && p->tab() != tab_) {
    tab_ = p->tab();
    emit tabChanged();
  }
  // Holds the key of the sidebar still to come when a mailbox is shown ahead of it; a loaded
  // sidebar needs no confirmation.
  std::optional<QString> confirm;
  if (p && p->kind == Place::Kind::mailbox) {
    if (QString key = sidebarKeyOf(*p, mail::readyEmails(*s)); !labels_.sidebar(key)) confirm = key;
  }
  // Must be worked out before setPlace(), which moves p away and resets kept_.
  const bool fromNothing = !(kept_ && p && *kept_ == *p);
  setPlace(std::move(p));
  // Set after setPlace(), which would clear both marks.
  unconfirmed_ = confirm;
  provisional_ = confirm && fromNothing;
}

void MainRouting::select(std::optional<Place> p) {
  // The user's own choice: no sidebar that arrives later moves it to the Inbox.
  // A sidebar that does not list the selection yet (its first one still coming, or a mailbox
  // restored before its sidebar) has no row of it to take away: the list getting the focus
  // leaves it.
  if (!p && (firstPending_ || unconfirmed_)) return;
  // Choosing nothing counts as a choice too, once nothing is pending.
  openedMail_ = true;
  setPlace(std::move(p));
}

// Switches the tab and then its selection: the place left there if it still exists, otherwise the
// tab's start. Without a status only the tab changes.
void MainRouting::setTab(Tab t) {
  if (t == tab_) return;
  tab_ = t;
  emit tabChanged();
  const auto& s = model_.state();
  if (!s || (place_ && place_->tab() == t)) return;
  // Back to where the person left this tab, so an action there reaches the mailbox it shows.
  std::optional<Place> back;
  if (const auto& left = left_[static_cast<int>(t)]) back = stillThere(*left, *s, labels_);
  if (!back) {
    setPlace(start(t, *s, labels_));
    return;
  }
  // A mailbox whose sidebar is not here yet is confirmed by it when it comes, as at a start.
  std::optional<QString> confirm;
  if (back->kind == Place::Kind::mailbox) {
    if (QString key = sidebarKeyOf(*back, mail::readyEmails(*s)); !labels_.sidebar(key)) confirm = key;
  }
  // provisional_ stays false after this, so a mailbox that its sidebar turns out to lack gives way
  // to the tab's start instead of being matched by key.
  setPlace(std::move(back));
  unconfirmed_ = confirm;
}

// Runs each time the split screen appears, also after another screen took its place. Sidebars load
// even when a selection exists; the selection itself is then left alone.
void MainRouting::splitShown() {
  splitShown_ = true;
  const auto& s = model_.state();
  if (!s) return;
  labels_.loadAll(mail::readyEmails(*s), model_);
  if (place_) return;
  if (firstPending_) {
    placeFirst(false);
  } else {
    setPlace(start(tab_, *s, labels_));
  }
}

// Works in three steps: confirm a mailbox shown ahead of its sidebar, make a first selection that
// is still pending, and then open the first mailbox once if Mail still rests on a status page.
void MainRouting::sidebarsPublished() {
  // A mailbox restored before its sidebar came: a label removed since moves on to the tab's start.
  if (const auto* sb = unconfirmed_ ? labels_.sidebar(*unconfirmed_) : nullptr) {
    // Copied first, because the mark is cleared here and again by setPlace().
    const bool provisional = provisional_;
    unconfirmed_.reset();
    provisional_ = false;
    if (place_ && model_.state()) {
      if (provisional) {
        // The first start's Inbox takes its sidebar's own record (its actions, its count).
        const auto& boxes = sb->mailboxes;
        // Matched by key, as firstInbox() leaves the other details unset. A restored mailbox is
        // looked up as a whole selection, folders included, in the other branch.
        const auto it = std::ranges::find_if(boxes, [&](const api::Mailbox& m) { return m.key == place_->box.key; });
        setPlace(it != boxes.end() ? Place::mailbox(place_->scope, *it) : start(tab_, *model_.state(), labels_));
      } else if (!findMailbox(*sb, place_->box)) {
        setPlace(start(tab_, *model_.state(), labels_));
      }
    }
  }
  if (splitShown_ && firstPending_ && !place_) {
    placeFirst(false);
    return;
  }
  // openedMail_ makes this happen once, and never after the person has chosen something.
  if (!splitShown_ || openedMail_ || tab_ != Tab::mail) return;
  if (place_ && place_->kind != Place::Kind::status) return;
  const auto& s = model_.state();
  if (!s) return;
  auto p = start(Tab::mail, *s, labels_);
  // start() may give the status page again when the sidebar has no mailbox. openedMail_ then stays
  // false and the next publication tries again.
  if (p && p->kind == Place::Kind::mailbox) {
    openedMail_ = true;
    setPlace(std::move(p));
  }
}

// Follows each new status: it tracks the split screen, brings up an account that waits for its
// location, and reloads sidebars when message totals moved.
void MainRouting::statusChanged() {
  const auto& s = model_.state();
  if (!s) return;
  QStringList emails = allEmails(*s);
  std::vector<qint64> t = totals(*s);
  const bool emailsMoved = emails != lastEmails_, totalsMoved = t != lastTotals_;
  // Saved before any return, so a change seen on another screen is not taken for new later.
  lastEmails_ = emails;
  lastTotals_ = t;
  if (screenFor(s) != Screen::split) {
    // Cleared so that the split screen's return goes through splitShown() and loads the sidebars
    // again.
    splitShown_ = false;
    return;
  }
  if (!splitShown_) {
    splitShown();
    return;
  }
  // A removed account also changes the list, so the state of the last account is tested too; one
  // that is already selected is left as it is.
  if (emailsMoved && !emails.isEmpty()) {
    const QString last = emails.back();
    const auto current = place_ ? place_->email() : std::nullopt;
    if (current != last && s->accounts.back().state == QLatin1String("choosing")) {
      if (tab_ != Tab::mail) {
        tab_ = Tab::mail;
        emit tabChanged();
      }
      setPlace(Place::status(last));
      // The callback is optional, and calling an empty one would throw.
      if (activate_) activate_();
    }
  }
  // A status that moved only the progress of a sync leaves the totals equal and loads nothing.
  if (totalsMoved) labels_.loadAll(mail::readyEmails(*s), model_);
}

void MainRouting::keepList(const Place& p, const mail::ListPlace& list) {
  if (p.kind != Place::Kind::mailbox) return;
  const QString key = QString::fromLatin1(kLastMailList), text = keptListText(p, list);
  // Compared first, so an unchanged list position causes no write.
  if (settings_.value(key).toString() != text) settings_.setValue(key, text);
}

std::optional<mail::ListPlace> MainRouting::takeList(const Place& p) {
  // The first call uses up the kept list whether or not it matches, so later visits to the mailbox
  // start without it.
  if (std::exchange(listTaken_, true)) return std::nullopt;
  auto kept = keptListFromText(settings_.value(QString::fromLatin1(kLastMailList)).toString());
  if (!kept || kept->first != p) return std::nullopt;
  return std::move(kept->second);
}

bool MainRouting::loginNoteDismissed() const {
  return settings_.value(QString::fromLatin1(kLoginNoteDismissed), false).toBool();
}

void MainRouting::dismissLoginNote() {
  settings_.setValue(QString::fromLatin1(kLoginNoteDismissed), true);
  // Written out at once instead of waiting for the delayed write of QSettings, so the dismissal
  // survives a sudden end of the program.
  settings_.sync();
}

QString MainRouting::calendarSpan() const {
  return settings_.value(QString::fromLatin1(kCalendarSpan), QString::fromLatin1(kDefaultCalendarSpan)).toString();
}

}  // namespace ambervale::app
