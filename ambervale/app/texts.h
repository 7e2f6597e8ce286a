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

// The window's toolbar and More menu.
inline constexpr const char* kNewMessage = "New Message";
inline constexpr const char* kNewMessageHelp = "Write a message";
inline constexpr const char* kSyncNowHelp = "Look for new mail and changed contacts in every account now";
inline constexpr const char* kAddAccount = "Add Account";
inline constexpr const char* kAddAccountHelp = "Sign in to another Google account";
inline constexpr const char* kMore = "More";
inline constexpr const char* kChooseClient = "Choose OAuth Client…";
inline constexpr const char* kDefaultFolder = "Default Folder for New Accounts…";
inline constexpr const char* kDownloadSpeed = "Download Speed";
inline constexpr const char* kOpenAtLogin = "Open at Login";
inline constexpr const char* kClientPanel =
    "Choose the client_secret JSON of a Desktop app OAuth client, from the Google Cloud console";
inline constexpr const char* kArchivePanel =
    "Choose where new accounts are kept unless you choose otherwise when adding one. Accounts already added stay "
    "where they are.";

// The notices frame.
inline constexpr const char* kNotSignedIn = "Not signed in: ";
inline constexpr const char* kProblemIcon = "exclamationmark.triangle";
inline constexpr const char* kSignInErrorIcon = "xmark.octagon";

// The sidebar.
inline constexpr const char* kAllAccounts = "All Accounts";
inline constexpr const char* kFolders = "Folders";
inline constexpr const char* kContacts = "Contacts";
inline constexpr const char* kCalendars = "Calendars";

// Set-up and the first account.
inline constexpr const char* kSetupTitle = "Connect ambervale to Google";
inline constexpr const char* kSetupText =
    "ambervale signs in with an OAuth client from your own Google Cloud project, so that your mail goes from "
    "Google to this computer and nowhere else.";
inline constexpr const char* kStep1Before = "In ";
inline constexpr const char* kStep1After = ", create a project and enable the Gmail API and the People API.";
inline constexpr const char* kStep2 =
    "Under Google Auth Platform, set up the consent screen (External), add the three read-only scopes (Gmail and "
    "contacts), and publish it, so the sign-in does not expire after a week.";
inline constexpr const char* kStep3 = "Under Clients, create an OAuth client of type Desktop app and download its JSON.";
inline constexpr const char* kStep4 = "Choose that file here.";
inline constexpr const char* kChooseClientFile = "Choose client_secret.json…";
inline constexpr const char* kOpenConsole = "Open Google Cloud Console";
inline constexpr const char* kConsoleClientsPath = "/auth/clients";
inline constexpr const char* kFirstAccountTitle = "Add a Google account";
inline constexpr const char* kFirstAccountText =
    "Google's sign-in opens in your browser. ambervale then measures the mailbox, so you can choose where to keep "
    "it - on this computer or an external disk - knowing how much room it needs. After that it downloads all of "
    "the account's mail and contacts and keeps them up to date: new mail within seconds, contacts every quarter "
    "of an hour.";
inline constexpr const char* kSignInWithGoogle = "Sign In with Google…";
inline constexpr const char* kFirstAccountIcon = "envelope.badge.person.crop";

}  // namespace ambervale::app::text

namespace ambervale::app {
// The program's identity between its copies and for the desktop.
inline constexpr const char* kAppId = "org.ambervale.Ambervale";
inline constexpr const char* kWorkerName = "ambervale-worker";
inline constexpr const char* kWorkerDirectory = "ambervale/bin";
inline constexpr int kWindowWidth = 1200;
inline constexpr int kWindowHeight = 760;
// Google's cloud console, named in the set-up steps; its clients page is the console link.
inline constexpr const char* kConsoleHost = "console.cloud.google.com";
}  // namespace ambervale::app
