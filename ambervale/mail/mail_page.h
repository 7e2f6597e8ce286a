// The page a message's HTML is shown in, and what that page may do: its two content policies,
// the key that decides when it loads again, which navigations run and which requests leave it.
// Pure values; the web view (mail_web_view_widgets.h) only asks these.
#pragma once

#include <optional>

#include <QString>
#include <QStringList>
#include <QUrl>

namespace ambervale::mail {

// Nothing from the web: pictures and fonts only as data: addresses, styles only inline.
inline constexpr const char* kLocalPolicy = "default-src 'none'; img-src data:; style-src 'unsafe-inline'; font-src data:";
// After "Load Pictures": pictures from the web too, and nothing else of it: a style sheet, a font
// or a preload tells the sender as well as a picture does. Still no scripts or frames.
inline constexpr const char* kRemotePolicy =
    "default-src 'none'; img-src * data:; style-src 'unsafe-inline'; font-src data:";

// The private scheme the page is served on, so no base address on disk or the web applies.
inline constexpr const char* kPageScheme = "ambervale-mail";

QString contentPolicy(bool remote);
// The fixed frame around html: doctype, charset, the policy, the page's own style, then html
// unchanged but for its frames' inline documents (withoutFrameDocuments).
QString pageFor(const QString& html, bool remote);
// html with the srcdoc attribute of each <iframe> and <frame> renamed so that the engine does not
// read it: a frame's document written inline is the one frame the policy cannot stop (it takes the
// page's own policy, and pictures with it once they are allowed), and no frame is ever shown.
QString withoutFrameDocuments(const QString& html);
// "true|<hash>" or "false|<hash>": the page loads again only when this changes.
QString pageKey(const QString& html, bool remote);
// The address the page with this key is served at.
QUrl pageUrl(const QString& key);

// What started a navigation, as the web engine reports it.
enum class Navigation { linkClicked, typed, formSubmitted, backForward, reload, redirect, other };

struct NavigationVerdict {
  bool allow = false;
  std::optional<QUrl> open;  // handed to the workspace, whose allow-list decides
  bool operator==(const NavigationVerdict&) const = default;
};

// Only the page's own load runs: the main frame going to the one address it was sent to, once.
// A clicked link is offered to the workspace and never followed; a meta refresh, a form, a frame,
// history and reloads are cancelled.
NavigationVerdict decide(Navigation kind, const QUrl& url, bool mainFrame, const std::optional<QUrl>& expected);

// The line above a message's text when its HTML cannot be shown.
inline constexpr const char* kPlainAsRoot =
    "Shown as plain text: the web view does not start while ambervale runs as root.";
inline constexpr const char* kPlainAfterFailure = "Shown as plain text: the web view could not show this message.";

// Why the web view must not be started in this process, decided before anything of the web engine
// is made: run as root with its sandbox on, the engine ends the whole process. The sandbox counts
// as off only when the user turned it off (QTWEBENGINE_DISABLE_SANDBOX, or --no-sandbox in the
// engine's flags or the arguments); none when the view may start.
std::optional<QString> webViewBlocked(bool root, const QString& disableSandbox, const QString& chromiumFlags,
                                      const QStringList& arguments);

// Requests the page may make beside its policy: its own page and data: always, pictures from the
// web (picture: the engine asks for an image) only when remote pictures are allowed, nothing else
// of the web, never files or other schemes.
bool requestAllowed(const QUrl& url, bool remote, bool picture);

}  // namespace ambervale::mail
