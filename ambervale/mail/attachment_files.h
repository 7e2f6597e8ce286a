// A message's attachments on the viewer's strip and on disk: which are listed, how each button
// reads, which files may be handed to their default application and which are only ever saved,
// the name the save panel proposes, and the copy that replaces a chosen file in one step.
#pragma once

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
// The name, two blanks and the size in decimal units ("report.pdf  1.2 MB").
QString attachmentLabel(const Attachment& a, const QLocale& locale = QLocale());

// True when the file may go to its default application. Programs, .desktop entries and scripts,
// by the sender's name, by the file's own name, by what its content is or by its execute bit,
// are never opened: opening one could run it.
bool opensSafely(const QString& path, const QString& name);

// The sender's name made safe to propose in a folder: its last part only, no control
// characters, no leading "." or "-"; "attachment" when nothing is left.
QString safeFileName(const QString& name);

// Copies from into to through a temporary file beside to, renamed over it at the end, so to is
// either the old file or the whole new one. Never replaces a folder. False on any failure.
bool saveCopy(const QString& from, const QString& to);

}  // namespace ambervale::mail
