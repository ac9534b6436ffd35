// What a person waits for at this computer's approval panels, on the X
// server at DISPLAY (`make bench` runs this under Xvfb), with the approvals
// the bridge builds (ApprovalHost: the panels, the password dialog, PAM on
// the pool, the approver behind the blocking front the request handlers
// call from their threads):
//
// - RequestToMappedPanel: from a request handler's thread asking for an
//   unlock approval to the X server reporting the context panel mapped
//   (seen by a connection of its own, as any other client would).
// - EnterToAnswer: from Enter in the password dialog to the approval
//   reaching the waiting handler thread, with the login password of a user
//   made for the run checked by real pam_unix; beside it, in the same
//   iterations, a bare pam_start, pam_authenticate and pam_end of the same
//   user and password (ratio_p50 = the first's median over the second's),
//   and the check the approval runs by itself (pam_check_p50_ms: the same
//   with the account step, pam_acct_mgmt, that refuses an expired account).
//
// Each reports the median and the 99th percentile in milliseconds. Needs a
// display, and the login password of the account it checks: as root, that
// of a user made for the run; as anyone else, pam_unix checks the caller's
// own alone, which comes as the first line of standard input
// (bench/run-all.sh asks for it and hands it over through a pipe).

#include "Quorvel/ApprovalHost/ApprovalHost.hpp"

#include "Platform/MainExecutor/MainExecutor.hpp"

#include "TestSupport/PasswordUser.hpp"

#include "BenchMain.hpp"
#include "TimedRuns.hpp"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>

// Xlib's macros would break the Qt headers above.
#include "MappedWindowWatch.hpp"

#include <X11/Xlib.h>
#include <poll.h>
#include <pwd.h>
#include <security/pam_appl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quorvel {
namespace {

using Clock = std::chrono::steady_clock;

// Fontconfig and D-Bus keep their state until the process ends.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}

// The account whose login password the panels check, and the PAM service
// they check it with.
class LoginAccount {
public:
    static std::optional<std::string> whyUnavailable() {
        if (::geteuid() == 0) {
            return testing::PasswordUser::whyUnavailable();
        }
        if (::isatty(STDIN_FILENO) == 1) {
            return "of a user other than root is the caller's own: it comes on standard input, which is a "
                   "terminal";
        }
        return std::nullopt;
    }

    LoginAccount() {
        if (::geteuid() == 0) {
            made_.emplace();
            ready_ = made_->ready();
            name_ = made_->name();
            password_ = made_->password();
            service_ = made_->service();
            return;
        }
        const ::passwd* entry = ::getpwuid(::getuid());
        ready_ = entry != nullptr && std::getline(std::cin, password_) && !password_.empty();
        name_ = entry != nullptr ? entry->pw_name : "";
        // The install's own service where a root install wrote it; the
        // system's stack for services it has no file for otherwise.
        service_ = std::filesystem::exists("/etc/pam.d/quorvel") ? "quorvel" : "other";
    }

    bool ready() const noexcept { return ready_; }
    const std::string& name() const noexcept { return name_; }
    const std::string& password() const noexcept { return password_; }
    const std::string& service() const noexcept { return service_; }

private:
    std::optional<testing::PasswordUser> made_;
    bool ready_ = false;
    std::string name_;
    std::string password_;
    std::string service_;
};

// The bridge's approvals, built once for the run with the account above.
struct Approvals {
    platform::MainExecutor executor;
    LoginAccount user;
    std::optional<ApprovalHost> host;
    std::optional<bench::MappedWindowWatch> watch;

    // Built by the first benchmark that needs it; ended by main before the
    // process's statics go, which the Qt application has to outlive.
    static inline std::unique_ptr<Approvals> approvals;

    static Approvals* shared(benchmark::State& state) {
        if (!approvals) {
            if (auto why = LoginAccount::whyUnavailable()) {
                state.SkipWithError(("a login password checked by pam_unix " + *why).c_str());
                return nullptr;
            }
            if (!ApprovalHost::displayAvailable()) {
                state.SkipWithError("no display answers at DISPLAY (make bench runs this under Xvfb)");
                return nullptr;
            }
            ::setenv("QT_QPA_PLATFORM", "xcb", 1);
            approvals = std::make_unique<Approvals>();
            if (!approvals->user.ready()) {
                approvals.reset();
                state.SkipWithError("could not create the test user, or find the caller's account");
                return nullptr;
            }
            approvals->host.emplace(approvals->executor, ApprovalHost::Confirmation{approvals->user.service(),
                                                                                    approvals->user.name()});
            approvals->watch.emplace("Quorvel approval");
        }
        return approvals.get();
    }

    // Serves the main thread's work and the windows until `done` holds.
    bool serveUntil(const std::function<bool()>& done) {
        for (const auto deadline = Clock::now() + std::chrono::seconds(20); Clock::now() < deadline;) {
            if (done()) {
                return true;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            executor.runPending();
            // The times are taken where things happen (the handler's
            // thread, the watching connection); this loop only serves, and
            // leaves the cores to the work it waits for, as an idle event
            // loop does.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return done();
    }

    static LoginPasswordDialog* dialog() {
        for (auto* widget : QApplication::topLevelWidgets()) {
            if (auto* found = dynamic_cast<LoginPasswordDialog*>(widget);
                found != nullptr && found->isVisible()) {
                return found;
            }
        }
        return nullptr;
    }

    // One unlock approval asked from a thread of its own, as the bridge's
    // request handler asks it; `answered` is set when the answer is back,
    // and `answeredAt` says when, as the handler's thread saw it.
    std::thread ask(std::atomic<bool>& answered, std::atomic<bool>& approved,
                    Clock::time_point* answeredAt = nullptr) {
        return std::thread([this, &answered, &approved, answeredAt] {
            const auto outcome = host->approver().approve("Unlock CLI session for 300 seconds",
                                                          BridgeRequestType::unlock, std::nullopt);
            if (answeredAt != nullptr) {
                *answeredAt = Clock::now();
            }
            approved = outcome.kind == RemoteJITApprovalOutcome::Kind::approved;
            answered = true;
        });
    }
};

int answerPassword(int count, const pam_message** messages, pam_response** responses, void* data) {
    auto* replies =
        static_cast<pam_response*>(std::calloc(static_cast<std::size_t>(count), sizeof(pam_response)));
    for (int i = 0; i < count; ++i) {
        if (messages[i]->msg_style == PAM_PROMPT_ECHO_OFF) {
            replies[i].resp = ::strdup(static_cast<const char*>(data));
        }
    }
    *responses = replies;
    return PAM_SUCCESS;
}

bool barePamAuthenticate(const LoginAccount& user) {
    const pam_conv conversation{answerPassword, const_cast<char*>(user.password().c_str())};
    pam_handle_t* handle = nullptr;
    int status = pam_start(user.service().c_str(), user.name().c_str(), &conversation, &handle);
    if (status == PAM_SUCCESS) {
        status = pam_authenticate(handle, 0);
    }
    pam_end(handle, status);
    return status == PAM_SUCCESS;
}

void RequestToMappedPanel(benchmark::State& state) {
    auto* approvals = Approvals::shared(state);
    if (approvals == nullptr) {
        return;
    }
    bench::TimedRuns runs(state, "ms");
    for (auto _ : state) {
        approvals->watch->reset();
        std::atomic<bool> answered{false};
        std::atomic<bool> approved{false};
        const auto asked = Clock::now();
        auto handler = approvals->ask(answered, approved);
        const bool shown = approvals->serveUntil([&] { return approvals->watch->mappedAt().has_value(); });
        if (!shown) {
            state.SkipWithError("the panel was never mapped");
        } else {
            runs.add(*approvals->watch->mappedAt() - asked);
        }
        // Declined in the dialog, so the next iteration starts clean.
        approvals->serveUntil([&] { return Approvals::dialog() != nullptr; });
        if (auto* dialog = Approvals::dialog()) {
            QTest::keyClick(dialog, Qt::Key_Escape);
        }
        approvals->serveUntil([&] { return answered.load(); });
        handler.join();
        approvals->serveUntil([] { return Approvals::dialog() == nullptr; });
        if (!shown) {
            break;
        }
    }
    runs.report();
}
// No target holds them: shown for information.
const bool shown = bench::reported("RequestToMappedPanel", "p50_ms") &&
                   bench::reported("EnterToAnswer", "p50_ms") &&
                   bench::reported("EnterToAnswer", "ratio_p50");

BENCHMARK(RequestToMappedPanel)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

void EnterToAnswer(benchmark::State& state) {
    auto* approvals = Approvals::shared(state);
    if (approvals == nullptr) {
        return;
    }
    bench::TimedRuns runs(state, "ms");
    std::vector<double> bare;
    std::vector<double> checks;
    for (auto _ : state) {
        const auto pamStarted = Clock::now();
        if (!barePamAuthenticate(approvals->user)) {
            state.SkipWithError("the bare pam_authenticate failed");
            break;
        }
        bare.push_back(std::chrono::duration<double, std::milli>(Clock::now() - pamStarted).count());
        const auto checkStarted = Clock::now();
        if (!platform::PamPasswordCheck(approvals->user.service())
                 .verify(approvals->user.name(), platform::SecretBytes(approvals->user.password()))) {
            state.SkipWithError("the password check failed");
            break;
        }
        checks.push_back(std::chrono::duration<double, std::milli>(Clock::now() - checkStarted).count());

        std::atomic<bool> answered{false};
        std::atomic<bool> approved{false};
        Clock::time_point answeredAt;
        auto handler = approvals->ask(answered, approved, &answeredAt);
        LoginPasswordDialog* dialog = nullptr;
        approvals->serveUntil([&] { return (dialog = Approvals::dialog()) != nullptr; });
        if (dialog == nullptr) {
            state.SkipWithError("no password dialog");
            approvals->serveUntil([&] { return answered.load(); });
            handler.join();
            break;
        }
        QTest::keyClicks(dialog->field(), QString::fromStdString(approvals->user.password()));
        const auto entered = Clock::now();
        QTest::keyClick(dialog->field(), Qt::Key_Return);
        approvals->serveUntil([&] { return answered.load(); });
        handler.join();
        if (!approved) {
            state.SkipWithError("the login password was not accepted");
            break;
        }
        runs.add(answeredAt - entered);
        approvals->serveUntil([] { return Approvals::dialog() == nullptr; });
    }
    runs.report();
    if (!checks.empty()) {
        std::sort(checks.begin(), checks.end());
        state.counters["pam_check_p50_ms"] = checks[(checks.size() - 1) / 2];
    }
    if (!bare.empty()) {
        std::sort(bare.begin(), bare.end());
        const double median = bare[(bare.size() - 1) / 2];
        state.counters["bare_pam_p50_ms"] = median;
        if (state.counters.contains("p50_ms") && median > 0) {
            state.counters["ratio_p50"] = state.counters["p50_ms"] / median;
        }
    }
}
BENCHMARK(EnterToAnswer)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

} // namespace
} // namespace quorvel

int main(int argc, char** argv) {
    return quorvel::bench::runBenchmarks(argc, argv, [] { quorvel::Approvals::approvals.reset(); });
}
