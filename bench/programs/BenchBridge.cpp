// quorvel-bench-bridge PREFIX TERMINAL
//
// The bridge role's own runtime serving the install under PREFIX, for the
// benchmarks that time whole commands against it: every approval is given
// at once (each named on standard error), and a process running TERMINAL counts as a person's terminal, so
// a benchmark can fill the vault as a person would. Built only with the
// benchmarks and never installed.

#include "Quorvel/Runtime/ProgramRoles.hpp"

#include "TestSupport/Terminal/PlantedTerminalCodeSigning.hpp"

#include "KeysteadWire/Envelope/BridgeRequestType.hpp"

#include "Platform/CodeSigning/CodeSigning.hpp"
#include "Platform/MainExecutor/MainExecutor.hpp"

#include <exception>
#include <filesystem>
#include <iostream>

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

} // namespace

int main(int argc, char** argv) {
    platform::MainExecutor executor;
    if (argc != 3) {
        std::cerr << "usage: quorvel-bench-bridge PREFIX TERMINAL\n";
        return 2;
    }
    const auto prefix = std::filesystem::canonical(argv[1]);
    const platform::CodeSigning installed(prefix / "share/quorvel/code-identity.json");
    const testing::PlantedTerminalCodeSigning codeSigning(installed, std::filesystem::canonical(argv[2]));
    Approving approver;
    try {
        return ProgramRoles::runBridge(executor, "0.0.0-bench",
                                       {.executablePath = prefix / "libexec/quorvel/quorvel-headless",
                                        .approver = &approver,
                                        .codeSigning = &codeSigning});
    } catch (const std::exception& error) {
        std::cerr << "quorvel-bench-bridge stopped: " << error.what() << "\n";
    }
    return 1;
}
