/*
 * Names the organisation from which Qt derives its settings path, and copies an older settings
 * file into the new one as long as the new one does not exist.
 */
#include "ambervale/app/program_settings.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace ambervale::app {

void nameTheProgram() {
  QCoreApplication::setOrganizationName(QString::fromLatin1(kOrganization));
  QCoreApplication::setOrganizationDomain(QString::fromLatin1(kOrganizationDomain));
}

QString oldSettingsPath() {
  return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Unknown Organization"),
                   QCoreApplication::applicationName())
      .fileName();
}

bool takeOverOldSettings(QSettings& settings, const QString& oldPath) {
  // A file of its own means the old one was read before (or never mattered).
  if (QFileInfo::exists(settings.fileName()) || !QFileInfo::exists(oldPath)) return false;
  const QSettings old(oldPath, QSettings::IniFormat);
  for (const QString& key : old.allKeys()) settings.setValue(key, old.value(key));
  // Writes the copied keys out now, so that the exists() test above turns a later call away.
  settings.sync();
  return true;
}

}  // namespace ambervale::app
