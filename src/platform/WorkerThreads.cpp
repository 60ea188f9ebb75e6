#include "platform/WorkerThreads.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace tessary::platform {

namespace {

// Set by tests before any work starts; read by whoever plans work.
std::atomic<int> ForcedCores{0};

// How far below the window thread the work threads stand: far enough that
// the window's thread runs at once when it wakes, though eight workers fill
// the cores, and near enough that other programs at the same level do not
// starve the work.
constexpr int kNiceAboveWindow = 5;

// Starts ABody(worker) for the workers 0 to AWorkers - 1 on threads of their
// own, into AThreads; answers the workers whose thread the system refused.
std::vector<int> StartThreads(int AWorkers, const std::function<void(int)>& ABody,
                              std::vector<std::jthread>& AThreads) {
  AThreads.reserve(static_cast<size_t>(std::max(0, AWorkers)));
  std::vector<int> refused;
  for (int w = 0; w < AWorkers; ++w) {
    try {
      AThreads.emplace_back(
          [ABody](int AWorker) {
            GiveWayToTheWindow();
            ABody(AWorker);
          },
          w);
    } catch (const std::system_error&) {
      refused.push_back(w);
    }
  }
  return refused;
}

// Runs AWork for AWorker, keeping what it raises in AErrors; false when it
// raised.
bool RunKeepingError(const std::function<void(int, std::stop_token)>& AWork, int AWorker,
                     std::stop_token AStop, std::vector<std::exception_ptr>& AErrors) {
  try {
    AWork(AWorker, std::move(AStop));
    return true;
  } catch (...) {
    AErrors[static_cast<size_t>(AWorker)] = std::current_exception();
    return false;
  }
}

void RaiseFirst(const std::vector<std::exception_ptr>& AErrors) {
  for (const std::exception_ptr& e : AErrors) {
    if (e) std::rethrow_exception(e);
  }
}

}  // namespace

void GiveWayToTheWindow() {
  // Linux keeps a nice value for each thread; the process's id names its
  // first thread. Raising one's own value needs no right, and a failure
  // leaves the thread where it was.
  const auto self = static_cast<id_t>(gettid());
  errno = 0;
  const int window = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
  if (errno != 0) return;
  errno = 0;
  const int now = getpriority(PRIO_PROCESS, self);
  if (errno != 0) return;
  const int wanted = std::min(19, window + kNiceAboveWindow);
  if (now < wanted) setpriority(PRIO_PROCESS, self, wanted);
}

int CoresForWork() {
  if (const int forced = ForcedCores.load(std::memory_order_relaxed); forced > 0) return forced;
  int cores = static_cast<int>(std::thread::hardware_concurrency());
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) cores = CPU_COUNT(&allowed);
  return std::max(1, cores);
}

void SetCoresForWork(int ACores) { ForcedCores.store(std::max(0, ACores)); }

int WorkersFor(int AMost) { return std::max(1, std::min(CoresForWork(), AMost)); }

namespace {

// The state of one run of workers that the calling thread watches: the
// workers still running and what they raised.
struct TWatchedRun {
  explicit TWatchedRun(int AWorkers)
      : Running(AWorkers), Errors(static_cast<size_t>(std::max(0, AWorkers))) {}
  // Runs AWork for AWorker and counts it as ended.
  void Run(const std::function<void(int, std::stop_token)>& AWork, int AWorker) {
    // The others' work is of no use once one share is missing.
    if (!RunKeepingError(AWork, AWorker, Stop.get_token(), Errors)) Stop.request_stop();
    std::lock_guard<std::mutex> guard(Lock);
    --Running;
    Ended.notify_all();
  }
  // Watches the workers until every one has ended, then raises the first
  // error; AThreads are joined before anything is raised.
  void Watch(const std::function<bool()>& AWatch, int AWatchMs,
             std::vector<std::jthread>& AThreads);

  std::mutex Lock;
  std::condition_variable Ended;
  int Running;
  std::vector<std::exception_ptr> Errors;
  std::stop_source Stop;
};

void TWatchedRun::Watch(const std::function<bool()>& AWatch, int AWatchMs,
                        std::vector<std::jthread>& AThreads) {
  try {
    const auto period = std::chrono::milliseconds(std::max(1, AWatchMs));
    for (;;) {
      bool done;
      {
        std::unique_lock<std::mutex> guard(Lock);
        done = Ended.wait_for(guard, period, [&] { return Running == 0; });
      }
      if (done) break;
      if (!Stop.stop_requested() && !AWatch()) Stop.request_stop();
    }
    AWatch();
  } catch (...) {
    // The watch failed: the workers stop before the error goes on, since
    // their work refers to what the caller is about to give up.
    Stop.request_stop();
    AThreads.clear();
    throw;
  }
  AThreads.clear();
  RaiseFirst(Errors);
}

}  // namespace

void RunWorkers(int AWorkers, const std::function<void(int, std::stop_token)>& AWork,
                const std::function<bool()>& AWatch, int AWatchMs) {
  if (AWorkers <= 0) return;
  TWatchedRun run(AWorkers);
  if (!AWatch()) run.Stop.request_stop();
  std::vector<std::jthread> threads;
  const std::vector<int> refused = StartThreads(
      AWorkers, [&](int AWorker) { run.Run(AWork, AWorker); }, threads);
  for (const int w : refused) run.Run(AWork, w);
  run.Watch(AWatch, AWatchMs, threads);
}

int RunWorkersTogether(int AWorkers, const std::function<void(int, int, std::stop_token)>& AWork,
                       const std::function<bool()>& AWatch, int AWatchMs) {
  if (AWorkers <= 0) return 0;
  TWatchedRun run(AWorkers);
  if (!AWatch()) run.Stop.request_stop();
  // A thread learns how many there are, and takes its number, once all
  // were asked for.
  std::mutex gate;
  std::condition_variable opened;
  int together = -1, next = 0;
  auto work = [&](int AWorker, std::stop_token AStop) {
    AWork(AWorker, together, std::move(AStop));
  };
  std::vector<std::jthread> threads;
  StartThreads(
      AWorkers,
      [&](int) {
        int worker;
        {
          std::unique_lock<std::mutex> guard(gate);
          opened.wait(guard, [&] { return together >= 0; });
          worker = next++;
        }
        run.Run(work, worker);
      },
      threads);
  {
    std::lock_guard<std::mutex> guard(gate);
    together = static_cast<int>(threads.size());
    run.Running = together;
  }
  opened.notify_all();
  if (together == 0) return 0;
  run.Watch(AWatch, AWatchMs, threads);
  return together;
}

void RunWorkersBeside(int AWorkers, const std::function<void(int, std::stop_token)>& AWork,
                      const std::function<void(int)>& AMain) {
  std::vector<std::exception_ptr> errors(static_cast<size_t>(std::max(0, AWorkers)));
  std::stop_source stop;
  auto body = [&](int AWorker) { RunKeepingError(AWork, AWorker, stop.get_token(), errors); };
  std::vector<std::jthread> threads;
  StartThreads(AWorkers, body, threads);
  std::exception_ptr mainError;
  try {
    AMain(static_cast<int>(threads.size()));
  } catch (...) {
    mainError = std::current_exception();
  }
  stop.request_stop();
  threads.clear();
  if (mainError) std::rethrow_exception(mainError);
  RaiseFirst(errors);
}

int RangesFor(size_t ACount, size_t AAtLeast) {
  const size_t most = ACount / std::max<size_t>(1, AAtLeast);
  return static_cast<int>(std::clamp<size_t>(most, 1, size_t(CoresForWork())));
}

void ForEachNumberedRange(size_t ACount, size_t AAtLeast,
                          const std::function<void(int, size_t, size_t)>& AWork,
                          const std::function<void()>& ATick) {
  const int parts = RangesFor(ACount, AAtLeast);
  auto bound = [&](int APart) { return ACount * size_t(APart) / size_t(parts); };
  if (parts == 1 && !ATick) {
    if (ACount > 0) AWork(0, 0, ACount);
    return;
  }
  RunWorkers(
      parts,
      [&](int APart, std::stop_token) {
        if (bound(APart) < bound(APart + 1)) AWork(APart, bound(APart), bound(APart + 1));
      },
      [&] {
        if (ATick) ATick();
        return true;
      });
}

void ForEachRange(size_t ACount, size_t AAtLeast, const std::function<void(size_t, size_t)>& AWork,
                  const std::function<void()>& ATick) {
  ForEachNumberedRange(
      ACount, AAtLeast, [&](int, size_t AFrom, size_t ATo) { AWork(AFrom, ATo); }, ATick);
}

}  // namespace tessary::platform
