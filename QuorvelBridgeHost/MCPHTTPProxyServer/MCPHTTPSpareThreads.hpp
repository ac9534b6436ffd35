#pragma once

#include <functional>

namespace quorvel {

// Runs the job on a thread of its own, as a detached thread would, but on a
// thread that finished an earlier job a moment ago when one is waiting:
// the proxy starts a task for every request and every upstream send, and
// making a thread for each was a fair part of what it added to a call. A
// job may block for as long as it needs (an approval, an event stream);
// each job still has a thread to itself, and a spare thread ends after a
// few seconds without work.
void runOnSpareThread(std::function<void()> job);

} // namespace quorvel
