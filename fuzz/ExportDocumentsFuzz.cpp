// libFuzzer entry point for the files a person imports and the texts a
// restore previews: the password-protected envelope's reader, the vault
// export documents' detection and decoding, and the restore preview of two
// texts (the input cut in two at its first NUL) decode, refuse or redact
// without fault. Opening an envelope is left out: its key derivation takes
// a few tenths of a second a try.
#include "KeysteadBridge/Backups/RestorePreviewText.hpp"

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
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto cut = text.find('\0');
    (void)RestorePreviewText::restorePreviewDiff("current", "backup", text.substr(0, cut),
                                                 cut == std::string_view::npos ? std::string_view()
                                                                               : text.substr(cut + 1));
    return 0;
}
