#include "ambervale/app/account_page.h"

#include <cmath>
#include <filesystem>

#include <QPointer>
#include <QRegularExpression>
#include <QStandardPaths>

#include "ambervale/app/texts.h"
#include "ambervale/common/format.h"
#include "ambervale/common/links.h"

namespace ambervale::app {

namespace {

QString u(const char* s) { return QString::fromUtf8(s); }

bool is(const QString& state, const char* word) { return state == QLatin1String(word); }

// A pace in messages a minute, the measured rate and Gmail's limit alike, so that one pace reads as
// one figure: to the nearest ten from a hundred up (a measured rate wavers by a few), rounded half
// away from zero and grouped; beyond 64 bits the whole digits. The words after it, for one or more.
std::pair<QString, const char*> pace(double perMinute, const QLocale& locale) {
  if (std::fabs(perMinute) >= 9.0e18) return {locale.toString(std::round(perMinute), 'f', 0), text::kRate};
  long long n = std::llround(perMinute);
  if (n >= 100) n = (n + 5) / 10 * 10;
  return {common::count(n, locale), n == 1 ? text::kRateOne : text::kRate};
}

// "About 300 messages a minute".
QString aboutRate(double perMinute, const QLocale& locale) {
  const auto [figure, words] = pace(perMinute, locale);
  return u(text::kLimitBefore) + figure + u(words);
}

bool needsSignIn(const std::optional<api::Account::Side>& s) { return s && is(s->state, "needs-sign-in"); }

// Spaces and tabs off both ends; other white space stays.
QString trimSpacesAndTabs(const QString& s) {
  qsizetype b = 0, e = s.size();
  auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
  while (b < e && blank(s[b])) ++b;
  while (e > b && blank(s[e - 1])) --e;
  return s.mid(b, e - b);
}

// The folder that holds dir, trailing separators aside.
}  // namespace

AccountDot accountDot(const api::Account& a) {
  if (!a.healthy) return AccountDot::orange;
  return is(a.state, "syncing") ? AccountDot::accent : AccountDot::green;
}

AccountPageLook accountPageLook(const api::Account& a, const QDateTime& now, const QLocale& locale) {
  using common::byteCount;
  using common::count;
  AccountPageLook l;
  l.email = a.email;
  // The worker writes its counts in English digits: in the locale's, as every figure on the page.
  l.line = common::localCounts(a.line, locale);
  const bool working = is(a.state, "syncing") || is(a.state, "moving") || is(a.state, "importing");
  if (working && a.total > 0) {
    l.progress = std::pair{a.done, a.total};
    if (is(a.state, "syncing") && a.perMinute > 0) l.rate = aboutRate(a.perMinute, locale);
  }
  if (!a.error.isEmpty()) l.note = common::localCounts(a.error, locale);
  else if (a.spaceNote && !a.spaceNote->isEmpty()) l.note = common::localCounts(*a.spaceNote, locale);
  l.dir = a.dir;
  l.changeEnabled = !is(a.state, "moving");

  auto row = [&](const char* label, QString value) { l.rows.emplace_back(u(label), std::move(value)); };
  row(text::kMessages, count(a.counts.messages, locale));
  // The messages' own size: a move's figure counts the whole folder, index and history too.
  row(text::kOnDisk, byteCount(a.counts.bytes, locale) + u(text::kOfMail));
  if (a.free && *a.free > 0) {
    QString v = byteCount(*a.free, locale);
    if (a.needed && *a.needed > 0) v += u(text::kAbout) + byteCount(*a.needed, locale) + u(text::kStillToDownload);
    row(text::kFreeOnDisk, v);
  }
  if (a.counts.deleted > 0) row(text::kDeletedKept, count(a.counts.deleted, locale));
  // Mid-sentence the state's first letter is small; the relative time stays as the locale writes
  // it ("vor 5 Sekunden").
  auto side = [&](const std::optional<api::Account::Side>& s) {
    if (!s) return QString();
    const QString d = common::localCounts(s->display(now, locale), locale);
    QString time;
    if (auto at = api::Account::date(s->lastSync); at && is(s->state, "idle")) time = common::relativeTime(*at, now, locale);
    const qsizetype words = d.endsWith(time) ? d.size() - time.size() : d.size();
    return u(text::kSideSep) + locale.toLower(d.left(words)) + d.mid(words);
  };
  row(text::kContacts, count(a.counts.contacts, locale) + u(text::kAndOthersBefore) +
                           count(a.counts.otherContacts, locale) +
                           u(a.counts.otherContacts == 1 ? text::kOther : text::kOthers) + side(a.contactsSync));
  row(text::kCalendars, count(a.counts.calendars.value_or(0), locale) + QStringLiteral(", ") +
                            count(a.counts.events.value_or(0), locale) + u(text::kEvents) + side(a.calendarsSync));
  if (a.settingsSync) row(text::kGmailSettings, common::localCounts(a.settingsSync->display(now, locale), locale));
  if (a.limit && *a.limit > 0) row(text::kGmailLimit, aboutRate(static_cast<double>(*a.limit), locale));
  l.importText = (a.limit && *a.limit > 0
                      ? u(text::kImportRateBefore) + pace(static_cast<double>(*a.limit), locale).first +
                            u(pace(static_cast<double>(*a.limit), locale).second) + QStringLiteral(".")
                      : u(text::kImportUsualRate)) +
                 u(text::kImportText);
  const auto last = api::Account::date(a.lastSync);
  row(text::kLastSynced, last ? common::relativeTime(*last, now, locale) : u(text::kNotYet));
  if (is(a.state, "idle") || is(a.state, "retrying")) {
    if (auto next = api::Account::date(a.nextSync)) {
      // The locale's short time without its seconds, which some (C among them) carry.
      QString format = locale.timeFormat(QLocale::ShortFormat);
      format.remove(QRegularExpression(QStringLiteral("[:.]s+")));
      row(text::kNext, locale.toString(next->toLocalTime().time(), format));
    }
  }

  l.syncNowEnabled = !is(a.state, "paused");
  l.middle = is(a.state, "signed-out") ? AccountPageLook::Middle::signInAgain
             : is(a.state, "paused")   ? AccountPageLook::Middle::resume
                                       : AccountPageLook::Middle::pause;
  l.signInStrip = needsSignIn(a.calendarsSync) || needsSignIn(a.settingsSync);
  l.spam = a.spam.value_or(false);
  l.importEnabled = !is(a.state, "importing") && !is(a.state, "moving");
  l.exportEnabled = a.fullSync;
  return l;
}

QUrl takeoutLink() {
  QUrl url;
  url.setScheme(QStringLiteral("https"));
  url.setHost(u(kTakeoutHost));
  url.setPath(u(text::kTakeoutPath));
  return url;
}

QString takeoutLinkTitle() { return u(text::kMakeOneAt) + u(kTakeoutHost); }

AccountPage::AccountPage(StatusModel& model, common::Panels& panels, common::Workspace& workspace, RoomCheck room,
                         Tell tell, QObject* app, QObject* parent)
    : QObject(parent),
      model_(model),
      panels_(panels),
      workspace_(workspace),
      room_(std::move(room)),
      tell_(std::move(tell)),
      app_(app) {}

void AccountPage::setAccount(const api::Account& a) {
  if (a == account_) return;
  account_ = a;
  emit changed();
}

void AccountPage::syncNow() { model_.fire(api::SyncNow{account_.email}, true); }

void AccountPage::pauseOrResume() {
  model_.fire(api::SetPaused{account_.email, !is(account_.state, "paused")}, true);
}

// A window on the folder itself, nothing selected in it.
void AccountPage::showInFileManager() {
  if (!account_.dir.isEmpty()) workspace_.openFile(account_.dir);
}

void AccountPage::askRemove() {
  removing_ = account_;
  emit changed();
}

void AccountPage::answerRemove(bool remove) {
  if (!removing_) return;
  const QString email = removing_->email;
  removing_.reset();
  if (remove) model_.fire(api::RemoveAccount{email}, true);
  emit changed();
}

QString AccountPage::removeTitle() const {
  return u(text::kRemoveTitleBefore) + (removing_ ? removing_->email : account_.email) + QLatin1Char('?');
}

QString AccountPage::removeMessage() const {
  return u(text::kRemoveMessage) + (removing_ ? removing_->dir : account_.dir) + QLatin1Char('.');
}

void AccountPage::setSpam(bool on) { model_.fire(api::SetSpam{account_.email, on}, true); }

void AccountPage::move() {
  const QString email = account_.email;
  common::Panels::Open o;
  o.message = u(text::kMoveBefore) + email + u(text::kMoveMiddle) + email + u(text::kMoveAfter);
  o.prompt = u(text::kMoveHere);
  o.files = false;
  o.folders = true;
  o.canCreateFolders = true;
  o.directory = common::parentFolder(account_.dir);
  auto chosen = panels_.open(o);
  if (!chosen || chosen->isEmpty()) return;
  const QString folder = chosen->front();
  // The page may be gone by the answer: the move still happens.
  // A refusal is told in a warning: the problem banner would go with the next status.
  room_(api::Room{email, QStringLiteral("location"), folder, {}},
        [model = &model_, app = QPointer<QObject>(app_), tell = tell_, email, folder](bool ok) {
          if (!ok || !app) return;
          // The reply (the fresh status) is not read: only a refusal is told.
          const api::SetLocation request{email, folder};
          model->call(std::string(api::SetLocation::name), client::EncodeRequest(request), true, app,
                      [tell, email](client::RawReply r) {
                        if (r || !tell) return;
                        tell(email + u(text::kNotMoved), r.error().description() + QLatin1Char('.'));
                      });
        });
}

void AccountPage::signInAgain() {
  model_.call(api::SignIn{account_.email, QString()}, true, app_,
              [ws = &workspace_](std::expected<api::SignIn::Reply, client::ZumbrelError> reply) {
                if (!reply) return;
                if (auto url = common::openableLink(reply->url, {"https", "http"})) ws->openUrl(*url);
              });
}

void AccountPage::importTakeoutFiles() { importTakeout(false); }
void AccountPage::importTakeoutFolder() { importTakeout(true); }

void AccountPage::importTakeout(bool folder) {
  const QString email = account_.email;
  common::Panels::Open o;
  o.message = u(text::kTakeoutPanelBefore) + email + u(text::kTakeoutPanelAfter);
  o.prompt = u(text::kImport);
  o.files = !folder;
  o.folders = folder;
  o.several = !folder;
  o.directory = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  auto chosen = panels_.open(o);
  if (!chosen || chosen->isEmpty()) return;
  const QStringList paths = *chosen;
  room_(api::Room{email, QStringLiteral("takeout"), QString(), paths}, [model = &model_, email, paths](bool ok) {
    if (ok) model->fire(api::ImportTakeout{email, paths}, true);
  });
}

void AccountPage::openTakeoutLink() { workspace_.openUrl(takeoutLink()); }

void AccountPage::exportMbox() {
  const QString email = account_.email;
  notes_[email] = u(text::kExporting);
  emit changed();
  // Bound to the page: a page shown afresh has lost its notes. The note goes to the account the
  // export was made for, whichever account is shown when it ends.
  model_.call(api::ExportMbox{email, trimSpacesAndTabs(exportLabel_)}, true, this,
              [this, email](std::expected<api::ExportMbox::Reply, client::ZumbrelError> reply) {
                if (!reply) {
                  notes_[email] = reply.error().description();
                } else {
                  notes_[email] = common::count(reply->count) + u(text::kExported) + reply->path;
                  workspace_.reveal(reply->path);
                }
                emit changed();
              });
}

std::optional<QString> AccountPage::exportNote() const {
  auto it = notes_.find(account_.email);
  if (it == notes_.end()) return std::nullopt;
  return it->second;
}

}  // namespace ambervale::app
