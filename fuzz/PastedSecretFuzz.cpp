// libFuzzer entry point for the pasted-secret parser: any bytes must parse or
// fail cleanly, and every proposal must keep the parser's promises.
#include "KeysteadCore/Paste/SecretTextImportParser.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvel;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const SecretTextImportOutcome outcome = SecretTextImportParser::parse(text);
    const auto* result = std::get_if<SecretTextImportResult>(&outcome);
    if (result == nullptr) {
        return 0;
    }
    if (result->candidates.empty()) {
        std::abort();
    }
    for (const SecretTextImportCandidate& candidate : result->candidates) {
        // The preview follows from the secret alone.
        const SecretTextImportCandidate rebuilt(candidate.kind, candidate.name, candidate.username,
                                                candidate.secret.view(), candidate.requiresName);
        if (!(rebuilt == candidate)) {
            std::abort();
        }
    }
    // The preview of raw bytes, as the panel makes it from edited text.
    (void)SecretTextImportParser::redactedSecret(text);
    return 0;
}
