/*
 * Blocks SIGTERM and SIGINT and takes them up through a waiting thread or a signalfd; make the
 * object before starting other threads, which inherit the mask.
 */
#include "Platform/Process/StopSignals.hpp"

#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <thread>

namespace quorvel::platform {

StopSignals::StopSignals() {
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGTERM);
    sigaddset(&signals_, SIGINT);
    ::pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
}

StopSignals::~StopSignals() {
    if (descriptor_ >= 0) {
        ::close(descriptor_);
    }
}

void StopSignals::endAfter(std::function<void(int signal)> stopping) const {
    std::thread([signals = signals_, stopping = std::move(stopping)] {
        int received = 0;
        if (::sigwait(&signals, &received) != 0) {
            return;
        }
        stopping(received);
        // With the default action back and the signal unblocked, raising it ends the process by
        // that very signal, as its parent will see.
        std::signal(received, SIG_DFL);
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, received);
        ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
        ::raise(received);
    }).detach();
}

int StopSignals::descriptor() {
    if (descriptor_ < 0) {
        // Made on first use and then kept.
        descriptor_ = ::signalfd(-1, &signals_, SFD_CLOEXEC | SFD_NONBLOCK);
    }
    return descriptor_;
}

void StopSignals::drain() const {
    if (descriptor_ < 0) {
        return;
    }
    signalfd_siginfo received{};
    // The descriptor does not block, so the loop stops when nothing is pending.
    while (::read(descriptor_, &received, sizeof received) == sizeof received) {
    }
}

} // namespace quorvel::platform
