// ambervale: the desktop program. It keeps running with its window closed (the tray reopens it)
// and hands over to a copy of itself that already runs.
#include <QApplication>

#include "ambervale/app/app_shell_widgets.h"
#include "ambervale/app/program_settings.h"
#include "ambervale/app/texts.h"
#include "ambervale/common/ports_widgets.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QString::fromUtf8(ambervale::app::text::kAppName));
  QApplication::setApplicationVersion(QStringLiteral(AMBERVALE_VERSION));
  QApplication::setDesktopFileName(QStringLiteral("ambervale"));
  ambervale::app::nameTheProgram();
  {
    QSettings settings;
    ambervale::app::takeOverOldSettings(settings, ambervale::app::oldSettingsPath());
  }
  QApplication::setWindowIcon(ambervale::common::icon(QStringLiteral("ambervale")));
  QApplication::setQuitOnLastWindowClosed(false);
  ambervale::app::AppShell shell;
  return app.exec();
}
