// Where the program's settings live: under its own name (~/.config/ambervale/ambervale.conf), with
// what an earlier version left under Qt's "Unknown Organization" taken over once.
#pragma once

#include <QSettings>
#include <QString>

namespace ambervale::app {

inline constexpr const char* kOrganization = "ambervale";
inline constexpr const char* kOrganizationDomain = "ambervale.app";

// Sets the application's organisation and domain; call before any QSettings is made.
void nameTheProgram();

// When settings has no file yet and an old file is at oldPath, copies every key of the old file
// into it. True when it did. The old file is left as it was.
bool takeOverOldSettings(QSettings& settings, const QString& oldPath);

// Where earlier versions kept the settings (no organisation set).
QString oldSettingsPath();

}  // namespace ambervale::app
