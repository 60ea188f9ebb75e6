#include "platform/OrderedPieces.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tessary::platform {
namespace {

// Piece p is made of its number, so that the order of the taken text shows
// where a piece went; odd pieces take longer, so that later ones are often
// made first.
void MakeNumber(int APiece, int, std::string& ABytes) {
  if (APiece % 2 == 1) std::this_thread::sleep_for(std::chrono::microseconds(200));
  ABytes = std::to_string(APiece) + ",";
}

std::string Numbers(int AFrom, int ATo) {
  std::string s;
  for (int p = AFrom; p < ATo; ++p) s += std::to_string(p) + ",";
  return s;
}

TEST(OrderedPiecesTest, PiecesAreTakenInTheirOrderOnTheCallingThread) {
  struct Case {
    int Count, Workers;
  };
  for (const Case c :
       {Case{0, 4}, Case{1, 4}, Case{7, 1}, Case{3, 8}, Case{200, 4}, Case{200, 8}}) {
    std::string taken;
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<int> badWorker{0};
    auto make = [&](int APiece, int AWorker, std::string& ABytes) {
      if (AWorker < 0 || AWorker >= c.Workers) ++badWorker;
      MakeNumber(APiece, AWorker, ABytes);
    };
    bool onCaller = true;
    EXPECT_TRUE(MakePiecesInOrder(c.Count, c.Workers, make, [&](int, const std::string& ABytes) {
      onCaller = onCaller && std::this_thread::get_id() == caller;
      taken += ABytes;
      return true;
    }));
    EXPECT_EQ(taken, Numbers(0, c.Count)) << c.Count << " pieces, " << c.Workers << " workers";
    EXPECT_TRUE(onCaller);
    EXPECT_EQ(badWorker, 0);
  }
}

TEST(OrderedPiecesTest, TakingStopsTheWorkAndFewPiecesAreMadeAfter) {
  for (const int workers : {1, 4}) {
    std::atomic<int> made{0};
    std::string taken;
    EXPECT_FALSE(MakePiecesInOrder(
        1000, workers,
        [&](int APiece, int AWorker, std::string& ABytes) {
          ++made;
          MakeNumber(APiece, AWorker, ABytes);
        },
        [&](int APiece, const std::string& ABytes) {
          taken += ABytes;
          return APiece < 9;
        }));
    EXPECT_EQ(taken, Numbers(0, 10));
    // Pieces under way when the taker stopped are finished; no more begin.
    EXPECT_LE(made, 10 + 2 * workers) << workers << " workers";
  }
}

TEST(OrderedPiecesTest, AnErrorOfAPieceIsRaisedInItsTurn) {
  for (const int workers : {1, 4}) {
    std::string taken;
    try {
      MakePiecesInOrder(
          100, workers,
          [&](int APiece, int AWorker, std::string& ABytes) {
            if (APiece == 20) throw std::runtime_error("piece 20");
            MakeNumber(APiece, AWorker, ABytes);
          },
          [&](int, const std::string& ABytes) {
            taken += ABytes;
            return true;
          });
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "piece 20");
    }
    EXPECT_EQ(taken, Numbers(0, 20)) << workers << " workers";
  }
  // An error of the taker stops the workers too.
  EXPECT_THROW(MakePiecesInOrder(100, 4, MakeNumber,
                                 [](int APiece, const std::string&) -> bool {
                                   if (APiece == 5) throw std::runtime_error("disk full");
                                   return true;
                                 }),
               std::runtime_error);
}

// A process held to fewer cores (taskset, a container) starts no more
// workers than it may run at once.
TEST(OrderedPiecesTest, WorkersFollowTheCoresTheProcessMayUse) {
  cpu_set_t before;
  CPU_ZERO(&before);
  ASSERT_EQ(::sched_getaffinity(0, sizeof before, &before), 0);
  int first = 0;
  while (!CPU_ISSET(first, &before)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  const int held = WorkersFor(8);
  ASSERT_EQ(::sched_setaffinity(0, sizeof before, &before), 0);
  EXPECT_EQ(held, 1);
  EXPECT_EQ(WorkersFor(8), std::min(8, CPU_COUNT(&before)));
  EXPECT_EQ(WorkersFor(1), 1);
}

}  // namespace
}  // namespace tessary::platform
