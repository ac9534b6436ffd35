// quorvel-bench-bridge PREFIX TERMINAL [NATIVE-HOST | unrecorded-proxy-calls | app PROGRAM | cli PROGRAM]
//
// The bridge role's own runtime serving the install under PREFIX, for the
// benchmarks that time whole commands against it: every approval is given
// at once (each named on standard error), and a process running TERMINAL counts as a person's terminal, so
// a benchmark can fill the vault as a person would. With NATIVE-HOST, a
// process running that program counts as the install's native host too, and
// the bridge carries the install's team, as the installed helper does, so
// that callers are known by their code identity: a benchmark can run the
// tool command the native host runs directly and have it answered as the
// host's. With "app PROGRAM", a process running PROGRAM counts as the
// install's app in the same way, so that a benchmark's program can send the
// bridge what the app sends it (the MCP HTTP proxy's authority commands and
// its activity reports). With "cli PROGRAM", PROGRAM counts as the
// install's command-line tool: the minimal client that sends what an
// agent's `quorvel exec` sends, for the floor under exec's figures. With
// "unrecorded-proxy-calls" the stdio proxy's reports are
// answered but not written: the baseline that shows what recording them
// costs. Built only with the benchmarks and never installed.

#include "Quorvel/Runtime/ProgramRoles.hpp"

#include "QuorvelBridgeHost/MCPEndpoint/MCPManagerEndpointRegistry.hpp"

#include "TestSupport/Terminal/PlantedTerminalCodeSigning.hpp"

#include "KeysteadWire/Envelope/BridgeRequestType.hpp"

#include "Platform/CodeSigning/CodeIdentityManifest.hpp"
#include "Platform/CodeSigning/CodeSigning.hpp"
#include "Platform/Files/Json.hpp"
#include "Platform/MainExecutor/MainExecutor.hpp"

#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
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

// One program that counts as one of the install's own: a process running
// it is known by that program's identifier under the install's team.
struct PlantedProgram {
    std::filesystem::path executable;
    std::string identifier;
};

// The planted terminal's identities, and with a program planted, that
// program's as the install's (the native host's or the app's) and this
// bridge's as the install's helper, under the install's team.
class PlantedProgramCodeSigning final : public platform::CodeSigningProviding {
public:
    PlantedProgramCodeSigning(const platform::CodeSigningProviding& planted,
                              std::optional<PlantedProgram> program, std::optional<std::string> team)
        : planted_(planted), program_(std::move(program)), team_(std::move(team)) {}

    std::optional<platform::SigningInformation> signingInformation(std::int32_t pid) const override {
        if (program_ && team_ && processes_.executablePath(pid) == program_->executable.string()) {
            return platform::SigningInformation{program_->identifier, team_, std::nullopt, false};
        }
        return planted_.signingInformation(pid);
    }
    std::optional<platform::SigningInformation>
    signingInformationSighted(std::int32_t pid, const platform::ExecutableSighting& seen) const override {
        if (program_ && team_ && seen.path == program_->executable.string()) {
            return platform::SigningInformation{program_->identifier, team_, std::nullopt, false};
        }
        return planted_.signingInformationSighted(pid, seen);
    }
    std::optional<platform::SigningInformation> ownSigningInformation() const override {
        if (program_ && team_) {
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
    std::optional<PlantedProgram> program_;
    std::optional<std::string> team_;
    platform::ProcessInfo processes_;
};

} // namespace

int main(int argc, char** argv) {
    platform::MainExecutor executor;
    const bool app = argc == 5 && std::string_view(argv[3]) == "app";
    const bool cli = argc == 5 && std::string_view(argv[3]) == "cli";
    if (argc != 3 && argc != 4 && !app && !cli) {
        std::cerr
            << "usage: quorvel-bench-bridge PREFIX TERMINAL [NATIVE-HOST | unrecorded-proxy-calls | app "
               "PROGRAM | cli PROGRAM]\n";
        return 2;
    }
    const bool unrecorded = argc == 4 && std::string_view(argv[3]) == "unrecorded-proxy-calls";
    const auto prefix = std::filesystem::canonical(argv[1]);
    const platform::CodeSigning installed(prefix / "share/quorvel/code-identity.json");
    const testing::PlantedTerminalCodeSigning terminal(installed, std::filesystem::canonical(argv[2]));
    std::optional<std::string> team;
    if (const auto manifest = installed.manifest()) {
        team = manifest->teamIdentifier;
    } else if (argc > 3 && !unrecorded) {
        // The user's own install (a benchmark run without root): its
        // manifest is the user's, which the install's programs do not trust,
        // so they are known by their paths. The planted program still takes
        // the team that manifest names, as it would behind a root install,
        // while every other caller is known by its installed path.
        std::ifstream in(prefix / "share/quorvel/code-identity.json", std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (const auto parsed = platform::json::tryParse(text)) {
            try {
                team = platform::CodeIdentityManifest::fromJson(*parsed).teamIdentifier;
            } catch (const platform::json::JsonError&) {
            }
        }
    }
    std::optional<PlantedProgram> planted;
    if (app) {
        planted = PlantedProgram{std::filesystem::canonical(argv[4]),
                                 std::string(MCPManagerEndpointRegistry::appIdentifier)};
    } else if (cli) {
        // The identifier the install lists its command-line tool under.
        planted = PlantedProgram{std::filesystem::canonical(argv[4]), "quorvel"};
    } else if (argc == 4 && !unrecorded) {
        planted = PlantedProgram{std::filesystem::canonical(argv[3]), "QuorvelNativeHost"};
    }
    const PlantedProgramCodeSigning codeSigning(terminal, std::move(planted), team);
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
