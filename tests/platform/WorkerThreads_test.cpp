/*
 * Tests the worker-thread helpers. RunWorkers and RunWorkersTogether run each worker on a thread
 * of its own while the calling thread calls a watch function periodically. A watch answering false
 * requests a stop through each worker's stop_token, and a worker's exception is rethrown only
 * after all workers have ended. Runners wraps both behind one signature so the shared tests run
 * against each. Further tests check the workers' nice value, how ForEachRange splits a count into
 * ranges, and how WorkersFor and CoresForWork follow the process's CPU affinity or a count set by
 * SetCoresForWork, where 0 goes back to the affinity.
 */
#include "platform/WorkerThreads.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tessary::platform {
namespace {

// RunWorkers, and RunWorkersTogether telling each worker how many there
// are, as one call: answers the workers that ran.
using TRunner = std::function<int(int, const std::function<void(int, std::stop_token)>&,
                                  const std::function<bool()>&, int)>;
// Name labels the runner in SCOPED_TRACE output.
struct Runner {
  const char* Name;
  TRunner Run;
};
// RunWorkers answers nothing, so its wrapper answers the asked count. RunWorkersTogether's own
// answer is passed through, and its wrapper checks that each worker was told that same count.
std::vector<Runner> Runners() {
  return {{"RunWorkers",
           [](int AWorkers, const std::function<void(int, std::stop_token)>& AWork,
              const std::function<bool()>& AWatch, int AWatchMs) {
             RunWorkers(AWorkers, AWork, AWatch, AWatchMs);
             return AWorkers;
           }},
          {"RunWorkersTogether",
           [](int AWorkers, const std::function<void(int, std::stop_token)>& AWork,
              const std::function<bool()>& AWatch, int AWatchMs) {
             return RunWorkersTogether(
                 AWorkers,
                 [&](int AWorker, int ATogether, std::stop_token AStop) {
                   EXPECT_EQ(ATogether, AWorkers);
                   AWork(AWorker, std::move(AStop));
                 },
                 AWatch, AWatchMs);
           }}};
}

TEST(WorkerThreadsTest, EveryWorkerRunsOnceOnAThreadOfItsOwnWhileTheCallerWatches) {
  for (const Runner& runner : Runners()) {
    for (const int workers : {1, 3, 8}) {
      SCOPED_TRACE(testing::Message() << runner.Name << ", " << workers);
      std::mutex lock;
      std::vector<int> ran;
      std::set<std::thread::id> threads;
      // The counter reaches zero only once every worker has begun, so a runner that ran workers
      // one after another would spin here forever.
      std::atomic<int> waiting{workers};
      const std::thread::id caller = std::this_thread::get_id();
      int watched = 0;
      bool watchedOnCaller = true;
      const int together = runner.Run(
          workers,
          [&](int AWorker, std::stop_token) {
            {
              std::lock_guard<std::mutex> guard(lock);
              ran.push_back(AWorker);
              threads.insert(std::this_thread::get_id());
            }
            // All are under way at once: none ends before every one began.
            --waiting;
            while (waiting > 0) std::this_thread::yield();
            // The 30 ms outlasts several 5 ms watch periods, so the watch is called while the
            // workers work.
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
          },
          [&] {
            ++watched;
            watchedOnCaller = watchedOnCaller && std::this_thread::get_id() == caller;
            return true;
          },
          5);
      EXPECT_EQ(together, workers);
      std::sort(ran.begin(), ran.end());
      std::vector<int> all(static_cast<size_t>(workers));
      for (int w = 0; w < workers; ++w) all[size_t(w)] = w;
      EXPECT_EQ(ran, all);
      // As many distinct thread ids as workers, and none equal to the caller's, means each worker
      // had a thread of its own.
      EXPECT_EQ(threads.size(), size_t(workers));
      EXPECT_EQ(threads.count(caller), 0u);
      // Before the start, while they work, and at the end.
      EXPECT_GE(watched, 3);
      EXPECT_TRUE(watchedOnCaller);
    }
  }
}

// Workers that fill every core stand below the window's thread, so that the
// window answers at once while they count; the caller keeps its place.
TEST(WorkerThreadsTest, WorkersStandBelowTheWindowThread) {
  // errno is cleared first because -1 is a valid nice value, so only errno can show that
  // getpriority failed.
  const auto niceOf = [](pid_t AThread) {
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(AThread));
    EXPECT_EQ(errno, 0);
    return nice;
  };
  const int window = niceOf(getpid());
  const int caller = niceOf(gettid());
  std::mutex lock;
  std::vector<int> seen;
  RunWorkers(
      3,
      [&](int, std::stop_token) {
        const int nice = niceOf(gettid());
        std::lock_guard<std::mutex> guard(lock);
        seen.push_back(nice);
      },
      [] { return true; });
  ASSERT_EQ(seen.size(), 3u);
  // Each worker sits 5 nice steps below the process's main thread, capped at 19, the largest nice
  // value; with a window nice of 16 that gives 19.
  for (const int nice : seen) EXPECT_EQ(nice, std::min(19, window + 5));
  EXPECT_EQ(niceOf(gettid()), caller);
}

TEST(WorkerThreadsTest, WatchAnsweringFalseStopsEveryWorker) {
  std::atomic<int> stopped{0};
  int watches = 0;
  const auto start = std::chrono::steady_clock::now();
  // The watch answers true twice and false on its third call, so after about three 5 ms periods
  // all four looping workers are told to stop; the 10 s bound catches a runner that never asks
  // them to.
  RunWorkers(
      4,
      [&](int, std::stop_token AStop) {
        while (!AStop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ++stopped;
      },
      [&] { return ++watches < 3; }, 5);
  EXPECT_EQ(stopped, 4);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  // Told to stop before they start: they find it asked at once.
  std::atomic<int> started{0};
  RunWorkers(
      3,
      [&](int, std::stop_token AStop) {
        // Since the watch already answers false on its first call, no worker may find the stop
        // unrequested.
        if (!AStop.stop_requested()) ++started;
      },
      [] { return false; });
  EXPECT_EQ(started, 0);
}

TEST(WorkerThreadsTest, ErrorOfTheLowestFailingWorkerIsRaisedAfterAllEnded) {
  for (const Runner& runner : Runners()) {
    SCOPED_TRACE(runner.Name);
    std::atomic<int> ended{0};
    try {
      runner.Run(
          5,
          [&](int AWorker, std::stop_token AStop) {
            // Worker 3 throws at once and worker 1 about 20 ms later, yet "worker 1" is expected:
            // the lowest failing worker's exception wins, whatever the order.
            if (AWorker == 1 || AWorker == 3) {
              // The higher one fails first; the lower one's error is raised.
              if (AWorker == 1) std::this_thread::sleep_for(std::chrono::milliseconds(20));
              throw std::runtime_error("worker " + std::to_string(AWorker));
            }
            // The others are told to stop once one failed.
            while (!AStop.stop_requested()) {
              std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            ++ended;
          },
          [] { return true; }, 25);
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "worker 1");
    }
    // Workers 0, 2 and 4 end only once a stop is asked, so 3 shows the failure stopped the others
    // and the runner waited for them before rethrowing.
    EXPECT_EQ(ended, 3);
  }
}

TEST(WorkerThreadsTest, RangesCoverTheCountOnceWithTheirLeastLength) {
  struct Case {
    size_t Count, AtLeast;
    int Cores;
    size_t MostRanges;
  };
  // Fields are count, least range length, cores and expected ranges. For 10 by at least 4 on 8
  // cores, only 2 ranges of 4 or more fit. For 100000 by 10 on 8 cores, the 8 cores cap it at 8. A
  // count of 0 gives no range.
  for (const Case c : {Case{0, 1, 4, 0}, Case{1, 1, 4, 1}, Case{10, 4, 8, 2}, Case{1000, 1, 3, 3},
                       Case{1000, 1000, 8, 1}, Case{100000, 10, 8, 8}}) {
    SetCoresForWork(c.Cores);
    std::mutex lock;
    std::vector<std::pair<size_t, size_t>> ranges;
    int ticks = 0;
    ForEachRange(
        c.Count, c.AtLeast,
        [&](size_t AFrom, size_t ATo) {
          std::lock_guard<std::mutex> guard(lock);
          ranges.emplace_back(AFrom, ATo);
        },
        [&] { ++ticks; });
    // Putting back 0 returns the core count to the affinity so later tests are not held to
    // c.Cores.
    SetCoresForWork(0);
    std::sort(ranges.begin(), ranges.end());
    EXPECT_EQ(ranges.size(), c.MostRanges) << c.Count << " by " << c.AtLeast;
    size_t at = 0;
    for (const auto& [from, to] : ranges) {
      EXPECT_EQ(from, at);
      EXPECT_LT(from, to);
      // A single range may be shorter than AtLeast; the least length applies only once the count
      // is split.
      if (ranges.size() > 1) {
        EXPECT_GE(to - from, c.AtLeast);
      }
      at = to;
    }
    EXPECT_EQ(at, c.Count);
    // The tick callback runs at least twice, even when there is no range to run.
    EXPECT_GE(ticks, 2);
  }
}

// A process held to fewer cores (taskset, a container) starts no more
// workers than it may run at once; a test may set the number instead.
TEST(WorkerThreadsTest, WorkersFollowTheCoresTheProcessMayUse) {
  cpu_set_t before;
  CPU_ZERO(&before);
  ASSERT_EQ(::sched_getaffinity(0, sizeof before, &before), 0);
  int first = 0;
  while (!CPU_ISSET(first, &before)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  // The process is pinned to its first allowed CPU, then the original affinity is restored before
  // any EXPECT, so a failing check does not leave later tests on one core.
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  const int held = WorkersFor(8);
  const int cores = CoresForWork();
  ASSERT_EQ(::sched_setaffinity(0, sizeof before, &before), 0);
  EXPECT_EQ(held, 1);
  EXPECT_EQ(cores, 1);
  // WorkersFor(n) is n capped by the cores the process may use.
  EXPECT_EQ(WorkersFor(8), std::min(8, CPU_COUNT(&before)));
  EXPECT_EQ(CoresForWork(), CPU_COUNT(&before));
  EXPECT_EQ(WorkersFor(1), 1);
  // A set count overrides the affinity: 3 workers asked, 5 cores, 3 given.
  SetCoresForWork(5);
  EXPECT_EQ(CoresForWork(), 5);
  EXPECT_EQ(WorkersFor(3), 3);
  SetCoresForWork(0);
  EXPECT_EQ(CoresForWork(), CPU_COUNT(&before));
}

}  // namespace
}  // namespace tessary::platform
