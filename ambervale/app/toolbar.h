// The window's toolbar and More menu: the enablement of every control, the marked download speed,
// the account a new message is written from, and the requests the controls send. The OAuth client
// and default folder panels and the sign-in page go through the ports.
#pragma once

#include <array>
#include <optional>

#include <QString>

#include "ambervale/app/main_routing.h"
#include "ambervale/common/ports.h"

namespace ambervale::app {

struct SpeedPreset {
  const char* value;
  const char* title;
};
inline constexpr std::array<SpeedPreset, 3> kSpeeds{{
    {"fastest", "Fastest - as fast as Google allows"},
    {"balanced", "Balanced - half of what Google allows"},
    {"gentle", "Gentle - a tenth, leaving the rest to other apps"},
}};

struct ToolbarState {
  bool tabs = false, newMessage = false, syncNow = false, addAccount = false;
  QString speed;                  // the checked preset's value
  std::optional<QString> sender;  // whom "New Message" writes from; none: it does nothing
  bool loginEnabled = false, canCheckForUpdates = false;
  bool operator==(const ToolbarState&) const = default;

  static ToolbarState of(const std::optional<api::Status>& status, const std::optional<mail::Place>& place,
                         bool loginEnabled, bool canCheck);
};

// Where the Mail/Contacts/Calendar switch starts in a toolbar bar points wide: centred, or further
// left so that the widest trailing controls any screen shows (trailing, its search field at its
// widest included) still fit after it; never before 0. It depends on nothing a screen changes, so
// the switch stays in one place under the pointer that just clicked it.
int tabsLeft(int bar, int tabs, int trailing);
// The widest search field a screen puts after the toolbar's buttons (the mailbox's).
inline constexpr int kWidestSearch = 360;

// The toolbar's actions on the window's routing.
class Toolbar {
 public:
  Toolbar(MainRouting& routing, common::Panels& panels, common::Workspace& workspace)
      : routing_(routing), panels_(panels), workspace_(workspace) {}

  ToolbarState state(bool loginEnabled, bool canCheck) const {
    return ToolbarState::of(routing_.model().state(), routing_.place(), loginEnabled, canCheck);
  }
  // Opens the compose sheet from the chosen account; nothing while disabled or without one.
  void newMessage();
  // Every account, whatever is selected.
  void syncNow();
  void setSpeed(const QString& value);
  // Panels: the client file (JSON only, from Downloads) and the default folder for new accounts.
  void chooseClient();
  void chooseArchive();
  // Awaits "signIn" and opens the page the worker gives, when it is an https or http address.
  void signIn();

 private:
  MainRouting& routing_;
  common::Panels& panels_;
  common::Workspace& workspace_;
};

}  // namespace ambervale::app
