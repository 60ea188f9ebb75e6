#include "platform/OrderedPieces.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <numeric>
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

TEST(OrderedPiecesTest, PiecesOfAnyTypeKeepTheirSlotsFromPieceToPiece) {
  // A slot's piece is made and taken whole before the slot serves a later
  // piece: each piece holds its number and that number's square, and a slot
  // shows how many pieces it served.
  struct TPiece {
    std::vector<int> Values;
    int Served = 0;
  };
  for (const int workers : {1, 3}) {
    std::vector<int> taken;
    int served = 0;
    EXPECT_TRUE(MakeTypedPiecesInOrder<TPiece>(
        50, workers,
        [](int APiece, int, TPiece& AOut) {
          AOut.Values = {APiece, APiece * APiece};
          ++AOut.Served;
        },
        [&](int APiece, const TPiece& AIn) {
          EXPECT_EQ(AIn.Values, (std::vector<int>{APiece, APiece * APiece}));
          taken.push_back(AIn.Values[0]);
          served = std::max(served, AIn.Served);
          return true;
        }));
    std::vector<int> all(50);
    std::iota(all.begin(), all.end(), 0);
    EXPECT_EQ(taken, all) << workers;
    EXPECT_GT(served, 1) << workers;
  }
}

}  // namespace
}  // namespace tessary::platform
