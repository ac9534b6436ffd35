// The whole `ssh-add -l` process, started, answered and ended, against
// Quorvel's SSH agent over a vault of five keys (Ed25519, ECDSA 256, 384 and
// 521, RSA 3072), and in the same run against a stock OpenSSH ssh-agent
// holding the same five keys. Quorvel's agent reads the vault afresh for
// every request: its metadata, both secret parts of each key, and the
// client's process record for its target host.
//
// Each benchmark times every run by itself and reports the median (p50_us)
// and the 99th percentile (p99_us) in microseconds. A missing OpenSSH tool
// skips both.

#include "QuorvelBridgeHost/SSHAgent/SSHAgentService.hpp"

#include "KeysteadData/Services/DataServices.hpp"

#include "KeysteadCore/Logging/CoreLogger.hpp"

#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/Paths.hpp"
#include "Platform/Keychain/EmbeddedKeychainBackend.hpp"
#include "Platform/Keychain/Keychain.hpp"
#include "Platform/MainExecutor/MainExecutor.hpp"
#include "Platform/Notifications/DistributedNotificationCenter.hpp"
#include "Platform/Notifications/NotificationCenter.hpp"
#include "Platform/Process/Process.hpp"
#include "Platform/ProcessInfo/ProcessInfo.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include "BenchMain.hpp"
#include "BenchVault.hpp"
#include "RoundTrips.hpp"
#include "SSHAgentTools.hpp"
#include "ScratchFolder.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using bench::bytes;
using bench::run;
using bench::text;

// Sets both agents up over the same keys, then times one command against whichever socket the
// benchmark's argument picks. The Agents constructor makes each key, hands it to the stock agent
// and stores it in the vault, and starts Quorvel's agent last, once the vault is filled. A setup
// failure it detects is left as a message in problem(), which SSHAddList reads before it touches a
// socket. From there the two cases differ only in the SSH_AUTH_SOCK that ssh-add is given.
struct KeyKind {
    // Serves as file name, key comment and vault name at once, so it must be unique in the table
    // and valid in a path.
    const char* name;
    const char* type;
    // Passed to ssh-keygen as -b: it picks the curve for ECDSA and the modulus size for RSA, and
    // is ignored for Ed25519.
    const char* bits;
};
constexpr KeyKind keyKinds[] = {{"ed25519", "ed25519", "256"},
                                {"ecdsa-256", "ecdsa", "256"},
                                {"ecdsa-384", "ecdsa", "384"},
                                {"ecdsa-521", "ecdsa", "521"},
                                {"rsa-3072", "rsa", "3072"}};

// Five keys in a scratch folder, a vault holding them under a home of the
// scratch folder's, a Quorvel agent over that vault and a stock agent
// holding the same keys.
class Agents {
public:
    Agents() {
        const auto keygen = platform::findExecutable("ssh-keygen");
        const auto agent = platform::findExecutable("ssh-agent");
        // A missing ssh-add becomes an empty path, which the check below treats like the other two
        // missing tools.
        add_ = platform::findExecutable("ssh-add").value_or("");
        if (!keygen || !agent || add_.empty()) {
            problem_ = "ssh-keygen, ssh-agent or ssh-add is not installed";
            return;
        }
        // Every file the data layer keeps goes under the scratch folder.
        const fs::path home = folder_.path() / "home";
        // The environment has to point here before data_ is filled further down, or the vault
        // could land in the real home.
        fs::create_directories(home);
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);
        fs::create_directories(home / "run");

        // With -D the agent stays in the foreground instead of forking, so the process held in
        // stock_ is the agent itself and the destructor's terminate() reaches it.
        stock_ =
            platform::Process::launch({.executable = *agent,
                                       .arguments = {"-D", "-a", (folder_.path() / "stock.sock").string()},
                                       .standardInput = platform::StandardStream::null,
                                       .standardOutput = platform::StandardStream::null,
                                       .standardError = platform::StandardStream::null},
                                      error_);
        // Waits at most 200 x 10 ms, about 2 seconds, for the socket to appear. Running out is not
        // reported here: the first ssh-add below then fails and sets problem_.
        for (int wait = 0; wait < 200 && !fs::exists(folder_.path() / "stock.sock"); ++wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        data_.emplace();
        std::vector<SSHKeyMetadata> records;
        const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
        for (const auto& kind : keyKinds) {
            const fs::path key = folder_.path() / kind.name;
            const auto made = run(*keygen, {"-q", "-t", kind.type, "-b", kind.bits, "-N", "", "-C", kind.name,
                                            "-f", key.string()});
            // This environment replaces run()'s default, so PATH is repeated, and the socket named
            // is the stock agent's, whatever agent the user already has running.
            const auto added =
                run(add_, {"-q", key.string()},
                    {"PATH=/usr/bin:/bin", "SSH_AUTH_SOCK=" + (folder_.path() / "stock.sock").string()});
            // An empty result means the tool could not start, an unsuccessful termination that it
            // ran and failed. The destructor still ends the stock agent after this return.
            if (!made || !made->termination.succeeded() || !added || !added->termination.succeeded()) {
                problem_ = "the keys could not be made or given to the stock agent";
                return;
            }
            // The one id ties the metadata record to the key pair saved under it, so both saves
            // must use it.
            const auto id = platform::Uuid::random();
            const std::string publicKey = text(key.string() + ".pub");
            SSHKeyMetadataFields fields;
            fields.name = kind.name;
            fields.publicKey = publicKey;
            fields.common.createdAt = now;
            // records.size() counts the keys before this one, so each gets its own time: ed25519
            // gets now, ecdsa-256 a minute earlier and rsa-3072 four minutes earlier.
            fields.common.modifiedAt = now - std::chrono::minutes(records.size());
            records.emplace_back(id, fields);
            // bytes() only views its string. The temporary from text(key) lives until this
            // statement ends, so the view must not be kept in a variable for later use.
            data_->services.vaultKeychainStore().saveSSHKeyPair(bytes(publicKey), bytes(text(key)), id);
        }
        data_->services.vaultMetadataStore().saveSSHKeys(records);
        listener_ = std::make_unique<SSHAgentService>(
            SSHAgentService::Collaborators{.socketPath = folder_.path() / "quorvel.sock",
                                           .metadata = data_->services.vaultMetadataStore(),
                                           .secrets = data_->services.vaultKeychainStore(),
                                           .mutationGuard = data_->services.legacyReconciliation(),
                                           .processes = processes_,
                                           .homeDirectory = home,
                                           .approvalProvider = approvals_,
                                           .passphraseProvider = passphrases_});
        // A true result from start() means failure, not success.
        if (listener_->start("Listener")) {
            problem_ = "Quorvel's agent did not start";
        }
    }
    // Quorvel's agent ends first, while the vault and providers it was given still exist. stock_
    // is null when the constructor returned before the launch, and the wait for its exit is
    // limited to 10 seconds.
    ~Agents() {
        listener_.reset();
        if (stock_) {
            stock_->terminate();
            (void)stock_->waitUntilExit(std::chrono::seconds(10));
        }
    }
    Agents(const Agents&) = delete;
    Agents& operator=(const Agents&) = delete;

    // Empty means that both agents are ready to be asked.
    const std::string& problem() const { return problem_; }
    fs::path socket(bool quorvel) const { return folder_.path() / (quorvel ? "quorvel.sock" : "stock.sock"); }
    const fs::path& sshAdd() const { return add_; }

private:
    // Declared first and so destroyed last: the keys, sockets and vault files lie in it.
    bench::ScratchFolder folder_;
    std::error_code error_;
    fs::path add_;
    std::unique_ptr<platform::Process> stock_;
    // Optional so that the constructor can make the vault after setting the environment; a plain
    // member would be built before the constructor's body runs.
    std::optional<bench::BenchVault> data_;
    const platform::ProcessInfo processes_;
    UnavailableSSHApprovalProvider approvals_;
    UnavailableSSHKeyPassphraseProvider passphrases_;
    std::unique_ptr<SSHAgentService> listener_;
    std::string problem_;
};

// Both cases ask for the fixture under the same key. Construction does not report a failed setup
// by itself, so a caller must check problem() first.
Agents& agents() {
    return bench::SharedFixtures::get<Agents>("agents", [] { return std::make_unique<Agents>(); });
}

// Argument 1 asks Quorvel's agent and 0 the stock one.
void SSHAddList(benchmark::State& state) {
    auto& both = agents();
    if (!both.problem().empty()) {
        state.SkipWithError(both.problem().c_str());
        return;
    }
    const bool quorvel = state.range(0) == 1;
    const std::vector<std::string> environment = {"PATH=/usr/bin:/bin",
                                                  "SSH_AUTH_SOCK=" + both.socket(quorvel).string()};
    bench::RoundTrips runs(state);
    std::size_t lines = 0;
    for (auto _ : state) {
        // The interval covers starting ssh-add, its exchange with the agent and its exit; checking
        // and counting the output come after it.
        const auto started = bench::Clock::now();
        const auto listed = run(both.sshAdd(), {"-l"}, environment);
        runs.add(bench::Clock::now() - started);
        // ssh-add -l also exits with an error when the agent holds no keys, so an empty agent
        // stops the benchmark instead of having its one-line message counted as a key.
        if (!listed || !listed->termination.succeeded()) {
            state.SkipWithError("ssh-add -l failed");
            return;
        }
        // ssh-add prints one line for each key. The count is overwritten on every run, so the
        // counter shows the last one, 5 when all keys are listed.
        lines = static_cast<std::size_t>(
            std::count(listed->standardOutput.begin(), listed->standardOutput.end(), '\n'));
    }
    runs.report();
    state.SetLabel(quorvel ? "quorvel" : "stock ssh-agent");
    state.counters["keys"] = static_cast<double>(lines);
}

// The number after each slash is the Arg value, so Quorvel's case is set beside the stock one. The
// variable exists to make the call during static initialisation.
const bool compared = bench::besideBaseline("SSHAddList/1", "SSHAddList/0");

// Alternating would favour neither; the stock agent runs first.
BENCHMARK(SSHAddList)->Arg(0)->UseManualTime()->Iterations(300)->Unit(benchmark::kMicrosecond);
// The count is fixed, not left to the library: of 300 runs, about three lie above the 99th
// percentile.
BENCHMARK(SSHAddList)->Arg(1)->UseManualTime()->Iterations(300)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace quorvel
