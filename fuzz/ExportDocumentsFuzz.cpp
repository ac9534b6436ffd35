// libFuzzer entry point for the files a person imports: the
// password-protected envelope's reader and the vault export documents'
// detection and decoding refuse or decode without fault. Opening an envelope is left out: its key derivation
// takes a few tenths of a second a try.

#include "KeysteadData/ImportExport/ExportEncryptor.hpp"
#include "KeysteadData/ImportExport/VaultExportFormat.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvel;
    const std::span<const std::uint8_t> bytes(data, size);
    (void)ExportEncryptor::isEncryptedExport(bytes);
    (void)EncryptedExportEnvelope::read(bytes);
    try {
        (void)VaultExportFormat::detectPayloadKind(bytes);
    } catch (const VaultImportExportError&) {
    }
    try {
        (void)VaultExportFormat::decodeAllContainer(bytes);
    } catch (const VaultImportExportError&) {
    }
    for (const auto type : allVaultItemTypes) {
        try {
            (void)VaultExportFormat::decodeContainer(type, bytes);
        } catch (const VaultImportExportError&) {
        }
    }
    return 0;
}
