/*
 * Turns an account's status into the texts and flags of the choose-location page, and carries out
 * its two actions. The view and text functions only read the account and locale they are given.
 * Choosing goes in a fixed order: default folder, panel, room question, then the SetLocation
 * request; a cancelled panel or a refused room question ends it before that request.
 */
#include "ambervale/app/choose_location.h"

#include <filesystem>
#include <system_error>

#include "ambervale/api/account_requests.h"
#include "ambervale/app/room_check.h"
#include "ambervale/common/format.h"

namespace ambervale::app {

namespace {

QString neededSize(const api::Account& a, const QLocale& locale) {
  return common::byteCount(a.needed.value_or(0), locale);
}

// The default folder exists before the panel starts in it; a new last folder is the user's alone.
void makeFolder(const QString& path) {
  // Errors land in ec and are dropped, so a failure here still lets the caller open the panel. A
  // folder that already exists keeps its permissions.
  if (path.isEmpty()) return;
  std::error_code ec;
  const std::filesystem::path p(path.toStdString());
  if (std::filesystem::exists(p, ec)) return;
  if (!std::filesystem::create_directories(p, ec)) return;
  std::filesystem::permissions(p, std::filesystem::perms::owner_all, ec);
}

}  // namespace

ChooseLocationView chooseLocationView(const api::Account& a, const QLocale& locale) {
  ChooseLocationView v;
  v.email = a.email;
  v.measured = a.measured.value_or(false);
  v.error = a.error;
  // The measured page returns early, which leaves measuringText and bar unset.
  if (v.measured) {
    v.sizeLine = common::count(a.inGmail.value_or(0), locale) + QString::fromUtf8(kMessagesInGmail) +
                 neededSize(a, locale) + QString::fromUtf8(kWithAttachments);
    v.choiceText = QString::fromUtf8(kChoiceBefore) + a.email + QString::fromUtf8(kChoiceAfter);
    v.chooseFolder = true;
    return v;
  }
  v.measuringText = QString::fromUtf8(kMeasuring);
  if (a.total > 0) {
    // Keeps permille within 0…1000: 1200 of 5000 gives 240, and 9000 of 5000 counts as 5000 and
    // gives 1000.
    const qint64 done = std::clamp<qint64>(a.done, 0, a.total);
    v.bar = ChooseLocationView::Bar{
        a.done, a.total, static_cast<int>(done * 1000 / a.total),
        a.phase + QLatin1Char(' ') + common::count(a.done, locale) + QStringLiteral(" of ") +
            common::count(a.total, locale)};
  }
  return v;
}

QString choosePanelMessage(const api::Account& a, const QLocale& locale) {
  return QStringLiteral("Choose where to keep ") + a.email + QStringLiteral("'s mail: about ") + neededSize(a, locale) +
         QStringLiteral(". A folder named ") + a.email + QStringLiteral(" is made inside the one you choose.");
}

QString removeQuestion(const QString& email) { return QStringLiteral("Remove ") + email + QLatin1Char('?'); }

void ChooseLocationActions::choose(const api::Account& account, const QString& archive, const QLocale& locale) {
  makeFolder(archive);
  const auto chosen = panels_.folder(choosePanelMessage(account, locale), QString::fromUtf8(kKeepItHere), archive);
  if (!chosen) return;
  // The callback owns copies of both strings, since it may run after account and this object are
  // gone. It holds the model by reference, so the model must outlive the chain.
  const QString folder = *chosen;
  const QString email = account.email;
  roomFor(model_, alerts_, api::Room{email, QString::fromLatin1(kRoomLocation), folder, {}}, lifetime_,
          [&model = model_, email, folder](bool go) {
            if (go) model.fire(api::SetLocation{email, folder}, /*showsBusy=*/true);
          });
}

void ChooseLocationActions::remove(const QString& email) { model_.fire(api::RemoveAccount{email}, true); }

}  // namespace ambervale::app
