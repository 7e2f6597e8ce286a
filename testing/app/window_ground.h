// What the window tests over a scripted worker model build a main window on: user defaults and an
// autostart folder in a folder of their own, no update feed, scripted panels and a workspace that
// records what it is asked to open.
#pragma once

#include <memory>

#include <QSettings>
#include <QTemporaryDir>

#include "ambervale/api/api.h"
#include "ambervale/app/login_item.h"
#include "ambervale/app/updater.h"
#include "testing/app/fake_worker_model.h"
#include "testing/app/recording_ports.h"

namespace ambervale::app {

struct WindowGround {
  QTemporaryDir dir;
  QSettings settings{dir.filePath("defaults.ini"), QSettings::IniFormat};
  XdgAutostart autostart{dir.filePath("config"), "/bin/true"};
  LoginItem loginItem{autostart};
  client::FakeWorkerModel<api::Status> model;
  UpdaterViewModel updater{std::make_unique<NoFeedUpdater>()};
  common::ScriptedPanels panels;
  common::RecordingWorkspace workspace;
};

}  // namespace ambervale::app
