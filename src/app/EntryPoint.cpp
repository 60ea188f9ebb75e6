// The program: the application object, the Qt user interface, the modules,
// the main window and the event loop.
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "app/CorpusCommands.h"
#include "app/FileTypeRegistration.h"
#include "app/MainWindow.h"
#include "app/QtUserInterface.h"
#include "platform/Folders.h"
#include "settings/Config.h"

namespace {

// Qt starts threads of its own while the window opens (for the display's
// events and for the session bus the menus ask) and, as the windows paint,
// up to one a core for its pool, and waits for good when the system refuses
// one. So that a system that has no threads to give ends the program with a
// word rather than with nothing shown, as many threads as those and the
// first job's are started, and let go, first. Empty when they all started;
// else why not.
std::string ThreadsRefused() {
  const int kThreads = 3 + static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  std::promise<void> go;
  const std::shared_future<void> started = go.get_future().share();
  std::vector<std::thread> threads;
  std::string refused;
  try {
    for (int i = 0; i < kThreads; ++i) threads.emplace_back([started] { started.wait(); });
  } catch (const std::system_error& e) {
    refused = e.what();
  }
  go.set_value();
  for (std::thread& t : threads) t.join();
  return refused;
}

}  // namespace

int main(int argc, char** argv) {
  if (const std::string refused = ThreadsRefused(); !refused.empty()) {
    std::fprintf(stderr,
                 "tessary: The program cannot start: the system refused it the threads it needs "
                 "(%s). Too many programs or threads are running, or a limit on them is set too "
                 "low.\n",
                 refused.c_str());
    return 1;
  }
  tessary::InstallThreadRefusalExit();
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
    form->SetEndsTheProgram(true);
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
