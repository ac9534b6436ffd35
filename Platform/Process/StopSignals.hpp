#pragma once

#include <csignal>
#include <functional>

namespace quorvel::platform {

// SIGTERM and SIGINT, held from its making on by the calling thread and
// every thread started after it, so that a stop is taken where the program
// chooses and never by a handler in the middle of other work. Made before
// any thread exists.
class StopSignals {
public:
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Waits for a stop on a thread of its own: `stopping` runs there with
    // the signal, then the signal's own action ends the process.
    void endAfter(std::function<void(int signal)> stopping) const;
    // A descriptor that reads as ready once a stop came, non-blocking and
    // closed with this; -1 when none could be made.
    int descriptor();
    // Takes every stop the descriptor holds.
    void drain() const;

private:
    sigset_t signals_{};
    int descriptor_ = -1;
};

} // namespace quorvel::platform
