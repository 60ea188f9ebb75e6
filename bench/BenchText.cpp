// Steps on the corpus text itself: the line count of the corpus-text window
// and, where the user interface is built, that window on a file that is one
// very long line: opened, drawn and scrolled, and closed.
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "BenchCore.h"
#include "platform/EError.h"
#include "settings/Config.h"
#include "textio/BufferedReader.h"
#include "textio/FileLineList.h"
#include "textio/SharedFileStream.h"

#ifdef TESSARY_BENCH_GUI
#include <QApplication>
#include <QImage>
#include <QMdiArea>
#include <QMdiSubWindow>

#include "app/CorpusTextWindow.h"
#include "app/StringsView.h"
#endif

namespace tessary::bench {

namespace {

// Counts the lines of every corpus file in turn, as a corpus-text window does
// when it opens one, and waits for each count to end. The rate is the text
// read per second.
TStepResult CountLines(TBenchContext& C) {
  TStepResult r;
  r.Bytes = 0;
  r.Items = 0;
  int64_t cacheBytes = 0;
  TMeasure m;
  for (const std::string& name : C.Options.Files) {
    TFileSynchroStream stream(name);
    TBufStream reader(stream);
    std::mutex lock;
    std::condition_variable done;
    bool completed = false;
    TFileStrings lines(stream, reader, nullptr, [&](TFileStrings*) {
      std::lock_guard<std::mutex> guard(lock);
      completed = true;
      done.notify_all();
    });
    {
      std::unique_lock<std::mutex> guard(lock);
      done.wait(guard, [&] { return completed; });
    }
    r.Bytes += lines.FileSize();
    r.Items += lines.Count();
    cacheBytes += FileSize(lines.CacheName());
  }
  m.Finish(r);
  r.Files.emplace_back("line caches", cacheBytes);
  return r;
}

#ifdef TESSARY_BENCH_GUI

// The text of the long-line file: 50 MB after the byte-order mark.
constexpr int64_t kLongLineChars = 25 * 1024 * 1024;

// The corpus text with every line break made a blank, repeated to
// kLongLineChars characters, in one UTF-16LE file in the scratch folder.
std::string LongLineFile(TBenchContext& C) {
  const std::string name = C.IndexDir + "/long-line.txt";
  if (FileSize(name) == 2 + 2 * kLongLineChars) return name;
  if (C.Options.Files.empty()) throw EError("The long-line steps need corpus files.");
  FILE* out = std::fopen(name.c_str(), "wb");
  if (!out) throw EError("Cannot write " + name + ".");
  std::fputs("\xFF\xFE", out);
  std::vector<char16_t> buf(32768);
  int64_t written = 0;
  for (size_t f = 0; written < kLongLineChars; f = (f + 1) % C.Options.Files.size()) {
    TFileSynchroStream in(C.Options.Files[f]);
    int64_t pos = 2;
    for (;;) {
      const int64_t got = in.SynchroRead(buf.data(), 2 * static_cast<int64_t>(buf.size()), pos);
      int64_t n = std::min<int64_t>(got / 2, kLongLineChars - written);
      if (n <= 0) break;
      for (int64_t k = 0; k < n; ++k)
        if (buf[k] == u'\r' || buf[k] == u'\n') buf[k] = u' ';
      if (std::fwrite(buf.data(), 2, n, out) != static_cast<size_t>(n)) break;
      written += n;
    }
  }
  if (std::fclose(out) != 0 || FileSize(name) != 2 + 2 * kLongLineChars)
    throw EError("Writing " + name + " failed.");
  return name;
}

// The corpus-text window of the long-line file, in an MDI area as in the
// program, kept from one step to the next.
struct TLongLineWindow {
  std::unique_ptr<QMdiArea> Area;
  TFullTextForm* Form = nullptr;
};

TLongLineWindow& LongLineWindow() {
  static int argc = 1;
  static char arg0[] = "tessary-bench";
  static char* argv[] = {arg0, nullptr};
  // Both kept to the end of the process: Qt objects destroyed among the
  // static objects after main has ended outlive parts of Qt they need.
  static TLongLineWindow& window = *new TLongLineWindow;
  static QApplication* app = nullptr;
  // The list window's steps may have made the application already.
  if (!app && !QCoreApplication::instance()) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    app = new QApplication(argc, argv);
  }
  return window;
}

// Opens the window and waits until its lines are counted and shown.
void OpenLongLine(TBenchContext& C) {
  TLongLineWindow& w = LongLineWindow();
  const std::string name = LongLineFile(C);
  CorpusFiles.push_back(name);
  FileStreams.push_back(std::make_unique<TFileSynchroStream>(name));
  w.Area = std::make_unique<QMdiArea>();
  w.Area->resize(1280, 900);
  w.Area->show();
  w.Form = ShowFullText(w.Area.get(), name, false);
  while (!w.Form->Completed()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
  QApplication::processEvents();
}

// Closes the window and lets the file go, as unloading the corpus does.
void CloseLongLine() {
  TLongLineWindow& w = LongLineWindow();
  if (!w.Area) return;
  CloseChildrenByTag(w.Area.get(), TFullTextForm::kTag);
  QApplication::processEvents();
  w.Area.reset();
  w.Form = nullptr;
  CorpusFiles.pop_back();
  FileStreams.pop_back();
}

TStepResult LongLineOpen(TBenchContext& C) {
  CloseLongLine();
  LongLineFile(C);
  TStepResult r;
  TMeasure m;
  OpenLongLine(C);
  const TFileStrings* lines = LongLineWindow().Form->Strings();
  r.Bytes = lines ? lines->FileSize() : 0;
  r.Items = lines ? lines->Count() : 0;
  m.Finish(r);
  return r;
}

// One paint of the whole window, then a line down, a page down and back to
// the top again, each painted, as a user scrolls.
TStepResult LongLineDraw(TBenchContext& C) {
  TLongLineWindow& w = LongLineWindow();
  if (!w.Area) OpenLongLine(C);
  TStringsView* view = w.Form->TextWindow;
  TStepResult r;
  int paints = 0;
  TMeasure m;
  auto paint = [&] {
    view->viewport()->repaint();
    ++paints;
  };
  paint();
  for (int k = 0; k < 40; ++k) {
    view->Core().LineDown();
    paint();
  }
  for (int k = 0; k < 20; ++k) {
    view->Core().PageDown();
    paint();
  }
  view->Core().GoTop();
  paint();
  m.Finish(r);
  r.Items = paints;
  char note[96];
  std::snprintf(note, sizeof note, "%d paints, %.1f ms each; widest line %d digit widths", paints,
                1000 * r.Seconds / paints, view->Core().MaxLineChars());
  r.Note = note;
  return r;
}

TStepResult LongLineUnload(TBenchContext& C) {
  if (!LongLineWindow().Area) OpenLongLine(C);
  TStepResult r;
  TMeasure m;
  CloseLongLine();
  m.Finish(r);
  return r;
}

#endif

}  // namespace

void AddTextSteps() {
  AddStep({"lines", "line starts of every corpus file, as a text window counts them", false,
           CountLines});
#ifdef TESSARY_BENCH_GUI
  AddStep({"longline-open",
           "the corpus-text window of a 50 MB file that is one line, until it is counted", false,
           LongLineOpen});
  AddStep({"longline-draw", "that window painted and scrolled by lines and pages", false,
           LongLineDraw});
  AddStep({"longline-unload", "that window closed and its file let go", false, LongLineUnload});
#endif
}

}  // namespace tessary::bench
