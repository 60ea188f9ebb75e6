// Work cut into pieces that are made on several threads at once and taken in
// their order on the calling thread: an export makes the text of its lines a
// few thousand at a time on every core while the caller writes them out one
// piece after the other, reports progress and can stop; full extract grows
// and walks its trees a few rows at a time the same way.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/WorkerThreads.h"

namespace tessary::platform {

// The core of the functions below. The caller keeps PieceSlots(ACount,
// AWorkers) slots for the pieces; AMake(piece, worker, slot) makes a piece
// into a slot on one of up to AWorkers threads (worker 0 to AWorkers - 1;
// each worker makes one piece at a time) and ATake(piece, slot) takes it on
// the calling thread, the pieces 0 to ACount - 1 in order. A slot belongs to
// its worker until its piece is taken, and is used again for a later piece:
// no more than PieceSlots pieces are under way, so memory stays bounded by
// the size of a few pieces. ATake returning false stops the work: pieces
// not begun are not made, and the function returns false once every worker
// has stopped. An exception raised by AMake is raised here, in the order of
// its piece, after the workers have stopped. With one worker or one piece
// everything runs on the calling thread.
bool MakePiecesInSlots(int ACount, int AWorkers,
                       const std::function<void(int APiece, int AWorker, int ASlot)>& AMake,
                       const std::function<bool(int APiece, int ASlot)>& ATake);
int PieceSlots(int ACount, int AWorkers);

// Pieces of any type: AMake(piece, worker, TPiece&) replaces what the piece
// holds, ATake(piece, const TPiece&) reads it.
template <class TPiece, class TMake, class TTake>
bool MakeTypedPiecesInOrder(int ACount, int AWorkers, TMake&& AMake, TTake&& ATake) {
  std::vector<TPiece> slots(static_cast<size_t>(PieceSlots(ACount, AWorkers)));
  return MakePiecesInSlots(
      ACount, AWorkers,
      [&](int APiece, int AWorker, int ASlot) {
        AMake(APiece, AWorker, slots[static_cast<size_t>(ASlot)]);
      },
      [&](int APiece, int ASlot) {
        return ATake(APiece, std::as_const(slots[static_cast<size_t>(ASlot)]));
      });
}

// Pieces of bytes, as an export makes them.
bool MakePiecesInOrder(
    int ACount, int AWorkers,
    const std::function<void(int APiece, int AWorker, std::string& ABytes)>& AMake,
    const std::function<bool(int APiece, const std::string& ABytes)>& ATake);

}  // namespace tessary::platform
