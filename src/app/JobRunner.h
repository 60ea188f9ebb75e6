// Long work runs on a thread of its own while the window thread shows its
// progress window, paints and answers. RunJob is the one way the windows start
// such work: it hands the work a TJob, runs it on a new thread, keeps the window
// thread in its event loop meanwhile and returns, on the window thread, once
// the work has ended, so that the caller builds its window from the result.
//
// While a job runs:
// - its progress window shows after a second (at once when asked), with the
//   job's caption, and Cancel when the work offers it; a click on Cancel or Esc
//   typed into any window of the program stops the work, and the window goes;
// - keys and clicks meant for the windows that were open when the job began
//   are dropped, never run afterwards; windows opened meanwhile (the progress
//   window, a question the work asks) take input as usual;
// - the engine's questions and progress windows reach the window thread through
//   the link of settings/Messages.h;
// - windows whose data the work changes (TJobOptions::Frozen) show the picture
//   they had when the job began; other windows paint as usual and may read
//   engine data that the work only reads.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QWidget>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "settings/Messages.h"
#include "settings/Progress.h"

namespace tessary {

class TProgressWindow;

// Rows or lines that take about a second to sort or to free: work on that many
// shows its progress window at once rather than sit still for the first second.
inline constexpr int kBusyItems = 1000000;

struct TJobOptions {
  TJobOptions(std::u16string ACaption, bool ACancel = false, bool AShowNow = false,
              std::vector<QWidget*> AFrozen = {})
      : Caption(std::move(ACaption)),
        Cancel(ACancel),
        ShowNow(AShowNow),
        Frozen(std::move(AFrozen)) {}

  // The progress window's caption and label: what the work does.
  std::u16string Caption;
  // The window offers Cancel (and Esc), and the work stops when it is pressed.
  bool Cancel = false;
  // The window shows at once, for work known to be long.
  bool ShowNow = false;
  // Windows whose data the work changes: they show the picture they had when
  // the job began until it ends. Windows that close meanwhile are passed by.
  std::vector<QWidget*> Frozen;
};

// The work's side of a job. Its members are called on the work's thread.
class TJob : public TWorkThreadLink {
 public:
  explicit TJob(const TJobOptions& AOptions);
  ~TJob() override;

  // ADone of ATotal is done (ATotal 0: the work cannot tell, and the gauge only
  // shows that it is busy); answers whether to go on.
  bool Step(int64_t ADone, int64_t ATotal);
  // Step as a TWorkProgress.
  TWorkProgress Progress();
  bool Cancelled() const { return FTag.load(std::memory_order_relaxed) != 0; }
  // The next stage of the work: the window's caption and label, its gauge busy
  // until the stage tells how far it is.
  void SetCaption(const std::u16string& ACaption);
  // Shows the window now, for a stage known to be long.
  void ShowNow();

  // TWorkThreadLink: calls made for the work on the window thread, and the
  // engine's progress windows, which all show in the job's one window.
  void RunOnUiThread(const std::function<void()>& ACall) override;
  std::unique_ptr<TProgressForm> CreateProgress(TProgressKind AKind,
                                                std::unique_ptr<TProgressForm> AAlso) override;

  // How long work runs before its window shows, in milliseconds.
  static inline int ShowAfterMs = 1000;

 private:
  friend class TJobWindow;
  friend std::string WorkErrorText(const std::exception&);
  friend void RunJob(const TJobOptions&, const std::function<void(TJob&)>&);
  class TEngineProgress;
  // The caption of the stage under way.
  std::u16string StageCaption();

  // What the window shows, as the work last set it.
  struct TShown {
    std::u16string Caption;
    std::u16string Label;
    std::u16string Special;  // the small text below the gauge
    int64_t Done = 0;
    int64_t Total = 0;  // 0: busy
    bool ShowNow = false;
  };
  void Change(const std::function<void(TShown&)>& AChange);
  void Cancel(int ATag) { FTag.store(ATag, std::memory_order_relaxed); }

  const bool FOffersCancel;
  const std::u16string FJobCaption;
  std::atomic<int> FTag{0};
  std::mutex FLock;
  TShown FShown;
  uint64_t FVersion = 0;
  // Calls of RunOnUiThread waiting for the window thread, which takes them
  // when the event posted with each arrives at the window side.
  struct TCall;
  std::mutex FCallsLock;
  std::deque<std::shared_ptr<TCall>> FCalls;
  // The window side, set while the work runs.
  QObject* FWindowSide = nullptr;
};

// Runs AWork on a thread of its own as described above and returns once it
// has ended; what AWork throws is thrown here, on the calling thread. Called
// inside a job's work, it runs AWork at once as part of that job. A want of
// memory (std::bad_alloc) or of a thread (a std::system_error of a thread the
// system refused), in the work or for the job's own thread, is thrown as an
// EError whose message names the step (WorkErrorText).
void RunJob(const TJobOptions& AOptions, const std::function<void(TJob&)>& AWork);

// The message of an error that ended a step of work, in the program's words:
// a want of memory or of threads says which step could not go on ("There is
// not enough memory to count the phrase frames of this corpus."), from the
// caption of the job (AJobCaption) or of its stage under way (AStageCaption);
// any other error gives its own message.
std::string WorkErrorText(const std::exception& AError, const std::u16string& AJobCaption,
                          const std::u16string& AStageCaption = {});
// The same on a job's thread, for the job and its stage under way, and so on
// the window thread in a call the job's work makes there; elsewhere for no
// step in particular.
std::string WorkErrorText(const std::exception& AError);

// On the window thread: a job is running.
bool JobRunning();

// Gives the memory freed so far back to the system, so that closing a big
// window or unloading a corpus shrinks the program.
void ReleaseFreeMemory();

}  // namespace tessary
