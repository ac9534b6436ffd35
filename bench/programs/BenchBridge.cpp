// quorvel-bench-bridge PREFIX TERMINAL [NATIVE-HOST | unrecorded-proxy-calls]
//
// The bridge role's own runtime serving the install under PREFIX, for the
// benchmarks that time whole commands against it: every approval is given
// at once (each named on standard error), and a process running TERMINAL counts as a person's terminal, so
// a benchmark can fill the vault as a person would. With NATIVE-HOST, a
// process running that program counts as the install's native host too, and
// the bridge carries the install's team, as the installed helper does, so
// that callers are known by their code identity: a benchmark can run the
// tool command the native host runs directly and have it answered as the
// host's. With "unrecorded-proxy-calls" the stdio proxy's reports are
// answered but not written: the baseline that shows what recording them
// costs. Built only with the benchmarks and never installed.

#include "Quorvel/Runtime/ProgramRoles.hpp"

#include "TestSupport/Terminal/PlantedTerminalCodeSigning.hpp"

#include "KeysteadWire/Envelope/BridgeRequestType.hpp"

#include "Platform/CodeSigning/CodeSigning.hpp"
#include "Platform/MainExecutor/MainExecutor.hpp"

#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

namespace {

using namespace quorvel;

class Approving final : public BridgeApproving {
public:
    // Says which request asked, so a run can tell that its timed commands
    // asked nothing.
    RemoteJITApprovalOutcome approve(const std::string&, BridgeRequestType command,
                                     const std::optional<std::string>&,
                                     const std::optional<std::string>&) override {
        std::cerr << "Approval given for " << rawValue(command) << std::endl;
        return RemoteJITApprovalOutcome::approved(RemoteJITApprovalSource::macPanel());
    }
};

// The planted terminal's identities, and with a native host named, that
// program's as the install's native host and this bridge's as the install's
// helper, under the install's team.
class PlantedNativeHostCodeSigning final : public platform::CodeSigningProviding {
public:
    PlantedNativeHostCodeSigning(const platform::CodeSigningProviding& planted,
                                 std::optional<std::filesystem::path> nativeHost,
                                 std::optional<std::string> team)
        : planted_(planted), nativeHost_(std::move(nativeHost)), team_(std::move(team)) {}

    std::optional<platform::SigningInformation> signingInformation(std::int32_t pid) const override {
        if (nativeHost_ && team_ && processes_.executablePath(pid) == nativeHost_->string()) {
            return platform::SigningInformation{"QuorvelNativeHost", team_, std::nullopt, false};
        }
        return planted_.signingInformation(pid);
    }
    std::optional<platform::SigningInformation>
    signingInformationSighted(std::int32_t pid, const platform::ExecutableSighting& seen) const override {
        if (nativeHost_ && team_ && seen.path == nativeHost_->string()) {
            return platform::SigningInformation{"QuorvelNativeHost", team_, std::nullopt, false};
        }
        return planted_.signingInformationSighted(pid, seen);
    }
    std::optional<platform::SigningInformation> ownSigningInformation() const override {
        if (nativeHost_ && team_) {
            return platform::SigningInformation{"app.quorvel.headless", team_, std::nullopt, false};
        }
        return planted_.ownSigningInformation();
    }
    std::optional<platform::BoundaryPeer> boundaryPeer(std::uint32_t groupID,
                                                       std::string_view statedIdentifier) const override {
        return planted_.boundaryPeer(groupID, statedIdentifier);
    }

private:
    const platform::CodeSigningProviding& planted_;
    std::optional<std::filesystem::path> nativeHost_;
    std::optional<std::string> team_;
    platform::ProcessInfo processes_;
};

} // namespace

int main(int argc, char** argv) {
    platform::MainExecutor executor;
    if (argc != 3 && argc != 4) {
        std::cerr << "usage: quorvel-bench-bridge PREFIX TERMINAL [NATIVE-HOST | unrecorded-proxy-calls]\n";
        return 2;
    }
    const bool unrecorded = argc == 4 && std::string_view(argv[3]) == "unrecorded-proxy-calls";
    const auto prefix = std::filesystem::canonical(argv[1]);
    const platform::CodeSigning installed(prefix / "share/quorvel/code-identity.json");
    const testing::PlantedTerminalCodeSigning terminal(installed, std::filesystem::canonical(argv[2]));
    std::optional<std::string> team;
    if (const auto manifest = installed.manifest()) {
        team = manifest->teamIdentifier;
    }
    const PlantedNativeHostCodeSigning codeSigning(
        terminal,
        argc == 4 && !unrecorded ? std::optional(std::filesystem::canonical(argv[3])) : std::nullopt, team);
    Approving approver;
    try {
        return ProgramRoles::runBridge(
            executor, "0.0.0-bench", nullptr,
            {.executablePath = prefix / "libexec/quorvel/quorvel-headless",
             .approver = &approver,
             .codeSigning = &codeSigning,
             .proxyActivityAudit =
                 unrecorded ? BridgeAuditSink([](const BridgeAuditRecord&, bool) {}) : BridgeAuditSink()});
    } catch (const std::exception& error) {
        std::cerr << "quorvel-bench-bridge stopped: " << error.what() << "\n";
    }
    return 1;
}
