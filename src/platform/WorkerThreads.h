// Work shared by every core the process may run on: a few workers, each on a
// thread of its own and told its number, while the calling thread watches
// them (it reports progress and reads the cancel state, which belong to it
// alone) and can ask them to stop. The threads are std::jthread, made for
// one piece of work and joined at its end: the counts that use them run for
// a good part of a second at least, so keeping threads between them would
// save nothing, and ThreadSanitizer follows every hand-over between them.
#pragma once

#include <functional>
#include <stop_token>

namespace tessary::platform {

// Puts the calling thread below the window thread (the process's first
// thread) in the system's order: work that fills every core then leaves the
// window a core whenever it has something to do. Threads made by this one
// start where it is. Every thread that does long work calls it first.
void GiveWayToTheWindow();

// The cores this process may run on, which taskset or a container can make
// fewer than the machine has; at least 1.
int CoresForWork();

// Makes CoresForWork answer ACores, so that the work of several cores can be
// tried on small inputs and on any machine; 0 lets the system decide again.
void SetCoresForWork(int ACores);

// The workers worth starting for work that keeps each of them busy: one per
// core the process may run on, at most AMost.
int WorkersFor(int AMost);

// Runs AWork(worker, stop) for the workers 0 to AWorkers - 1 at once, each on
// a thread of its own. The calling thread calls AWatch() before they start,
// then about every AWatchMs milliseconds while they work and once more after
// the last one ended; when AWatch answers false, every worker's stop token
// is asked to stop (a worker reads it now and then and ends early; one that
// starts after that finds it asked). Returns once every worker
// has ended. An exception a worker raised is raised here afterwards (that of
// the lowest worker when several did); the others are told to stop as soon
// as one fails. A thread the system refuses leaves its worker's work to the
// calling thread, after the others were started.
void RunWorkers(int AWorkers, const std::function<void(int AWorker, std::stop_token AStop)>& AWork,
                const std::function<bool()>& AWatch, int AWatchMs = 25);

// RunWorkers for workers that wait for one another, and so must all run at
// once: the workers are those the system gave a thread, at most AWorkers,
// AWork(worker, workers, stop) telling each how many there are. Answers how
// many ran; 0 when the system refused every thread (nothing ran).
int RunWorkersTogether(
    int AWorkers,
    const std::function<void(int AWorker, int AWorkers, std::stop_token AStop)>& AWork,
    const std::function<bool()>& AWatch, int AWatchMs = 25);

// Runs AWork(worker, stop) for the workers 0 to AWorkers - 1, each on a
// thread of its own, while the calling thread runs AMain(started), which
// works beside them (it takes what they make, say); started tells how many
// threads the system gave: a worker whose thread it refused does not run.
// When AMain ends, by returning or raising, the workers are asked to stop;
// once every one has ended, AMain's exception is raised, else the lowest
// failing worker's.
void RunWorkersBeside(int AWorkers,
                      const std::function<void(int AWorker, std::stop_token AStop)>& AWork,
                      const std::function<void(int AStarted)>& AMain);

// Runs AWork(from, to) over the ranges of [0, ACount) that the cores the
// process may run on take one each, none of them shorter than AAtLeast
// (fewer workers for a small count; on the calling thread alone for one).
// ATick, when given, runs on the calling thread now and then meanwhile.
// Raises what RunWorkers raises.
void ForEachRange(size_t ACount, size_t AAtLeast, const std::function<void(size_t, size_t)>& AWork,
                  const std::function<void()>& ATick = {});
// The number of ranges ForEachRange cuts ACount into for AAtLeast, and the
// same run with each range's number (0 up) told as well: two runs over the
// same count cut it alike, so that a second run can use what the first
// found for each range.
int RangesFor(size_t ACount, size_t AAtLeast);
void ForEachNumberedRange(size_t ACount, size_t AAtLeast,
                          const std::function<void(int APart, size_t AFrom, size_t ATo)>& AWork,
                          const std::function<void()>& ATick = {});

}  // namespace tessary::platform
