// Work cut into pieces that are made on several threads at once and taken in
// their order on the calling thread: an export makes the text of its lines a
// few thousand at a time on every core while the caller writes them out one
// piece after the other, reports progress and can stop.
#pragma once

#include <functional>
#include <string>

namespace tessary::platform {

// Makes pieces 0 to ACount - 1 with AMake(piece, worker, bytes) on up to
// AWorkers threads (worker 0 to AWorkers - 1; each worker makes one piece at
// a time) and hands each to ATake(piece, bytes) on the calling thread, in
// order. No more than twice AWorkers pieces are under way, so memory stays
// bounded by the size of a few pieces; their buffers are used again from
// piece to piece (AMake replaces what bytes holds). ATake returning false stops the work: pieces
// not begun are not made, and the function returns false once every worker
// has stopped. An exception raised by AMake is raised here, in the order of
// its piece, after the workers have stopped. With one worker or one piece
// everything runs on the calling thread.
bool MakePiecesInOrder(
    int ACount, int AWorkers,
    const std::function<void(int APiece, int AWorker, std::string& ABytes)>& AMake,
    const std::function<bool(int APiece, const std::string& ABytes)>& ATake);

// The workers worth starting for work that keeps each of them busy: one per
// core the process may run on, at most AMost.
int WorkersFor(int AMost);

}  // namespace tessary::platform
