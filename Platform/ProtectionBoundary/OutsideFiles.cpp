/*
 * Opens files on behalf of the user in two steps: first the path is compared with the folders of
 * the protection boundary, then the work runs while a UsersRights object lives. Both entry points
 * go through refuseBoundaryPath, but read reports a refusal through its error code and replace
 * throws it. Without a current boundary nothing is refused.
 */
#include "Platform/ProtectionBoundary/OutsideFiles.hpp"

#include "Platform/Files/FileIO.hpp"
#include "Platform/Log/Log.hpp"
#include "Platform/ProtectionBoundary/ProtectionBoundary.hpp"

#include <algorithm>
#include <sys/fsuid.h>
#include <unistd.h>
#include <vector>

namespace quorvel::platform::OutsideFiles {

namespace fs = std::filesystem;

namespace {

const Log& outsideLog() {
    static const Log log("OutsideFiles");
    return log;
}

// Compares whole path elements, so "/a/bc" does not lie in "/a/b", while "/a/b" itself does.
bool lies(const fs::path& path, const fs::path& folder) {
    const fs::path normal = path.lexically_normal();
    const fs::path container = folder.lexically_normal();
    auto inner = normal.begin();
    for (auto outer = container.begin(); outer != container.end(); ++outer, ++inner) {
        // "folder/" ends in an empty element.
        if (outer->empty() && std::next(outer) == container.end()) {
            return true;
        }
        if (inner == normal.end() || *inner != *outer) {
            return false;
        }
    }
    return true;
}

// The forms a path is known by: as written, and where its links lead.
std::vector<fs::path> formsOf(const fs::path& path) {
    std::vector<fs::path> forms{path.lexically_normal()};
    std::error_code error;
    // Resolves links in the part of the path that exists, so a file yet to be created still gets a
    // second form. If that fails, only the written form is compared.
    auto resolved = fs::weakly_canonical(path, error);
    if (!error) {
        forms.push_back(std::move(resolved));
    }
    return forms;
}

} // namespace

std::error_code refuseBoundaryPath(const fs::path& path) {
    const auto& boundary = ProtectionBoundary::current();
    if (!boundary) {
        return {};
    }
    std::error_code error;
    const fs::path absolute = fs::absolute(path, error);
    if (error) {
        return error;
    }
    std::vector<fs::path> forms;
    {
        // The links of the path are followed with the user's rights; the scope ends before the
        // boundary's own folders are resolved below.
        const UsersRights asUser;
        forms = formsOf(absolute);
    }
    std::vector<fs::path> folders = formsOf(boundary->folder());
    if (const auto& sockets = boundary->socketFolder()) {
        const auto socketForms = formsOf(*sockets);
        folders.insert(folders.end(), socketForms.begin(), socketForms.end());
    }
    // One match between any form and any folder refuses the path, so a link leading into the
    // boundary is caught by its resolved form.
    for (const auto& form : forms) {
        for (const auto& folder : folders) {
            if (lies(form, folder)) {
                outsideLog().error("Refused to open " + path.string() + " for another program: it lies in " +
                                   folder.string() + ", behind the protection boundary");
                return std::make_error_code(std::errc::permission_denied);
            }
        }
    }
    return {};
}

std::optional<SecretBytes> read(const fs::path& path, std::size_t limit, std::error_code& error) {
    if ((error = refuseBoundaryPath(path))) {
        return std::nullopt;
    }
    // Lives until the function returns, so it covers the opening inside the call below.
    const UsersRights asUser;
    return files::readBoundedFile(path, limit, error);
}

void replace(const fs::path& path, std::span<const std::uint8_t> contents,
             const files::ReplaceOptions& options) {
    if (const auto refused = refuseBoundaryPath(path)) {
        throw fs::filesystem_error("replace file", path, refused);
    }
    const UsersRights asUser;
    files::replaceAtomically(path, contents, options);
}

} // namespace quorvel::platform::OutsideFiles
