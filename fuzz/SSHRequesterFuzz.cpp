// libFuzzer entry point for what the SSH agent reads of a client: its
// argument vector (split at NUL bytes, as the kernel records it), the
// configuration `ssh -G` resolves for it, and public key text. Any bytes
// must be judged without a fault.
#include "QuorvelBridgeHost/SSHAgent/SSHAgentIdentities.hpp"
#include "QuorvelBridgeHost/SSHAgent/SSHRequesterInspector.hpp"

#include "KeysteadBridge/SSHAgent/SSHAgentApprovalCopy.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> arguments;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto end = std::min(text.find('\0', start), text.size());
        arguments.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    (void)quorvel::SSHRequesterInspector::targetHost(arguments);
    (void)quorvel::sshClientGitRemoteKind(arguments);
    (void)quorvel::SSHAgentApprovalCopy::isBatchModeGitProbe(arguments);
    (void)quorvel::SSHAgentApprovalCopy::parseSSHOption(text);
    (void)quorvel::SSHRequesterInspector::isConnectivityProbeConfiguration(text);
    (void)quorvel::SSHAgentIdentities::keyBlob(text);
    (void)quorvel::SSHAgentIdentities::isUnmanagedPrivateKeyText(text);
    return 0;
}
