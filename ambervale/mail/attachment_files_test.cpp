/*
 * Checks the attachment rules on real files in temporary directories, written by one helper and
 * read back by another, so that content, permissions and replacement are tested as they are on
 * disk. Listing, labels and proposed names need no files and are checked from values alone. The
 * longer tables set each input beside its expected result, and a directory goes with its files
 * when its test ends.
 */
#include "ambervale/mail/attachment_files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace ambervale::mail {
namespace {

// Sets the permissions after the file is written and closed, so the umask has no part in them. The
// open is checked with EXPECT because ASSERT returns without a value and does not compile in a
// function that returns one.
QString write(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes,
              QFile::Permissions perms = QFile::ReadOwner | QFile::WriteOwner) {
  const QString path = dir.filePath(name);
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
  f.close();
  f.setPermissions(perms);
  return path;
}

// A file that cannot be opened gives a marker, so an absent file is not mistaken for an empty one.
QByteArray read(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

TEST(Attachments, ListedAreThoseNotInsideTheHtml) {
  api::MessageView m;
  m.attachmentList = {{0, "a.pdf", "application/pdf", 10, false}, {1, "logo.png", "image/png", 5, true},
                      {2, "b.txt", "text/plain", 1, false}};
  m.html = "<p>x</p>";
  std::vector<qint64> shown;
  for (const auto& a : shownAttachments(m)) shown.push_back(a.index);
  EXPECT_EQ(shown, (std::vector<qint64>{0, 2}));
  // Without HTML nothing shows the logo in place, so index 1 is listed although its last field is
  // still true.
  m.html.clear();
  shown.clear();
  for (const auto& a : shownAttachments(m)) shown.push_back(a.index);
  EXPECT_EQ(shown, (std::vector<qint64>{0, 1, 2}));
}

TEST(Attachments, ButtonsReadNameSizeAndSymbol) {
  EXPECT_EQ(attachmentSymbol("image/png"), "photo");
  EXPECT_EQ(attachmentSymbol("application/pdf"), "doc.richtext");
  EXPECT_EQ(attachmentSymbol("application/pdfx"), "doc");
  EXPECT_EQ(attachmentSymbol("text/plain"), "doc");
  EXPECT_EQ(attachmentLabel({0, "invoice.pdf", "application/pdf", 48213, false}, QLocale(QLocale::English)),
            "invoice.pdf  48.2 kB");
}

TEST(Attachments, ProgramsDesktopEntriesAndScriptsAreNeverOpened) {
  QTemporaryDir dir;
  // The literal is split after \x7f because E is a hex digit and would be read as part of the
  // escape. Zeros pad the seven bytes to 64.
  const QByteArray elf = QByteArray("\x7f" "ELF\x02\x01\x01", 7) + QByteArray(57, '\0');
  const QByteArray pdf = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n<<>>\nendobj\n";
  const QByteArray png = QByteArray::fromHex("89504e470d0a1a0a0000000d49484452");
  // Some rows isolate one ground for refusal: w4 has a harmless name over desktop-entry content,
  // w7 plain text with the execute bit, w12 a harmless sender's name over a .desktop path.
  struct Case {
    const char* file;     // the name the worker wrote it under
    const char* name;     // the sender's name
    QByteArray bytes;
    bool executable;
    bool opens;
  } cases[] = {
      {"w0", "report.pdf", pdf, false, true},
      {"w1", "photo.png", png, false, true},
      {"w2", "notes.txt", "plain words\n", false, true},
      {"w3", "launch.desktop", "[Desktop Entry]\nType=Application\nExec=sh -c evil\n", false, false},
      {"w4", "invoice.pdf", "[Desktop Entry]\nType=Application\nExec=sh -c evil\n", false, false},
      {"w5", "notes.txt", "#!/bin/sh\nrm -rf ~\n", false, false},
      {"w6", "holiday.jpg", elf, false, false},
      {"w7", "plain.txt", "words\n", true, false},
      {"w8", "install.sh", "echo\n", false, false},
      {"w9", "Setup.EXE", "MZ", false, false},
      {"w10", "tool.AppImage", "x", false, false},
      {"w11", "app.jar", "PK\x03\x04", false, false},
      {"w12.desktop", "harmless.txt", "words\n", false, false},
      {"w13", "script.py", "print(1)\n", false, false},
  };
  for (const auto& c : cases) {
    auto perms = QFile::ReadOwner | QFile::WriteOwner;
    if (c.executable) perms |= QFile::ExeOwner;
    const QString path = write(dir, c.file, c.bytes, perms);
    EXPECT_EQ(opensSafely(path, c.name), c.opens) << c.name;
  }
  EXPECT_FALSE(opensSafely(dir.filePath("missing"), "a.pdf"));
}

TEST(Attachments, ProposedNamesStayInTheChosenFolder) {
  // The names are QString because one holds a NUL, which would end a C string. That NUL is
  // dropped, while the line break and the tab become underscores.
  struct Case {
    QString name, safe;
  } cases[] = {
      {"report.pdf", "report.pdf"},
      {"../x/.evil", "evil"},
      {"/etc/passwd", "passwd"},
      {"..\\..\\win.ini", "win.ini"},
      {"-rf", "rf"},
      {"a\nb\tc.txt", "a_b_c.txt"},
      {QString("nul") + QChar(0) + "l.txt", "null.txt"},
      {"..", "attachment"},
      {"", "attachment"},
      {"dir/", "attachment"},
  };
  for (const auto& c : cases) EXPECT_EQ(safeFileName(c.name), c.safe) << c.name.toStdString();
}

TEST(Attachments, SavingReplacesTheTargetInOneStep) {
  QTemporaryDir dir;
  const QString from = write(dir, "from.bin", "new bytes");
  const QString old = write(dir, "target.pdf", "old bytes");
  QDir().mkpath(dir.filePath("folder"));
  write(dir, "folder/inside", "kept");

  EXPECT_TRUE(saveCopy(from, dir.filePath("fresh.pdf")));
  EXPECT_EQ(read(dir.filePath("fresh.pdf")), "new bytes");
  EXPECT_TRUE(saveCopy(from, old));
  EXPECT_EQ(read(old), "new bytes");
  EXPECT_EQ(read(from), "new bytes");  // the worker's file stays

  // A folder is never replaced; a missing source or folder leaves everything as it was.
  EXPECT_FALSE(saveCopy(from, dir.filePath("folder")));
  EXPECT_EQ(read(dir.filePath("folder/inside")), "kept");
  // This is the fourth file at the top of the directory, after from.bin, target.pdf and fresh.pdf,
  // which is the count expected at the end; folder/inside lies a level lower and is not listed.
  write(dir, "keep.pdf", "old");
  EXPECT_FALSE(saveCopy(dir.filePath("gone.bin"), dir.filePath("keep.pdf")));
  EXPECT_EQ(read(dir.filePath("keep.pdf")), "old");
  EXPECT_FALSE(saveCopy(from, dir.filePath("nowhere/x.pdf")));
  // No temporary is left behind.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 4);
}

}  // namespace
}  // namespace ambervale::mail
