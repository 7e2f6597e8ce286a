// The shell's own texts, byte for byte ("Mac" words already in their Linux form).
#pragma once

namespace ambervale::app::text {

inline constexpr const char* kAppName = "ambervale";
inline constexpr const char* kWindowTitle = "ambervale";
inline constexpr const char* kMainWindow = "main";
// The ellipsis is one character but three bytes in UTF-8, so texts like this have to be read with
// QString::fromUtf8; read as Latin-1 it would turn into three wrong characters.
inline constexpr const char* kCheckForUpdates = "Check for App Updates…";
inline constexpr const char* kNoAccounts = "No accounts yet";
inline constexpr const char* kSyncNow = "Sync Now";
inline constexpr const char* kOpen = "Open ambervale";
inline constexpr const char* kQuit = "Quit ambervale";
// Ends in a colon and a space because the reason is put right behind it. Many texts here are such
// pieces, and their outer spaces are part of them.
inline constexpr const char* kLoginRefused = "the system did not accept that: ";
// A symbol name in the style of Apple's SF Symbols, not a text for the user. It is a key for
// looking up a picture, so it must not be translated or reworded; the same goes for the other icon
// names below.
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
// The compiler joins neighbouring literals with nothing between them, so the space at each break
// has to stay inside the quotes, here after "stay".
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

// The account page and its actions.
inline constexpr const char* kRate = " messages a minute";
// The form for a rate of exactly 1: "1 message a minute" against "120 messages a minute" with
// kRate. The leading space parts the figure from the word.
inline constexpr const char* kRateOne = " message a minute";
inline constexpr const char* kLocation = "Location";
inline constexpr const char* kChange = "Change…";
inline constexpr const char* kMessages = "Messages";
inline constexpr const char* kOnDisk = "On disk";
// Follows a size, hence the leading space.
inline constexpr const char* kOfMail = " of mail, without the index and history";
inline constexpr const char* kFreeOnDisk = "Free on that disk";
// Goes with kStillToDownload around an amount, as in ", about 2 GB still to download".
inline constexpr const char* kAbout = ", about ";
inline constexpr const char* kStillToDownload = " still to download";
inline constexpr const char* kDeletedKept = "Deleted in Gmail, kept here";
// Opens the tail of a shortened list; the count comes next and then kOthers or kOther, as in ",
// and 3 others" or ", and 1 other".
inline constexpr const char* kAndOthersBefore = ", and ";
inline constexpr const char* kOthers = " others";
inline constexpr const char* kOther = " other";
// Brings its own spaces, so the two sides are joined without adding more.
inline constexpr const char* kSideSep = " - ";
inline constexpr const char* kEvents = " events";
inline constexpr const char* kGmailSettings = "Gmail settings";
inline constexpr const char* kGmailLimit = "Gmail's limit";
// Stands before the figure of the limit, as in "About 120 messages a minute".
inline constexpr const char* kLimitBefore = "About ";
inline constexpr const char* kLastSynced = "Last synced";
inline constexpr const char* kNotYet = "Not yet";
inline constexpr const char* kNext = "Next";
inline constexpr const char* kSignInAgain = "Sign In Again…";
inline constexpr const char* kResume = "Resume";
inline constexpr const char* kPause = "Pause";
// The same words stand in export_text for the Takeout box; a new wording has to go into both to
// keep the buttons alike.
inline constexpr const char* kShowInFileManager = "Show in File Manager";
inline constexpr const char* kRemoveEllipsis = "Remove…";
inline constexpr const char* kSignInStrip =
    "Sign in again to let ambervale keep your calendars and Gmail settings, and send mail.";
inline constexpr const char* kSignInStripIcon = "calendar.badge.exclamationmark";
inline constexpr const char* kSettings = "Settings";
inline constexpr const char* kKeepSpam = "Keep spam";
inline constexpr const char* kKeepSpamCaption =
    "Spam is left out unless this is on. Turned on, the next sync downloads what is in Spam now; turned off, what "
    "was downloaded stays.";
inline constexpr const char* kImportBox = "Import a Google Takeout";
// The import box's text: the account's own limit when Gmail has told it (the figure the page's
// "Gmail's limit" row shows), else the usual one.
inline constexpr const char* kImportUsualRate = "Gmail lets an account download about 120 messages a minute.";
// Unlike kImportUsualRate, which is a whole sentence, this one is left open: the figure, its unit
// and the full stop have to follow before kImportText.
inline constexpr const char* kImportRateBefore = "Gmail lets this account download about ";
// Starts with a space because it continues the sentence about the rate, whichever of the two was
// chosen.
inline constexpr const char* kImportText =
    " A Takeout downloads at the speed of your "
    "connection, so a big mailbox fills much sooner from one, and the sync then downloads only what came after it. "
    "An old Takeout helps too: mail you have deleted since is kept, marked as deleted in Gmail.";
inline constexpr const char* kImportButton = "Import Takeout…";
inline constexpr const char* kImportFiles = "Its .zip or .tgz Files or an .mbox…";
inline constexpr const char* kImportFolder = "The Folder They Are In…";
inline constexpr const char* kImportCaption = "Choose only Mail, and the .zip or .tgz files when they arrive, or the folder they are in.";
// The address of the Takeout page follows the trailing space.
inline constexpr const char* kMakeOneAt = "Make one at ";
// Begins with a slash, and kTakeoutHost ends without one, so the two join as they are.
inline constexpr const char* kTakeoutPath = "/settings/takeout/custom/gmail";
inline constexpr const char* kMboxBox = "Export as mbox";
inline constexpr const char* kMboxText =
    "For Apple Mail, Thunderbird or anything else that reads a Google Takeout: the messages in a folder, or all "
    "mail, with their folders (Gmail's labels) in X-Gmail-Labels.";
inline constexpr const char* kMboxPlaceholder = "Folder (empty for all mail)";
inline constexpr const char* kExport = "Export";
// Not the same as export_text::kExporting, which ends in a colon and takes a phase. A scope with
// using-directives for both namespaces cannot use the bare name, as the compiler finds it
// ambiguous.
inline constexpr const char* kExporting = "Exporting…";
// Sits between two values: the number of messages before it and the outcome after the colon.
inline constexpr const char* kExported = " messages: ";
inline constexpr const char* kRemoveTitleBefore = "Remove ";
// Left open at the end for the place where the account's mail is kept, so nothing may be added
// after "in" but the space.
inline constexpr const char* kRemoveMessage =
    "ambervale stops syncing it and gives its sign-in back to Google. The mail and contacts already downloaded "
    "stay in ";
inline constexpr const char* kRemove = "Remove";
inline constexpr const char* kMoveBefore = "Choose where to keep ";
inline constexpr const char* kMoveMiddle = "'s mail. A folder named ";
inline constexpr const char* kMoveAfter =
    " is made inside the one you choose, and everything already downloaded moves there.";
inline constexpr const char* kMoveHere = "Move Here";
// Begins with the possessive ending, so the account goes directly before it with no space.
inline constexpr const char* kNotMoved = "'s mail was not moved";
// The account goes between this and kTakeoutPanelAfter, which brings the possessive ending and the
// rest of the sentence.
inline constexpr const char* kTakeoutPanelBefore = "Choose ";
inline constexpr const char* kTakeoutPanelAfter =
    "'s Google Takeout: its .zip or .tgz files, the folder they are in, or an .mbox.";
inline constexpr const char* kImport = "Import";

// Set-up and the first account.
inline constexpr const char* kSetupTitle = "Connect ambervale to Google";
inline constexpr const char* kSetupText =
    "ambervale signs in with an OAuth client from your own Google Cloud project, so that your mail goes from "
    "Google to this computer and nowhere else.";
// kConsoleHost goes between this and kStep1After. The second piece starts with the comma, so no
// space may be put after the host.
inline constexpr const char* kStep1Before = "In ";
inline constexpr const char* kStep1After =
    ", create a project and enable the Gmail API, the People API and the Google Calendar API.";
inline constexpr const char* kStep2 =
    "Under Google Auth Platform, set up the consent screen (External), add the scopes the sign-in asks for (reading "
    "and changing Gmail, its settings and sending, contacts and other contacts, and calendars and their events), "
    "and publish it, so the sign-in does not expire after a week.";
inline constexpr const char* kStep3 = "Under Clients, create an OAuth client of type Desktop app and download its JSON.";
inline constexpr const char* kStep4 = "Choose that file here.";
inline constexpr const char* kChooseClientFile = "Choose client_secret.json…";
inline constexpr const char* kOpenConsole = "Open Google Cloud Console";
// Also begins with a slash, to be put directly behind kConsoleHost.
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
// Names the worker program's file. The start test passes it with kWorkerDirectory to
// client::ZumbrelWorkerBundle, so a rename here has to go together with the name the worker has on
// disk.
inline constexpr const char* kWorkerName = "ambervale-worker";
// A relative path, without a slash at either end.
inline constexpr const char* kWorkerDirectory = "ambervale/bin";
inline constexpr int kWindowWidth = 1200;
inline constexpr int kWindowHeight = 760;
// Google's cloud console, named in the set-up steps; its clients page is the console link.
inline constexpr const char* kConsoleHost = "console.cloud.google.com";
// Google Takeout, for the account page's link to a custom export of Gmail alone.
inline constexpr const char* kTakeoutHost = "takeout.google.com";
}  // namespace ambervale::app
