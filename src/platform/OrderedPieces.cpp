#include "platform/OrderedPieces.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/WorkerThreads.h"

namespace tessary::platform {

using TMake = std::function<void(int, int, int)>;
using TTake = std::function<bool(int, int)>;

namespace {

int WorkersOf(int ACount, int AWorkers) { return std::max(1, std::min(AWorkers, ACount)); }

bool MakePiecesHere(int ACount, const TMake& AMake, const TTake& ATake) {
  for (int p = 0; p < ACount; ++p) {
    AMake(p, 0, 0);
    if (!ATake(p, 0)) return false;
  }
  return true;
}

}  // namespace

int PieceSlots(int ACount, int AWorkers) { return 2 * WorkersOf(ACount, AWorkers); }

bool MakePiecesInSlots(int ACount, int AWorkers, const TMake& AMake, const TTake& ATake) {
  const int workers = WorkersOf(ACount, AWorkers);
  if (workers == 1) return MakePiecesHere(ACount, AMake, ATake);

  // Piece p is made into slot p % window and stays there until it is taken;
  // a worker begins piece p only once piece p - window is taken, so a slot
  // belongs either to its worker or to the taker.
  struct TSlot {
    std::exception_ptr Error;
    bool Ready = false;
  };
  const int window = PieceSlots(ACount, AWorkers);
  std::vector<TSlot> slots(static_cast<size_t>(window));
  std::mutex lock;
  std::condition_variable made, taken;
  int next = 0;   // the next piece a worker begins
  int first = 0;  // the next piece taken
  bool stop = false;

  auto work = [&](int AWorker) {
    GiveWayToTheWindow();
    for (;;) {
      int piece = 0;
      {
        std::unique_lock<std::mutex> guard(lock);
        taken.wait(guard, [&] { return stop || next >= ACount || next < first + window; });
        if (stop || next >= ACount) return;
        piece = next++;
      }
      std::exception_ptr error;
      try {
        AMake(piece, AWorker, piece % window);
      } catch (...) {
        error = std::current_exception();
      }
      std::lock_guard<std::mutex> guard(lock);
      TSlot& slot = slots[size_t(piece % window)];
      slot.Error = error;
      slot.Ready = true;
      made.notify_all();
    }
  };

  std::vector<std::jthread> threads;
  auto stopAll = [&] {
    {
      std::lock_guard<std::mutex> guard(lock);
      stop = true;
    }
    taken.notify_all();
    threads.clear();  // joins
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
      std::exception_ptr error;
      {
        std::unique_lock<std::mutex> guard(lock);
        made.wait(guard, [&] { return slot.Ready; });
        error = slot.Error;
      }
      if (error) std::rethrow_exception(error);
      const bool go = ATake(p, p % window);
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

bool MakePiecesInOrder(int ACount, int AWorkers,
                       const std::function<void(int, int, std::string&)>& AMake,
                       const std::function<bool(int, const std::string&)>& ATake) {
  return MakeTypedPiecesInOrder<std::string>(ACount, AWorkers, AMake, ATake);
}

}  // namespace tessary::platform
