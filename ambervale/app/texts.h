// The shell's own texts, byte for byte ("Mac" words already in their Linux form).
#pragma once

namespace ambervale::app::text {

inline constexpr const char* kAppName = "ambervale";
inline constexpr const char* kWindowTitle = "ambervale";
inline constexpr const char* kMainWindow = "main";
inline constexpr const char* kCheckForUpdates = "Check for App Updates…";
inline constexpr const char* kNoAccounts = "No accounts yet";
inline constexpr const char* kSyncNow = "Sync Now";
inline constexpr const char* kOpen = "Open ambervale";
inline constexpr const char* kQuit = "Quit ambervale";
inline constexpr const char* kLoginRefused = "the system did not accept that: ";
inline constexpr const char* kSyncingIcon = "arrow.triangle.2.circlepath";
inline constexpr const char* kRestingIcon = "leaf";

}  // namespace ambervale::app::text

namespace ambervale::app {
// The program's identity between its copies and for the desktop.
inline constexpr const char* kAppId = "org.ambervale.Ambervale";
inline constexpr const char* kWorkerName = "ambervale-worker";
inline constexpr const char* kWorkerDirectory = "ambervale/bin";
inline constexpr int kWindowWidth = 1200;
inline constexpr int kWindowHeight = 760;
}  // namespace ambervale::app
