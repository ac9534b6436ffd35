// libFuzzer entry point for documents read back from disk that another
// program may have written: account export files and the command-line
// metadata snapshot decode or fail cleanly.
#include "KeysteadData/ImportExport/ExportContainer.hpp"
#include "KeysteadData/Vault/VaultCLIMetadataSnapshot.hpp"

#include "Platform/Files/Json.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvel;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)ExportContainer::decode(text);
    if (const auto value = platform::json::tryParse(text)) {
        try {
            (void)VaultCLIMetadataSnapshot::fromJson(*value);
        } catch (const platform::json::JsonError&) {
        }
    }
    return 0;
}
