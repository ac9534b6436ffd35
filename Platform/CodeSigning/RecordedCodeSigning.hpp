#pragma once

#include "Platform/CodeSigning/CodeSigningProviding.hpp"
#include "Platform/Files/JsonFwd.hpp"

#include <map>
#include <optional>
#include <string>
#include <utility>

namespace quorvel::platform {

// Code-signing answers played back from a recording, beside a
// RecordedProcessTable of the same document.
//
// JSON form: each process of "processes" may carry
//   "signing": {"identifier": …, "team": …, "identity": …, "platformBinary": true}
// ({} for unsigned code; no "signing" when the code cannot be examined), and
// "self" the same object for this process's own code.
class RecordedCodeSigning final : public CodeSigningProviding {
public:
    RecordedCodeSigning() = default;

    void set(std::int32_t pid, SigningInformation signing);
    void setOwn(SigningInformation signing);
    // Test hook: a test names the peers of a boundary install.
    void addBoundaryPeer(std::uint32_t groupID, std::string identifier, BoundaryPeer peer);
    // As a changed manifest moves it.
    // Test hook: a test moves the manifest's generation.
    void setTrustGeneration(std::uint64_t generation) { trustGeneration_ = generation; }

    // Throws json::JsonError for a recording that does not read.
    static RecordedCodeSigning fromJson(const json::Json& value);

    std::optional<SigningInformation> signingInformation(std::int32_t pid) const override;
    std::optional<SigningInformation> ownSigningInformation() const override;
    std::optional<BoundaryPeer> boundaryPeer(std::uint32_t groupID,
                                             std::string_view statedIdentifier) const override;
    std::uint64_t trustGeneration() const override { return trustGeneration_; }

private:
    std::map<std::int32_t, SigningInformation> processes_;
    std::optional<SigningInformation> own_;
    std::uint64_t trustGeneration_ = 0;
    std::map<std::pair<std::uint32_t, std::string>, BoundaryPeer, std::less<>> boundaryPeers_;
};

} // namespace quorvel::platform
