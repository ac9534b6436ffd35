// quorvel-bench-native-host PREFIX [RUNS]
//
// What the browser's native host adds to a list: one "listCredentials"
// request through the installed host under PREFIX (its start, its check of
// its own and the tool's code identity, the installed tool it runs, the
// bridge's round trip and its reply frame), beside the very same tool
// command run directly, in alternating pairs of one run. The bridge is the
// list requests' own, served in this process for a vault of 100 passwords
// of which 3 fit the page; it takes every caller that says it speaks for
// the native host as the native host, so both roads get the same answer
// from the same work (the audit record goes nowhere, as in ListBenchmarks).
// Prints p50, p99 and mean of each and the ratio of the medians; exits 3
// when the host's median is over 1.2 times the tool's, 1 when a road fails.
// PREFIX is an install of the benchmark build made by root, so the host's
// code identity holds (bench/native-host-list.sh makes one).

#include "QuorvelBridgeHost/Audit/BridgeAuditRecording.hpp"
#include "QuorvelBridgeHost/CLISessions/BridgeSessionManager.hpp"
#include "QuorvelBridgeHost/Handler/XPCRequestHandler.hpp"
#include "QuorvelBridgeHost/List/ListRequests.hpp"
#include "QuorvelBridgeHost/Listener/XPCListenerManager.hpp"

#include "KeysteadBridge/AccessCenter/AccessCenterActivityNotifier.hpp"
#include "KeysteadBridge/Settings/BridgeSettings.hpp"
#include "KeysteadBridge/Status/BridgeSessionStatusStore.hpp"
#include "KeysteadWire/Envelope/BridgeContext.hpp"

#include "Platform/CodeSigning/RecordedCodeSigning.hpp"
#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Files/Json.hpp"
#include "Platform/Notifications/DistributedNotificationCenter.hpp"
#include "Platform/Process/Process.hpp"
#include "Platform/ProcessInfo/ProcessInfo.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"
#include "Platform/XPC/XPCRuntime.hpp"

#include "ScratchFolder.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <numeric>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace quorvel;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t passwords = 100;
constexpr std::size_t fitting = 3;
constexpr double target = 1.2;
constexpr std::string_view pageHost = "example.com";
constexpr std::string_view pageURL = "https://example.com/login";

// The passwords autofill matches against; nothing else is asked.
class AutofillVault final : public BridgeVault {
public:
    AutofillVault() {
        for (std::size_t index = 0; index < passwords; ++index) {
            const std::size_t spacing = passwords / fitting;
            const bool fits = index % spacing == 0 && index / spacing < fitting;
            items_.push_back({platform::Uuid::random(), "site " + std::to_string(index), "ada",
                              fits ? std::string("https://example.com")
                                   : "https://site" + std::to_string(index) + ".example.org"});
        }
    }
    BridgeListPayload listPayload() override { return {}; }
    BridgeListPayload workspaceMetadataPayload(const BridgeRequest&) override { return {}; }
    bool passwordSecretExists(const platform::Uuid&) override { return false; }
    bool apiKeySecretExists(const platform::Uuid&) override { return false; }
    std::vector<ChromeAutofillPasswordMetadata> autofillPasswords() override { return items_; }
    std::vector<BridgeAccount> accounts() override { return {}; }

private:
    std::vector<ChromeAutofillPasswordMetadata> items_;
};

// Runs `program` with `arguments`, writes `input` to it and reads all it
// prints; none when it cannot be started or fails.
std::optional<std::string> runWhole(const fs::path& program, const std::vector<std::string>& arguments,
                                    const std::string& input) {
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    std::vector<std::string> words{program.string()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(in[0], STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDERR_FILENO);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    if (!input.empty()) {
        (void)!::write(in[1], input.data(), input.size());
    }
    ::close(in[1]);
    std::string output;
    char buffer[65536];
    for (ssize_t count; (count = ::read(out[0], buffer, sizeof buffer)) != 0;) {
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            break;
        }
        output.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(out[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    return output;
}

std::string frame(const std::string& payload) {
    std::string bytes(4, '\0');
    for (int index = 0; index < 4; ++index) {
        bytes[static_cast<std::size_t>(index)] = static_cast<char>((payload.size() >> (8 * index)) & 0xFF);
    }
    return bytes + payload;
}

double percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    return values[std::min(static_cast<std::size_t>(fraction * static_cast<double>(values.size())),
                           values.size() - 1)];
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: quorvel-bench-native-host PREFIX [RUNS]\n";
        return 2;
    }
    const fs::path prefix = fs::canonical(argv[1]);
    const int runs = argc > 2 ? std::atoi(argv[2]) : 100;
    const auto host = prefix / "libexec/quorvel/QuorvelNativeHost";
    const auto tool = prefix / "bin/quorvel";

    bench::ScratchFolder folder;
    for (const char* sub : {"home", "run", "config", "data", "state"}) {
        fs::create_directories(folder.path() / sub);
    }
    fs::permissions(folder.path() / "run", fs::perms::owner_all);
    ::setenv("HOME", (folder.path() / "home").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (folder.path() / "run").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (folder.path() / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (folder.path() / "data").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (folder.path() / "state").c_str(), 1);
    ::unsetenv("QUORVEL_DEBUG");

    platform::UserDefaults defaults(std::string(platform::UserDefaults::kSharedSuiteName));
    (void)defaults.set(BridgeSettings::cliAccessEnabledKey, true);
    platform::DistributedNotificationCenter center(folder.path() / "notifications");
    const AccessCenterActivityNotifier notifier(center);
    BridgeSessionStatusStore statusStore(notifier, platform::systemClock());
    platform::crypto::SystemRandom random;
    BridgeSessionManager sessions(
        BridgeSessionManager::Collaborators{statusStore, defaults, platform::systemClock(), random},
        folder.path() / "cli-session-status.json", ::getpid(), [](std::string_view) { return true; });
    AutofillVault vault;
    NoAuditRecording audit;
    CallerIdentity caller;
    caller.pid = ::getpid();
    caller.processName = "quorvel";
    ListRequests requests(ListRequests::Dependencies{
        .sessions = sessions,
        .clock = platform::systemClock(),
        .sharedDefaults = defaults,
        .isNativeHostRequest =
            [](const BridgeRequest& request, const std::optional<CallerIdentity>&) {
                return request.context.requestedCommand == BridgeContext::chromeNativeHostCommand;
            },
        .vault = &vault,
        .audit = [](const BridgeAuditRecord&, bool) {},
        .auditFailureOutput = std::cerr,
    });
    XPCRequestHandler handler(
        XPCRequestHandler::Dependencies{.callerIdentityProvider = [&caller] { return std::optional(caller); },
                                        .sessions = sessions,
                                        .terminalPairingProvider = {},
                                        .sharedDefaults = defaults,
                                        .auditLogger = audit,
                                        .appBundlePath = prefix.string(),
                                        .appVersion = "bench",
                                        .listRequests = &requests});
    platform::XPCRuntime runtime;
    const platform::RecordedCodeSigning signing;
    const platform::ProcessInfo processes;
    XPCListenerManager listener(runtime, handler, signing, processes,
                                XPCListenerManager::Configuration{tool.string(), std::nullopt, {}});
    listener.start();
    if (listener.state() != platform::XPCListenerState::listening) {
        std::cerr << "native-host-list: the bridge did not listen\n";
        return 1;
    }

    auto request = platform::json::Json::object();
    request[platform::json::JsonString("type")] = platform::json::JsonString("listCredentials");
    request[platform::json::JsonString("host")] = platform::json::JsonString(pageHost);
    request[platform::json::JsonString("currentURL")] = platform::json::JsonString(pageURL);
    const std::string hostInput = frame(std::string(platform::json::dump(request)));
    const std::vector<std::string> toolArguments = {"chrome-autofill",     "matches", "--host",
                                                    std::string(pageHost), "--url",   std::string(pageURL),
                                                    "--chrome-native-host"};

    // Each road's answer, checked: the host's reply frame lists the fitting
    // passwords, and so does the tool's list.
    const auto throughHost = [&]() -> bool {
        const auto output = runWhole(host, {}, hostInput);
        if (!output || output->size() < 4) {
            return false;
        }
        const auto reply = platform::json::parse(output->substr(4));
        return reply.at("ok").get<bool>() && reply.at("credentials").size() == fitting;
    };
    const auto direct = [&]() -> bool {
        const auto output = runWhole(tool, toolArguments, "");
        return output && platform::json::parse(*output).size() == fitting;
    };
    if (!throughHost() || !direct()) {
        std::cerr << "native-host-list: a road did not answer with the " << fitting
                  << " fitting passwords (is " << prefix << " an install made by root?)\n";
        return 1;
    }

    std::vector<double> hostMs;
    std::vector<double> directMs;
    const auto timed = [](const auto& road, std::vector<double>& into) {
        const auto started = Clock::now();
        const bool ok = road();
        into.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
        return ok;
    };
    for (int run = 0; run < runs; ++run) {
        // Alternating which goes first, so neither always follows the other.
        const bool ok = run % 2 == 0 ? timed(throughHost, hostMs) && timed(direct, directMs)
                                     : timed(direct, directMs) && timed(throughHost, hostMs);
        if (!ok) {
            std::cerr << "native-host-list: run " << run << " failed\n";
            return 1;
        }
    }
    const auto line = [](const char* name, const std::vector<double>& values) {
        std::printf("%-28s p50 %8.2f ms   p99 %8.2f ms   mean %8.2f ms\n", name, percentile(values, 0.5),
                    percentile(values, 0.99),
                    std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size()));
    };
    line("list through the native host", hostMs);
    line("the same tool command direct", directMs);
    const double ratio = percentile(hostMs, 0.5) / percentile(directMs, 0.5);
    std::printf("host p50 / direct p50 = %.3f against a target of %.1f: %s (%d pairs)\n", ratio, target,
                ratio <= target ? "within" : "over", runs);
    return ratio <= target ? 0 : 3;
}
