// The whole `ssh … true` login to a local sshd through Quorvel's SSH agent
// with a sessionBased key, from one terminal, riding on the grant an earlier
// login of that terminal left: the first login of each agent is approved for
// the session, every timed one reuses its grant. The agent's grant store
// holds 10, 100 or 1,000 live grants of other callers beside it; in the same
// run the same logins go through an agent with no grant store, where each
// is approved by itself at once.
//
// The terminal is a shell on a pseudo-terminal of its own, the leader of its
// session, so every login it starts belongs to the same terminal scope.
//
// One signature under a grant takes six grant store operations (the
// lookup's listing and check, then four checks of the grant, one of them
// counting the use), five of which rewrite the store's one keychain item.
// While every operation decoded the whole item and encoded every record
// again, a login at 1,000 records took p50 1014 ms against 355 ms at 10
// (2.86x, load about 6). Now that the store decodes its item only after it
// changed and encodes only the records that changed, one Release run on
// the shared 15-core build machine (load about 12), 100 logins each: p50
// 423 ms with no grant store, 413 ms at 10 records, 426 ms at 100 and
// 481 ms at 1,000 (1.16x the figure at 10).
// Most of a login is the SSH handshake, the known-host check and the
// nested agent's signature, which every run shares.
//
// Each benchmark times every login by itself (from the command line handed
// to the shell to the shell's report that ssh ended) and reports the median
// (p50_ms) and the 99th percentile (p99_ms) in milliseconds, the logins
// that asked for an approval (prompts) and the grant records stored.
// Without sshd or the OpenSSH tools all are skipped.

#include "QuorvelBridgeHost/SSHAgent/SSHAgentService.hpp"

#include "Platform/Files/Uptime.hpp"
#include "Platform/Process/Process.hpp"

#include "BenchMain.hpp"
#include "BenchVault.hpp"
#include "LoopbackSSHServer.hpp"
#include "SSHAgentHome.hpp"
#include "SSHAgentTools.hpp"
#include "ScratchFolder.hpp"
#include "TimedRuns.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using bench::run;
using bench::text;
using namespace std::chrono_literals;

// A shell on a new pseudo-terminal, leader of its own session, that runs the
// command lines it is handed one at a time.
class Terminal {
public:
    Terminal() {
        // Made before the fork: the child only execs.
        const char* const arguments[] = {"sh", nullptr};
        const char* const environment[] = {"PATH=/usr/bin:/bin", "PS1=", "PS2=", nullptr};
        shell_ = ::forkpty(&terminal_, nullptr, nullptr, nullptr);
        if (shell_ == 0) {
            ::execve("/bin/sh", const_cast<char* const*>(arguments), const_cast<char* const*>(environment));
            ::_exit(127);
        }
    }
    ~Terminal() {
        if (shell_ > 0) {
            // Closing the terminal hangs the shell up.
            ::close(terminal_);
            ::kill(shell_, SIGHUP);
            ::waitpid(shell_, nullptr, 0);
        }
    }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    bool started() const { return shell_ > 0; }

    // Runs `command` in the shell; true when it exited 0.
    bool run(const std::string& command) {
        // The marker is split in the line itself, so an echo of the line
        // never reads as the report.
        const std::string line = command + "; echo \"@\"\"ended $?\"\n";
        if (::write(terminal_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
            return false;
        }
        constexpr std::string_view marker = "@ended ";
        std::string seen;
        char buffer[4096];
        while (true) {
            const auto at = seen.find(marker);
            const auto end = at == std::string::npos ? at : seen.find('\n', at);
            if (end != std::string::npos) {
                int status = -1;
                std::from_chars(seen.data() + at + marker.size(), seen.data() + end, status);
                return status == 0;
            }
            // Not a deadline on the login: only a hung shell stops here.
            pollfd ready{terminal_, POLLIN, 0};
            if (::poll(&ready, 1, 60'000) <= 0) {
                return false;
            }
            const ssize_t count = ::read(terminal_, buffer, sizeof(buffer));
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count <= 0) {
                return false;
            }
            seen.append(buffer, static_cast<std::size_t>(count));
        }
    }

private:
    int terminal_ = -1;
    pid_t shell_ = -1;
};

std::string shellQuoted(const std::string& value) {
    std::string quoted = "'";
    for (const char c : value) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// The person at the terminal, who approves at once: for the session when
// one is offered, otherwise this signature alone.
class ImmediateApprovals final : public SSHAgentApprovalProviding {
public:
    SSHAgentApprovalDecision requestApproval(const SSHAgentApprovalRequest& request) override {
        ++asked_;
        const auto now = std::chrono::system_clock::now();
        const auto source =
            SSHJITApprovalSource::validated(SSHJITApprovalSourceKind::macPanel, std::nullopt, std::nullopt);
        if (request.offeredSessionDuration) {
            return {SSHAgentApprovalDecision::ApprovedForSession{platform::Uuid::random(), source,
                                                                 *request.offeredSessionDuration, now,
                                                                 platform::systemUptime()}};
        }
        return {SSHAgentApprovalDecision::ApprovedOnce{platform::Uuid::random(), source, now}};
    }
    bool validateDecisionRelease(const SSHAgentApprovalDecision&) override { return true; }
    void reportCompletion(const SSHAgentApprovalResolution&) override {}
    void clearApprovalSessions() override {}

    int asked() const { return asked_; }

private:
    std::atomic<int> asked_{0};
};

// One sessionBased Ed25519 key in a vault under a scratch home, sshd on
// loopback accepting it, one terminal, and an agent over the key for each
// store size asked for (0: no grant store).
class TerminalLogins {
public:
    TerminalLogins() {
        const auto keygen = platform::findExecutable("ssh-keygen");
        const auto ssh = platform::findExecutable("ssh");
        if (!keygen || !ssh || !fs::exists(bench::LoopbackSSHServer::sshd)) {
            problem_ = "sshd, ssh or ssh-keygen is not installed";
            return;
        }
        ssh_ = *ssh;
        bench::useScratchHome(home());
        user_ = ::getpwuid(::getuid())->pw_name;

        const fs::path key = folder_.path() / "login";
        const auto made = run(*keygen, {"-q", "-t", "ed25519", "-N", "", "-C", "login", "-f", key.string()});
        if (!made || !made->termination.succeeded()) {
            problem_ = "the key could not be made";
            return;
        }
        publicKey_ = key.string() + ".pub";
        server_.emplace(folder_.path(), *keygen, text(publicKey_));
        if (!server_->accepting()) {
            problem_ = "sshd did not start: " + server_->failure();
            return;
        }
        // The agent verifies the server against the home's known_hosts: only
        // a verified login has a grant context.
        std::ofstream(home() / ".ssh" / "known_hosts") << server_->knownHostsLine();

        vault_.emplace();
        bench::addSSHKey(*vault_, keyID_, "login", key, SSHKeyApprovalPolicy::sessionBased);
        agents_.emplace(folder_.path(), home(), keyID_, server_->configurationFile());
        if (!terminal_.started()) {
            problem_ = "no terminal could be opened";
        }
    }
    TerminalLogins(const TerminalLogins&) = delete;
    TerminalLogins& operator=(const TerminalLogins&) = delete;

    const std::string& problem() const { return problem_; }

    // The agent over a store of `records` other callers' grants, started on
    // first use; null when it did not start.
    SSHAgentService* agent(int records) { return agents_->agent(records, *vault_); }

    int prompts(int records) const { return agents_->approvals(records).asked(); }
    std::size_t stored(int records) const { return agents_->stored(records); }

    // One login from the terminal through `agent`.
    bool login(const SSHAgentService& agent) {
        std::string command = shellQuoted(ssh_.string()) + " -n";
        for (const auto& argument : server_->loginArguments(agent.socketPath(), publicKey_, user_)) {
            command += " " + shellQuoted(argument);
        }
        return terminal_.run(command);
    }

private:
    fs::path home() const { return folder_.path() / "home"; }

    bench::ScratchFolder folder_;
    fs::path ssh_;
    fs::path publicKey_;
    std::string user_;
    const platform::Uuid keyID_ = platform::Uuid::random();
    std::optional<bench::LoopbackSSHServer> server_;
    std::optional<bench::BenchVault> vault_;
    Terminal terminal_;
    std::string problem_;
    // Declared last: the agents end before what they read.
    std::optional<bench::GrantStoreAgents<ImmediateApprovals>> agents_;
};

TerminalLogins& logins() {
    return bench::SharedFixtures::get<TerminalLogins>("logins",
                                                      [] { return std::make_unique<TerminalLogins>(); });
}

void SSHGrantLogin(benchmark::State& state) {
    auto& shared = logins();
    if (!shared.problem().empty()) {
        state.SkipWithError(shared.problem().c_str());
        return;
    }
    const int records = static_cast<int>(state.range(0));
    const auto* agent = shared.agent(records);
    if (!agent) {
        state.SkipWithError("Quorvel's agent did not start");
        return;
    }
    // With a store, this one asks and leaves the grant the timed ones reuse.
    if (!shared.login(*agent)) {
        state.SkipWithError("the first login failed");
        return;
    }
    const int asked = shared.prompts(records);
    bench::TimedRuns runs(state, "ms");
    if (!runs.timeEach([&] { return shared.login(*agent); }, "a login failed")) {
        return;
    }
    const int prompts = shared.prompts(records) - asked;
    if (records > 0 && prompts != 0) {
        state.SkipWithError("a login under the grant asked again");
        return;
    }
    runs.report();
    state.SetLabel(records == 0 ? "no grant store" : "grant store");
    state.counters["prompts"] = prompts;
    state.counters["stored"] = static_cast<double>(shared.stored(records));
}

const bool comparedAcrossSizes = bench::besideBaseline("SSHGrantLogin/1000", "SSHGrantLogin/10");
const bool comparedWithoutStore = bench::besideBaseline("SSHGrantLogin/1000", "SSHGrantLogin/0");

BENCHMARK(SSHGrantLogin)->Arg(0)->UseManualTime()->Iterations(100)->Unit(benchmark::kMillisecond);
BENCHMARK(SSHGrantLogin)->Arg(10)->UseManualTime()->Iterations(100)->Unit(benchmark::kMillisecond);
BENCHMARK(SSHGrantLogin)->Arg(100)->UseManualTime()->Iterations(100)->Unit(benchmark::kMillisecond);
BENCHMARK(SSHGrantLogin)->Arg(1000)->UseManualTime()->Iterations(100)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace quorvel
