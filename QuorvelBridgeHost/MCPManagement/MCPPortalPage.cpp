/*
 * Locates the installed portal page relative to the executable and loads it, falling back to a
 * built-in document whenever the file cannot be read.
 */
#include "QuorvelBridgeHost/MCPManagement/MCPPortalPage.hpp"

#include <fstream>
#include <iterator>

namespace quorvel::MCPPortalPage {

namespace fs = std::filesystem;

fs::path installedPath(const fs::path& executable) {
    fs::path prefix = executable.parent_path();
    // Both layouts lead to one prefix: "/usr/libexec/quorvel/tool" and "/usr/bin/tool" each give
    // "/usr/share/quorvel".
    if (prefix.filename() == "quorvel" && prefix.parent_path().filename() == "libexec") {
        prefix = prefix.parent_path();
    }
    return prefix.parent_path() / "share/quorvel" / fileName;
}

std::string read(const fs::path& file) noexcept {
    try {
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            return std::string(missingDocument);
        }
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.bad()) {
            return std::string(missingDocument);
        }
        std::string document;
        document.reserve(text.size());
        for (std::size_t index = 0; index < text.size(); ++index) {
            // Drops the carriage return of a CR LF pair only; a lone one stays.
            if (text[index] == '\r' && index + 1 < text.size() && text[index + 1] == '\n') {
                continue;
            }
            document += text[index];
        }
        return document;
    } catch (...) {
        return std::string(missingDocument);
    }
}

} // namespace quorvel::MCPPortalPage
