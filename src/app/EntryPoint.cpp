// The program: the application object, the Qt user interface, the modules,
// the main window and the event loop.
#include <QTimer>
#include <memory>
#include <string>
#include <vector>

#include "app/CorpusCommands.h"
#include "app/FileTypeRegistration.h"
#include "app/MainWindow.h"
#include "app/QtUserInterface.h"
#include "platform/Folders.h"
#include "settings/Config.h"

int main(int argc, char** argv) {
  tessary::TApplication app(argc, argv);
  tessary::TApplication::setApplicationName(QStringLiteral("Tessary"));
  // Every window, the child windows of the main window too, shows it.
  tessary::InstallApplicationIcon();
  tessary::TQtUserInterface ui;
  // Every corpus file stays open while it is loaded.
  tessary::platform::RaiseOpenFileLimit();
  tessary::StartUp();
  int result = 0;
  {
    std::vector<std::string> arguments;
    for (const QString& arg : tessary::TApplication::arguments().mid(1))
      arguments.push_back(arg.toStdString());
    auto form = std::make_unique<tessary::TMainForm>(std::move(arguments));
    form->RegisterWorkspaceType();
    tessary::InstallCorpusCommands(*form);
    tessary::InstallAnalysisCommands(*form);
    form->show();
    form->activateWindow();
    // Without a window manager the window may never be activated; the start-up
    // work must run all the same.
    QTimer::singleShot(0, form.get(), [f = form.get()] {
      if (!f->FirstActivationDone()) f->FormActivate();
    });
    result = tessary::TApplication::exec();
  }
  tessary::ShutDown();
  return result;
}
