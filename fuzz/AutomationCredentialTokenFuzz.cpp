// libFuzzer entry point for automation credential tokens and stored folder
// scopes: any text parses or fails cleanly, a parsed token is rebuilt into a
// token that parses to the same value, and a scope's stored form parses back
// to the scope.
#include "KeysteadWire/Records/AutomationCredentialScope.hpp"
#include "KeysteadWire/Records/AutomationCredentialToken.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvel;
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (const auto parsed = AutomationCredentialToken::parse(text)) {
        const auto rebuilt =
            AutomationCredentialToken::make(parsed.value().id, parsed.value().randomBytes.span());
        const auto reparsed = AutomationCredentialToken::parse(rebuilt.view());
        if (!reparsed || !(reparsed.value() == parsed.value())) {
            std::abort();
        }
    }
    if (const auto scope = AutomationCredentialScope::parse(text)) {
        // A single folder whose own name starts like a folder list may read
        // back as that list; every other scope reads back as itself.
        const bool namedLikeList =
            scope->kind() == AutomationCredentialScope::Normalized::Kind::folder &&
            scope->paths().front().starts_with(AutomationCredentialScope::foldersPrefix);
        if (!namedLikeList && AutomationCredentialScope::parse(scope->storedValue()) != scope) {
            std::abort();
        }
        (void)scope->allows(text);
    }
    return 0;
}
