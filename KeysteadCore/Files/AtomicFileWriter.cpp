#include "KeysteadCore/Files/AtomicFileWriter.hpp"

#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Files/FileIO.hpp"

namespace quorvel::AtomicFileWriter {

void write(std::string_view contents, const std::filesystem::path& path, std::optional<mode_t> permissions) {
    platform::files::replaceAtomically(
        path, platform::crypto::bytesOf(contents),
        {.mode = permissions.value_or(defaultPermissions), .keepExistingMode = true});
}

} // namespace quorvel::AtomicFileWriter
