#include "app/JobRunner.h"

#include <malloc.h>

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPixmap>
#include <QThread>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "app/ProgressWindow.h"
#include "platform/EError.h"
#include "platform/Unicode.h"
#include "platform/WorkerThreads.h"

namespace tessary {

namespace {

// How often the window follows what the work told it.
constexpr int kSyncEveryMs = 25;
// Input that arrives this long after the job began is dropped at its end too
// rather than run the moment the work is done; work too short to notice keeps it.
constexpr qint64 kDropAfterMs = 50;

thread_local TJob* tJob = nullptr;
// On the window thread: the job it waits for, whose work it does the calls of.
thread_local TJob* tAwaitedJob = nullptr;
// Jobs running on the window thread, innermost last.
int RunningJobs = 0;

bool IsInput(QEvent::Type AType) {
  switch (AType) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::Close:
      return true;
    default:
      return false;
  }
}

bool IsPopup(const QObject* AReceiver) {
  if (const auto* widget = qobject_cast<const QWidget*>(AReceiver))
    return widget->windowType() == Qt::Popup;
  if (const auto* window = qobject_cast<const QWindow*>(AReceiver))
    return window->type() == Qt::Popup;
  return false;
}

// The top-level widget an input event for AReceiver belongs to: the window of
// a widget, the widget of the window system's window beneath it; nullptr for
// anything else (an action's shortcut).
QWidget* TopLevelOf(QObject* AReceiver) {
  if (auto* widget = qobject_cast<QWidget*>(AReceiver)) return widget->window();
  if (auto* window = qobject_cast<QWindow*>(AReceiver)) {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->windowHandle() == window) return w;
  }
  return nullptr;
}

}  // namespace

// ---- the work's side ----

// An engine progress window made during a job: what it is told goes to the
// job's one window (and to the window it also tells, when there is one), and
// it is cancelled when the job is.
class TJob::TEngineProgress : public TProgressForm {
 public:
  TEngineProgress(TJob& AJob, TProgressKind AKind, std::unique_ptr<TProgressForm> AAlso)
      : TProgressForm(AKind), FJob(AJob), FAlso(std::move(AAlso)) {}
  ~TEngineProgress() override {
    // The stage is over: the gauge shows only that the work goes on.
    FJob.Change([](TShown& s) { s.Total = 0; });
  }

  int Tag() const override { return FJob.FTag.load(std::memory_order_relaxed); }

  void Poll() override {
    if (!FAlso) return;
    FAlso->Poll();
    if (FAlso->Tag() != 0 && !FJob.Cancelled()) FJob.Cancel(FAlso->Tag());
  }

 protected:
  void Changed(TProgressChange AWhat) override {
    switch (AWhat) {
      case pcCaption:
        FJob.Change([this](TShown& s) { s.Caption = Caption(); });
        if (FAlso) FAlso->SetCaption(Caption());
        break;
      case pcLabel:
        FJob.Change([this](TShown& s) { s.Label = ProgressLabel(); });
        if (FAlso) FAlso->SetProgressLabel(ProgressLabel());
        break;
      case pcSpecialText:
        FJob.Change([this](TShown& s) { s.Special = SpecialText(); });
        if (FAlso) FAlso->SetSpecialText(SpecialText());
        break;
      case pcGauge:
        FJob.Change([this](TShown& s) {
          s.Total = MaxValue() > MinValue() ? int64_t{MaxValue()} - MinValue() : 0;
          s.Done = int64_t{Progress()} - MinValue();
        });
        if (FAlso) {
          FAlso->SetMinValue(MinValue());
          FAlso->SetMaxValue(MaxValue());
          FAlso->SetProgress(Progress());
        }
        break;
      case pcVisible:
        if (Visible()) FJob.Change([](TShown& s) { s.ShowNow = true; });
        if (FAlso) Visible() ? FAlso->Show() : FAlso->Hide();
        break;
    }
  }

 private:
  TJob& FJob;
  std::unique_ptr<TProgressForm> FAlso;
};

TJob::TJob(const TJobOptions& AOptions)
    : FOffersCancel(AOptions.Cancel), FJobCaption(AOptions.Caption) {
  FShown.Caption = AOptions.Caption;
  FShown.Label = AOptions.Caption;
  FShown.ShowNow = AOptions.ShowNow;
}

TJob::~TJob() = default;

std::u16string TJob::StageCaption() {
  std::lock_guard lock(FLock);
  return FShown.Caption;
}

void TJob::Change(const std::function<void(TShown&)>& AChange) {
  std::lock_guard lock(FLock);
  AChange(FShown);
  ++FVersion;
}

bool TJob::Step(int64_t ADone, int64_t ATotal) {
  Change([&](TShown& s) {
    s.Done = ADone;
    s.Total = ATotal;
  });
  return !Cancelled();
}

TWorkProgress TJob::Progress() {
  return [this](int64_t ADone, int64_t ATotal) { return Step(ADone, ATotal); };
}

void TJob::SetCaption(const std::u16string& ACaption) {
  Change([&](TShown& s) {
    s.Caption = ACaption;
    s.Label = ACaption;
    s.Done = 0;
    s.Total = 0;
  });
}

void TJob::ShowNow() {
  Change([](TShown& s) { s.ShowNow = true; });
}

// A call that the work waits for. The hand-over goes through the standard
// library's locks, which ThreadSanitizer sees, rather than through Qt's
// blocking connection, whose locks it cannot see: the call is queued under the
// job's lock, and the work goes on once the window thread has let the call's
// lock go.
struct TJob::TCall {
  const std::function<void()>* Run = nullptr;
  std::mutex Lock;
  std::condition_variable Done;
  bool Finished = false;
  std::exception_ptr Error;
};

void TJob::RunOnUiThread(const std::function<void()>& ACall) {
  if (!FWindowSide || QThread::currentThread() == FWindowSide->thread()) {
    ACall();
    return;
  }
  auto call = std::make_shared<TCall>();
  call->Run = &ACall;
  {
    std::lock_guard lock(FCallsLock);
    FCalls.push_back(call);
  }
  // Invoked by name, so that the event that carries it is made inside Qt.
  QMetaObject::invokeMethod(FWindowSide, "TakeCalls", Qt::QueuedConnection);
  std::unique_lock lock(call->Lock);
  call->Done.wait(lock, [&] { return call->Finished; });
  if (call->Error) std::rethrow_exception(call->Error);
}

std::unique_ptr<TProgressForm> TJob::CreateProgress(TProgressKind AKind,
                                                    std::unique_ptr<TProgressForm> AAlso) {
  return std::make_unique<TEngineProgress>(*this, AKind, std::move(AAlso));
}

// ---- the window's side ----

// Lives on the window thread for the length of a job: shows its window, drops
// input meant for other windows, and keeps the frozen windows' pictures.
class TJobWindow : public QObject {
  Q_OBJECT

 public:
  TJobWindow(TJob& AJob, const TJobOptions& AOptions) : FJob(AJob) {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible()) FBlocked.push_back(w);
    for (QWidget* w : AOptions.Frozen)
      if (w) Freeze(w);
    FStarted.start();
    qApp->installEventFilter(this);
    connect(&FSync, &QTimer::timeout, this, [this] { Sync(); });
    FSync.start(kSyncEveryMs);
    Sync();
  }

  // Runs the work on a thread of its own and answers once it has ended; the
  // window thread meanwhile is in this one's event loop.
  void Run(const std::function<void(TJob&)>& AWork, std::exception_ptr& AError) {
    FJob.FWindowSide = this;
    std::jthread worker([&] {
      platform::GiveWayToTheWindow();
      tJob = &FJob;
      LinkWorkThread(&FJob);
      try {
        AWork(FJob);
      } catch (...) {
        AError = std::current_exception();
      }
      LinkWorkThread(nullptr);
      tJob = nullptr;
      QMetaObject::invokeMethod(this, "End", Qt::QueuedConnection);
    });
    FLoop.exec();
    worker.join();
    FJob.FWindowSide = nullptr;
  }

  ~TJobWindow() override {
    FSync.stop();
    // Keys and clicks given since events were last let through are dropped
    // too, while the filter still stands.
    if (FStarted.elapsed() >= kDropAfterMs) QCoreApplication::processEvents();
    qApp->removeEventFilter(this);
    for (const TFrozen& f : FFrozen) {
      if (!f.Top) continue;
      for (const QPointer<QWidget>& w : f.Widgets)
        if (w) {
          w->removeEventFilter(this);
          w->update();
        }
    }
    if (FWindow) FWindow->Hide();
  }

 protected:
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override {
    if (AEvent->type() == QEvent::Paint) return PaintFrozen(AWatched);
    if (!IsInput(AEvent->type())) return false;
    // Qt closes an open popup (a menu, a completer's list) before it shows the
    // progress window, and tries again for as long as the popup stays open.
    if (AEvent->type() == QEvent::Close && IsPopup(AWatched)) return false;
    QWidget* top = TopLevelOf(AWatched);
    const bool blocked = !top || std::find(FBlocked.begin(), FBlocked.end(), top) != FBlocked.end();
    if (!blocked) return false;
    // Esc typed into any other window stops the work too: the user has no
    // other use for the key now.
    if (AEvent->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(AEvent)->key() == Qt::Key_Escape)
      PressCancel();
    // A close that is dropped is refused: an event filtered away would still
    // count as accepted and let the window go.
    if (AEvent->type() == QEvent::Close) AEvent->ignore();
    return true;
  }

 private:
  struct TFrozen {
    QPointer<QWidget> Top;
    QPixmap Picture;
    std::vector<QPointer<QWidget>> Widgets;
  };

  void Freeze(QWidget* AWidget) {
    TFrozen f;
    f.Top = AWidget;
    f.Picture = AWidget->grab();
    f.Widgets.push_back(AWidget);
    for (QWidget* child : AWidget->findChildren<QWidget*>()) f.Widgets.push_back(child);
    for (const QPointer<QWidget>& w : f.Widgets) w->installEventFilter(this);
    FFrozen.push_back(std::move(f));
  }

  // A frozen widget paints its part of the picture its window had.
  bool PaintFrozen(QObject* AWatched) {
    auto* widget = qobject_cast<QWidget*>(AWatched);
    if (!widget) return false;
    for (const TFrozen& f : FFrozen) {
      if (!f.Top || (widget != f.Top && !f.Top->isAncestorOf(widget))) continue;
      QPainter painter(widget);
      const qreal ratio = f.Picture.devicePixelRatio();
      const QPoint at = widget->mapTo(f.Top.data(), QPoint(0, 0));
      painter.drawPixmap(QPointF(0, 0), f.Picture,
                         QRectF(at.x() * ratio, at.y() * ratio, widget->width() * ratio,
                                widget->height() * ratio));
      return true;
    }
    return false;
  }

  // Runs the calls of RunOnUiThread that wait.
  Q_INVOKABLE void TakeCalls() {
    for (;;) {
      std::shared_ptr<TJob::TCall> call;
      {
        std::lock_guard lock(FJob.FCallsLock);
        if (FJob.FCalls.empty()) return;
        call = FJob.FCalls.front();
        FJob.FCalls.pop_front();
      }
      try {
        (*call->Run)();
      } catch (...) {
        call->Error = std::current_exception();
      }
      {
        std::lock_guard lock(call->Lock);
        call->Finished = true;
      }
      call->Done.notify_one();
    }
  }

  // The work has ended.
  Q_INVOKABLE void End() { FLoop.quit(); }

  void PressCancel() {
    if (FWindow && FJob.FOffersCancel) FWindow->PressCancel();
  }

  void Sync() {
    TJob::TShown shown;
    {
      std::lock_guard lock(FJob.FLock);
      if (FJob.FVersion == FSeen && FWindow) return;
      FSeen = FJob.FVersion;
      shown = FJob.FShown;
    }
    if (FJob.Cancelled()) return;
    if (!FWindow) {
      if (!shown.ShowNow && FStarted.elapsed() < TJob::ShowAfterMs) return;
      FWindow = std::make_unique<TProgressWindow>(FJob.FOffersCancel ? pkSingle : pkSimple);
      FWindow->SetMinValue(0);
      FWindow->SetMaxValue(1000);
      connect(FWindow.get(), &TProgressWindow::Cancelled, this, [this](int ATag) {
        FJob.Cancel(ATag);
        // The window goes at once; the work stops at its next look. The
        // window system hears of it now, not when the window thread next
        // waits for events, which can be after the work has ended.
        FWindow->Hide();
        QGuiApplication::sync();
      });
    }
    FWindow->SetCaption(shown.Caption);
    FWindow->SetProgressLabel(shown.Label);
    FWindow->SetSpecialText(shown.Special);
    FWindow->SetBusy(shown.Total <= 0);
    if (shown.Total > 0)
      FWindow->SetProgress(
          static_cast<int>(std::clamp<int64_t>(shown.Done, 0, shown.Total) * 1000 / shown.Total));
    if (!FWindow->Visible()) FWindow->Show();
  }

  TJob& FJob;
  QEventLoop FLoop;
  std::vector<QWidget*> FBlocked;
  std::vector<TFrozen> FFrozen;
  std::unique_ptr<TProgressWindow> FWindow;
  QTimer FSync;
  QElapsedTimer FStarted;
  uint64_t FSeen = ~uint64_t{0};
};

namespace {

// What a want of memory or threads stopped, in the words of the messages:
// the caption of a job or stage, and what it does. A stage that refines its
// job (the index built while files load) names the step better than the job.
struct TStepWords {
  const char16_t* Caption;
  const char* Doing;
  bool Refines;
};
constexpr TStepWords kStepWords[] = {
    {u"Loading...", "load the corpus files", false},
    {u"Building index", "build the index of this corpus", true},
    {u"Checking the corpus files", "check the corpus files of the workspace", false},
    {u"Extracting", "search this corpus for the pattern", false},
    {u"Extracting N-Grams", "count the n-grams of this corpus", false},
    {u"Extracting P-Frames", "count the phrase frames of this corpus", false},
    {u"Extracting Lexical Bundles", "count the lexical bundles of this corpus", false},
    {u"Full Extract", "run the full extract of this corpus", false},
    {u"Sorting the list", "sort the list", true},
    {u"Scoring the list", "score the list", false},
    {u"Showing the list", "show the list", false},
    {u"Saving the list", "save the list", false},
    {u"Printing the list", "print the list", false},
    {u"Copying the rows", "copy the rows", false},
    {u"Taking the rows of the concordance", "take the rows for the concordance", false},
    {u"Finding the lines of the concordance", "find the lines of the concordance", false},
    {u"Saving the concordance", "save the concordance", false},
    {u"Printing the concordance", "print the concordance", false},
    {u"Printing Progress", "print the corpus text", false},
    {u"Unloading the corpus", "unload the corpus", false},
    {u"Saving the workspace", "save the workspace", false},
    {u"Closing the list", "close the list", false},
    {u"Closing the concordance", "close the concordance", false},
    {u"Closing the windows", "close the windows", false},
};

const TStepWords* StepWordsOf(const std::u16string& ACaption) {
  for (const TStepWords& w : kStepWords)
    if (ACaption == w.Caption) return &w;
  return nullptr;
}

// "to count the phrase frames of this corpus", or for a step without words
// of its own "for "<caption>"", or nothing.
std::string ForTheStep(const std::u16string& AJobCaption, const std::u16string& AStageCaption) {
  const TStepWords* stage = StepWordsOf(AStageCaption);
  if (stage && stage->Refines) return std::string(" to ") + stage->Doing;
  if (const TStepWords* job = StepWordsOf(AJobCaption)) return std::string(" to ") + job->Doing;
  if (stage) return std::string(" to ") + stage->Doing;
  const std::u16string& caption = AJobCaption.empty() ? AStageCaption : AJobCaption;
  if (caption.empty()) return {};
  return " for \"" + platform::Utf16ToUtf8(caption) + "\"";
}

bool IsRefusedThread(const std::system_error& AError) {
  return AError.code() == std::errc::resource_unavailable_try_again;
}

// What a want of memory or threads became: an error with the step's words.
class ELimitError : public EError {
 public:
  using EError::EError;
};

// AError as RunJob throws it.
std::exception_ptr WithStepWords(std::exception_ptr AError, const std::u16string& AJobCaption,
                                 const std::u16string& AStageCaption) {
  try {
    std::rethrow_exception(AError);
  } catch (const std::bad_alloc& e) {
    return std::make_exception_ptr(ELimitError(WorkErrorText(e, AJobCaption, AStageCaption)));
  } catch (const std::system_error& e) {
    if (IsRefusedThread(e))
      return std::make_exception_ptr(ELimitError(WorkErrorText(e, AJobCaption, AStageCaption)));
  } catch (...) {
  }
  return AError;
}

}  // namespace

std::string WorkErrorText(const std::exception& AError, const std::u16string& AJobCaption,
                          const std::u16string& AStageCaption) {
  if (dynamic_cast<const std::bad_alloc*>(&AError)) {
    const std::string step = ForTheStep(AJobCaption, AStageCaption);
    return "There is not enough memory" + (step.empty() ? std::string(" for this work") : step) +
           ".";
  }
  if (const auto* e = dynamic_cast<const std::system_error*>(&AError); e && IsRefusedThread(*e)) {
    const std::string step = ForTheStep(AJobCaption, AStageCaption);
    return "The system refused the threads needed" +
           (step.empty() ? std::string(" for this work") : step) + " (" + std::strerror(EAGAIN) +
           "): too many programs or threads are running.";
  }
  return AError.what();
}

std::string WorkErrorText(const std::exception& AError) {
  TJob* job = tJob ? tJob : tAwaitedJob;
  if (!job) return WorkErrorText(AError, {}, {});
  return WorkErrorText(AError, job->FJobCaption, job->StageCaption());
}

void RunJob(const TJobOptions& AOptions, const std::function<void(TJob&)>& AWork) {
  if (tJob) {
    // Part of the job under way: its window, its Cancel.
    if (!AOptions.Caption.empty()) tJob->SetCaption(AOptions.Caption);
    if (AOptions.ShowNow) tJob->ShowNow();
    AWork(*tJob);
    return;
  }
  if (!qApp || QThread::currentThread() != qApp->thread())
    throw EError("Long work can only be started from the window thread.");

  TJob job(AOptions);
  std::exception_ptr error;
  ++RunningJobs;
  TJob* const awaitedBefore = std::exchange(tAwaitedJob, &job);
  try {
    TJobWindow window(job, AOptions);
    window.Run(AWork, error);
  } catch (...) {
    // The job's own thread could not be started.
    error = std::current_exception();
  }
  tAwaitedJob = awaitedBefore;
  --RunningJobs;
  if (error) std::rethrow_exception(WithStepWords(error, job.FJobCaption, job.StageCaption()));
}

bool JobRunning() { return RunningJobs > 0; }

void ReleaseFreeMemory() { ::malloc_trim(0); }

}  // namespace tessary

#include "JobRunner.moc"
