/*
 * Decides how a message's attachments are listed and named, whether a file may be opened directly,
 * and how a copy is written to disk. Names pass through visibleName before they reach a label, a
 * file name or an error text, so characters that reorder text show up as codes. The opening check
 * combines the name, the file's mode, its media type and its first bytes, and one objection is
 * enough to refuse. Failures in saving come back as text that notSavedText can put in its
 * sentence.
 */
#include "ambervale/mail/attachment_files.h"

#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QSaveFile>
#include <QSet>

#include "ambervale/common/format.h"

namespace ambervale::mail {

// Inline parts are left out only when there is an HTML body. With an empty html, a message with
// one inline image and one PDF lists both; otherwise just the PDF.
std::vector<Attachment> shownAttachments(const api::MessageView& m) {
  std::vector<Attachment> out;
  for (const auto& a : m.attachmentList) {
    if (m.html.isEmpty() || !a.inline_) out.push_back(a);
  }
  return out;
}

// The match is case-sensitive, and whatever fails it, an empty type included, gets the plain
// document symbol.
QString attachmentSymbol(const QString& type) {
  if (type.startsWith(QLatin1String("image/"))) return QStringLiteral("photo");
  if (type == QLatin1String("application/pdf")) return QStringLiteral("doc.richtext");
  return QStringLiteral("doc");
}

namespace {

// The Unicode direction marks, embeddings, overrides and isolates: invisible themselves, they can
// change the order in which the text around them is drawn.
bool reorders(char16_t c) {
  return c == 0x200E || c == 0x200F || c == 0x061C || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

// Replaces each such character by its code, so "a", U+202E, "gpj.exe" becomes "a[U+202E]gpj.exe".
// The hex is padded to four digits: 0x61C gives "[U+061C]".
QString visibleName(const QString& name) {
  QString out;
  out.reserve(name.size());
  for (QChar c : name) {
    if (reorders(c.unicode())) {
      out += QStringLiteral("[U+%1]").arg(QString::number(c.unicode(), 16).toUpper().rightJustified(4, QLatin1Char('0')));
    } else {
      out += c;
    }
  }
  return out;
}

QString attachmentLabel(const Attachment& a, const QLocale& locale) {
  return visibleName(a.name) + QStringLiteral("  ") + common::byteCount(a.size, locale);
}

namespace {

// Suffixes the desktop runs, or hands to an interpreter, rather than shows.
bool runnableSuffix(const QString& fileName) {
  // Entries are lower case and without the dot, to match how the suffix is cut below.
  static const QSet<QString> suffixes{
      "desktop", "sh",   "bash", "zsh",  "csh", "ksh", "tcsh", "fish", "command", "run", "bin", "appimage",
      "flatpakref", "flatpakrepo", "py", "pyc", "pyw", "pl", "pm", "rb", "php", "js", "mjs", "jar", "jnlp",
      "exe",  "com",  "bat",  "cmd",  "msi", "scr", "pif", "cpl", "ps1", "vbs", "vbe", "wsf", "wsh", "hta",
      "lnk",  "reg",  "deb",  "rpm",  "apk", "so",  "elf", "out", "ko", "service", "x86_64"};
  // Only what follows the last dot counts: "notes.txt.SH " gives "sh" once lowered and trimmed. A
  // name without a dot, or ending in one, matches nothing.
  const QString name = QFileInfo(fileName).fileName().toLower();
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  return dot >= 0 && suffixes.contains(name.mid(dot + 1).trimmed());
}

// Media types of programs, desktop entries and scripts; those deriving from them count too.
bool runnableType(const QMimeType& t) {
  static const char* const types[] = {
      "application/x-desktop",        "application/x-executable",     "application/x-sharedlib",
      "application/x-pie-executable", "application/x-shellscript",    "text/x-shellscript",
      "application/x-ms-dos-executable", "application/x-msdownload",  "application/x-msi",
      "application/x-ms-shortcut",    "application/x-java-archive",   "application/java-archive",
      "application/x-appimage",       "application/vnd.appimage",     "application/x-perl",
      "text/x-python",                "text/x-python3",               "application/x-ruby",
      "application/javascript",       "text/javascript",              "application/x-php",
      "application/x-csh",            "application/x-bat",            "application/vnd.flatpak.ref",
      "application/vnd.flatpak.repo", "application/vnd.debian.binary-package", "application/x-rpm",
      "application/x-executable-script"};
  if (!t.isValid()) return false;
  for (const char* name : types) {
    // inherits is true for the type itself as well as for its ancestors.
    if (t.inherits(QString::fromLatin1(name))) return true;
  }
  return false;
}

}  // namespace

// Takes both the path on disk and the attachment's own name, since the two may end differently.
// The suffix tests come first because they need no file access.
bool opensSafely(const QString& path, const QString& name) {
  if (runnableSuffix(name) || runnableSuffix(path)) return false;
  QFileInfo info(path);
  // A missing file or a folder is refused here, as is a file with execute permission.
  if (!info.isFile() || info.isExecutable()) return false;
  QMimeDatabase db;
  // Three lookups, because name and content can disagree: by content alone, by both together, and
  // by the attachment's name alone.
  if (runnableType(db.mimeTypeForFile(path, QMimeDatabase::MatchContent)) ||
      runnableType(db.mimeTypeForFile(path, QMimeDatabase::MatchDefault)) ||
      runnableType(db.mimeTypeForFile(name, QMimeDatabase::MatchExtension))) {
    return false;
  }
  // A "#!" line makes any file a script, whatever it is called.
  QFile f(path);
  // A file that can't be read is refused. An empty one passes this last test, having no "#!".
  if (!f.open(QIODevice::ReadOnly)) return false;
  return !f.read(2).startsWith("#!");
}

// Builds a single file name from a name that may hold a path: "dir\.-report.txt" is cut to
// ".-report.txt", then stripped to "report.txt".
QString safeFileName(const QString& name) {
  QString base = visibleName(name);
  // Both separators count, whatever the platform. lastIndexOf gives -1 when there is none, so cut
  // is negative only if both are absent.
  const qsizetype cut = std::max(base.lastIndexOf(QLatin1Char('/')), base.lastIndexOf(QLatin1Char('\\')));
  if (cut >= 0) base = base.mid(cut + 1);
  QString out;
  out.reserve(base.size());
  for (QChar c : base) {
    // A null character is dropped, while other control characters become underscores: a tab
    // between "a" and "b" gives "a_b".
    if (c.unicode() == 0) continue;
    out += (c.unicode() < 0x20 || c.unicode() == 0x7f || c.category() == QChar::Other_Control) ? QChar('_') : c;
  }
  // Trimmed before the loop, or a leading space would hide a dot or dash from it.
  out = out.trimmed();
  while (out.startsWith(QLatin1Char('.')) || out.startsWith(QLatin1Char('-'))) out.remove(0, 1);
  out = out.trimmed();
  // Names such as "..." or "folder/" have nothing left by now.
  return out.isEmpty() ? QStringLiteral("attachment") : out;
}

// Copies in 64 KiB pieces, so memory use doesn't grow with the attachment. An existing file at the
// target is replaced only by the commit at the end.
std::expected<void, QString> saveCopy(const QString& from, const QString& to) {
  auto failed = [](const QString& what, const QString& why) { return std::unexpected(what + QStringLiteral(": ") + why); };
  if (QFileInfo(to).isDir()) return std::unexpected(QStringLiteral("a folder of that name is there"));
  QFile in(from);
  if (!in.open(QIODevice::ReadOnly)) return failed(QStringLiteral("reading the attachment"), in.errorString());
  QSaveFile out(to);
  if (!out.open(QIODevice::WriteOnly)) return failed(QStringLiteral("writing"), out.errorString());
  char buf[64 * 1024];
  for (;;) {
    // On a failure the save file is discarded and the target stays as it was.
    const qint64 n = in.read(buf, sizeof buf);
    if (n < 0) return failed(QStringLiteral("reading the attachment"), in.errorString());
    if (n == 0) break;
    // A short write counts as a failure too.
    if (out.write(buf, n) != n) return failed(QStringLiteral("writing"), out.errorString());
  }
  if (!out.commit()) return failed(QStringLiteral("writing"), out.errorString());
  return {};
}

QString notSavedText(const QString& name, const QString& to, const QString& why) {
  // One arg call with three values fills the places in a single pass, so a "%2" inside the name
  // stays as it is.
  return QStringLiteral("“%1” could not be saved as %2 (%3).")
      .arg(visibleName(name), to, why);
}

}  // namespace ambervale::mail
