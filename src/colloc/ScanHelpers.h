// Helpers of the corpus scans that the n-gram collection and full extract
// share. Included only by NGramCollection.cpp and FullExtract.cpp.
#pragma once

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "colloc/NGramCollection.h"
#include "index/TextIndex.h"
#include "platform/EError.h"
#include "platform/WorkerThreads.h"
#include "settings/Progress.h"

namespace tessary {

namespace {

// The index the scans read; without one there is nothing to scan.
TTextIndex& ScanIndex() {
  if (!CorpusIndex) throw EError("There is no corpus index.");
  return *CorpusIndex;
}

// A progress window for the scans when the work is large enough to need one.
std::unique_ptr<TProgressForm> ScanProgress(int64_t AWork, const std::u16string& ACaption,
                                            int AMax) {
  if (AWork <= 10000) return nullptr;
  auto progress = CreateProgressForm(false);
  progress->SetCaption(ACaption);
  progress->SetMinValue(0);
  progress->SetMaxValue(AMax);
  progress->SetProgress(0);
  progress->Show();
  return progress;
}

// The work after a count, which the gauge cannot follow (the workers' lists
// joined, the crop, the scores): a stage of its own, named, with a gauge that
// shows only that the work goes on, rather than a full gauge standing still.
// Nothing after a cancel, whose window is gone.
inline void ListStage(TProgressForm* AProgress) {
  static constexpr std::u16string_view kCaption = u"Putting the list together";
  if (!AProgress || AProgress->Tag() != 0 || AProgress->Caption() == kCaption) return;
  AProgress->SetCaption(std::u16string(kCaption));
  AProgress->SetProgressLabel(u"");
  AProgress->SetMaxValue(AProgress->MinValue());
}

// What a worker of scans on several threads shows the calling thread, which
// alone touches the progress window.
struct TWorkerProgress {
  std::atomic<int64_t> Steps{0};
  // The steps of all its scans, once it knows them better than at the start
  // (0: as planned then).
  std::atomic<int64_t> Planned{0};
  std::atomic<int> File{0};
};

// The watch of a worker: its steps go to its TWorkerProgress, and it stops
// once its stop token says so.
class TWorkerWatch : public TScanWatch {
 public:
  TWorkerWatch(TWorkerProgress& AProgress, std::stop_token AStop)
      : FProgress(AProgress), FStop(std::move(AStop)) {}
  void FileBegins(int AFile) override { FProgress.File.store(AFile, std::memory_order_relaxed); }
  void PlanSteps(int64_t ASteps) override {
    FProgress.Planned.store(ASteps, std::memory_order_relaxed);
  }
  bool Step() override {
    FProgress.Steps.fetch_add(1, std::memory_order_relaxed);
    return !FStop.stop_requested();
  }
  bool Stopped() const override { return FStop.stop_requested(); }

 private:
  TWorkerProgress& FProgress;
  std::stop_token FStop;
};

// Runs AScan(worker, workers, watch) on AWorkers threads. Meanwhile the
// calling thread moves AProgress's gauge on by the workers' average step from
// where it stood (by the sum of their steps when each scans a range of the
// corpus, AByRanges), with its top at their average plan once any of them
// planned, names the file the last of them is in, and stops them all once
// the window is cancelled. ATogether: the workers wait for one another, so
// they are those the system gave a thread (platform::RunWorkersTogether);
// answers how many ran, 0 when none could.
int RunWatchedScans(int AWorkers, TProgressForm* AProgress,
                    const std::function<void(int AWorker, int AWorkers, TScanWatch& AWatch)>& AScan,
                    bool AByRanges = false, bool ATogether = false) {
  const auto progress = std::make_unique<TWorkerProgress[]>(static_cast<size_t>(AWorkers));
  const int base = AProgress ? AProgress->Progress() : 0;
  const int top = AProgress ? AProgress->MaxValue() : 0;
  int shownFile = -1;
  // The workers that run: all of them, or those that got a thread.
  std::atomic<int> running{AWorkers};
  auto watch = [&] {
    if (!AProgress) return true;
    int64_t steps = 0, planned = 0;
    int file = INT_MAX;
    const int workers = std::max(1, running.load());
    for (int w = 0; w < workers; ++w) {
      steps += progress[w].Steps.load(std::memory_order_relaxed);
      const int64_t p = progress[w].Planned.load(std::memory_order_relaxed);
      planned += p > 0 ? p : top;
      file = std::min(file, progress[w].File.load(std::memory_order_relaxed));
    }
    AProgress->SetMaxValue(static_cast<int>(std::min<int64_t>(planned / workers, INT_MAX)));
    if (!AByRanges) steps /= workers;
    AProgress->SetProgress(static_cast<int>(std::min<int64_t>(base + steps, INT_MAX)));
    if (file != shownFile) {
      shownFile = file;
      TProgressWatch(AProgress).FileBegins(file);
    }
    return AProgress->Tag() == 0;
  };
  if (!ATogether) {
    platform::RunWorkers(
        AWorkers,
        [&](int AWorker, std::stop_token AStop) {
          TWorkerWatch w(progress[AWorker], std::move(AStop));
          AScan(AWorker, AWorkers, w);
        },
        watch);
    return AWorkers;
  }
  return platform::RunWorkersTogether(
      AWorkers,
      [&](int AWorker, int AWorkers, std::stop_token AStop) {
        // Every worker learns the number before any looks at the progress.
        running.store(AWorkers, std::memory_order_relaxed);
        TWorkerWatch w(progress[AWorker], std::move(AStop));
        AScan(AWorker, AWorkers, w);
      },
      watch);
}

}  // namespace

}  // namespace tessary
