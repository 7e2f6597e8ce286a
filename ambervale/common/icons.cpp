/*
 * Translates the symbol names used by the screens into icons of the desktop theme and pictures
 * bundled as Qt resources. One table holds all the pairs, and iconFor is the only way to it. It
 * only hands out names and loads no image, so a misspelt theme name or path doesn't show up here.
 */
#include "ambervale/common/icons.h"

#include <QHash>

namespace ambervale::common {

// Looks the symbol up by its exact text, so case and dots matter: "star" and "star.fill" are
// separate entries. "tray" yields both a theme name and a resource path, and several symbols may
// share an icon, as "tray" and "tray.and.arrow.down" do.
IconName iconFor(const QString& symbol) {
  // Built on the first call and kept for the life of the process; later calls only read it. A new
  // symbol needs a line here, or it will show as a folder. Keys must stay unique, since a hash
  // keeps one value for each.
  static const QHash<QString, IconName> icons{
      // The calendar views.
      {"chevron.left", {"go-previous", ""}},
      {"chevron.right", {"go-next", ""}},
      {"plus", {"list-add", ""}},
      {"repeat", {"media-playlist-repeat", ""}},
      {"mappin.and.ellipse", {"mark-location", ""}},
      {"video", {"camera-web", ""}},
      {"person", {"avatar-default", ""}},
      {"leaf", {"", ":/ambervale/icons/leaf.svg"}},
      {"arrow.triangle.2.circlepath", {"view-refresh", ":/ambervale/icons/sync.svg"}},
      {"tray", {"mail-folder-inbox", ":/ambervale/icons/tray.svg"}},
      // The outline and the filled star are drawn here: a theme's "starred" may be either.
      {"star", {"", ":/ambervale/icons/star.svg"}},
      {"flag", {"mail-mark-important", ""}},
      {"paperplane", {"mail-folder-sent", ":/ambervale/icons/paperplane.svg"}},
      {"doc", {"text-x-generic", ""}},
      {"archivebox", {"package-x-generic", ""}},
      {"tray.full", {"mail-folder-outbox", ":/ambervale/icons/tray.full.svg"}},
      {"xmark.octagon", {"mail-mark-junk", ":/ambervale/icons/stop.svg"}},
      {"trash", {"user-trash", ""}},
      {"xmark.bin", {"edit-delete", ""}},
      {"folder", {"folder", ""}},
      {"person.2", {"x-office-address-book", ""}},
      {"calendar", {"x-office-calendar", ""}},
      {"square.and.pencil", {"mail-message-new", ""}},
      {"person.badge.plus", {"contact-new", ""}},
      {"ellipsis.circle", {"open-menu", ""}},
      {"exclamationmark.triangle", {"dialog-warning", ":/ambervale/icons/warning.svg"}},
      {"calendar.badge.exclamationmark", {"appointment-missed", ""}},
      {"envelope.badge.person.crop", {"mail-message-new", ""}},
      {"person.crop.circle", {"avatar-default", ""}},
      // The compose sheet and the contact views.
      {"paperclip", {"mail-attachment", ":/ambervale/icons/paperclip.svg"}},
      {"xmark.circle.fill", {"", ":/ambervale/icons/xmark.circle.svg"}},
      {"person.crop.circle.badge.plus", {"contact-new", ":/ambervale/icons/person.plus.svg"}},
      {"minus.circle", {"list-remove", ":/ambervale/icons/minus.circle.svg"}},
      {"ambervale", {"ambervale", ":/ambervale/icons/ambervale.svg"}},
      // The message list and its action bar.
      {"circle.fill", {"mail-unread", ""}},
      {"star.fill", {"", ":/ambervale/icons/star.fill.svg"}},
      {"star.slash", {"non-starred", ""}},
      {"envelope.open", {"mail-read", ""}},
      {"envelope.badge", {"mail-unread", ""}},
      {"exclamationmark.octagon", {"mail-mark-junk", ""}},
      {"checkmark.shield", {"mail-mark-notjunk", ""}},
      {"arrow.uturn.backward", {"edit-undo", ""}},
      {"tray.and.arrow.down", {"mail-folder-inbox", ":/ambervale/icons/tray.svg"}},
      // The message viewer's answers and attachments.
      {"arrowshape.turn.up.left", {"mail-reply-sender", ""}},
      {"arrowshape.turn.up.left.2", {"mail-reply-all", ""}},
      {"arrowshape.turn.up.right", {"mail-forward", ""}},
      {"photo", {"image-x-generic", ""}},
      {"doc.richtext", {"x-office-document", ""}},
  };
  // A search instead of an index, so that a missing symbol can be told from a stored one.
  auto it = icons.find(symbol);
  if (it != icons.end()) return *it;
  // The same pair that "folder" itself has, so a caller can't tell an unknown symbol from a real
  // folder.
  return {"folder", ""};
}

}  // namespace ambervale::common
