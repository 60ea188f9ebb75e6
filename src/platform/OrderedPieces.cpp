#include "platform/OrderedPieces.h"

#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace tessary::platform {

using TMake = std::function<void(int, int, std::string&)>;
using TTake = std::function<bool(int, const std::string&)>;

int WorkersFor(int AMost) {
  // The cores this process may run on, which taskset or a container can make
  // fewer than the machine has.
  int cores = static_cast<int>(std::thread::hardware_concurrency());
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) cores = CPU_COUNT(&allowed);
  return std::max(1, std::min(cores, AMost));
}

namespace {

bool MakePiecesHere(int ACount, const TMake& AMake, const TTake& ATake) {
  std::string bytes;
  for (int p = 0; p < ACount; ++p) {
    AMake(p, 0, bytes);
    if (!ATake(p, bytes)) return false;
  }
  return true;
}

}  // namespace

bool MakePiecesInOrder(int ACount, int AWorkers, const TMake& AMake, const TTake& ATake) {
  const int workers = std::max(1, std::min(AWorkers, ACount));
  if (workers == 1) return MakePiecesHere(ACount, AMake, ATake);

  // Piece p is made into slot p % slots.size() and stays there until it is
  // taken; a worker begins piece p only once piece p - slots.size() is
  // taken, so a slot's bytes belong either to its worker or to the taker.
  struct TSlot {
    std::string Bytes;
    std::exception_ptr Error;
    bool Ready = false;
  };
  std::vector<TSlot> slots(static_cast<size_t>(2 * workers));
  const int window = static_cast<int>(slots.size());
  std::mutex lock;
  std::condition_variable made, taken;
  int next = 0;   // the next piece a worker begins
  int first = 0;  // the next piece taken
  bool stop = false;

  auto work = [&](int AWorker) {
    for (;;) {
      int piece = 0;
      {
        std::unique_lock<std::mutex> guard(lock);
        taken.wait(guard, [&] { return stop || next >= ACount || next < first + window; });
        if (stop || next >= ACount) return;
        piece = next++;
      }
      TSlot& slot = slots[size_t(piece % window)];
      std::exception_ptr error;
      try {
        AMake(piece, AWorker, slot.Bytes);
      } catch (...) {
        error = std::current_exception();
      }
      std::lock_guard<std::mutex> guard(lock);
      slot.Error = error;
      slot.Ready = true;
      made.notify_all();
    }
  };

  std::vector<std::thread> threads;
  auto stopAll = [&] {
    {
      std::lock_guard<std::mutex> guard(lock);
      stop = true;
    }
    taken.notify_all();
    for (std::thread& t : threads) t.join();
    threads.clear();
  };
  // A thread the system refuses leaves the work to those it gave.
  try {
    for (int w = 0; w < workers; ++w) threads.emplace_back(work, w);
  } catch (const std::system_error&) {
  }
  if (threads.empty()) return MakePiecesHere(ACount, AMake, ATake);
  try {
    for (int p = 0; p < ACount; ++p) {
      TSlot& slot = slots[size_t(p % window)];
      {
        std::unique_lock<std::mutex> guard(lock);
        made.wait(guard, [&] { return slot.Ready; });
      }
      if (slot.Error) std::rethrow_exception(slot.Error);
      const bool go = ATake(p, slot.Bytes);
      {
        std::lock_guard<std::mutex> guard(lock);
        slot.Ready = false;
        first = p + 1;
      }
      taken.notify_all();
      if (!go) {
        stopAll();
        return false;
      }
    }
  } catch (...) {
    stopAll();
    throw;
  }
  stopAll();
  return true;
}

}  // namespace tessary::platform
