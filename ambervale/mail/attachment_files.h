// A message's attachments on the viewer's strip and on disk: which are listed, how each button
// reads, which files may be handed to their default application and which are only ever saved,
// the name the save panel proposes, and the copy that replaces a chosen file in one step.
#pragma once

#include <expected>
#include <vector>

#include <QLocale>
#include <QString>

#include "ambervale/api/messages.h"

namespace ambervale::mail {

using Attachment = api::MessageView::Attachment;

// The attachments not shown inside the HTML, in order; every one when there is no HTML.
std::vector<Attachment> shownAttachments(const api::MessageView& m);
// "photo" for pictures, "doc.richtext" for PDF, "doc" for the rest.
QString attachmentSymbol(const QString& type);
// The sender's name with each character that reorders text (the bidirectional controls: marks,
// embeddings, overrides and isolates) written as a visible mark such as "[U+202E]", so
// "invoice" U+202E "fdp.exe" reads "invoice[U+202E]fdp.exe" and shows its real extension.
QString visibleName(const QString& name);
// The visible name, two blanks and the size in decimal units ("report.pdf  1.2 MB").
QString attachmentLabel(const Attachment& a, const QLocale& locale = QLocale());

// True when the file may go to its default application. Programs, .desktop entries and scripts,
// by the sender's name, by the file's own name, by what its content is or by its execute bit,
// are never opened: opening one could run it.
bool opensSafely(const QString& path, const QString& name);

// The sender's name made safe to propose in a folder: its last part only, its bidirectional
// controls as visible marks, no control characters, no leading "." or "-"; "attachment" when
// nothing is left.
QString safeFileName(const QString& name);

// Copies from into to through a temporary file beside to, renamed over it at the end, so to is
// either the old file or the whole new one. Never replaces a folder. On any failure, why in words.
std::expected<void, QString> saveCopy(const QString& from, const QString& to);

// What a failed save tells: its title, and the name, the place and why in one sentence.
inline constexpr const char* kNotSavedTitle = "The attachment was not saved";
QString notSavedText(const QString& name, const QString& to, const QString& why);

}  // namespace ambervale::mail
