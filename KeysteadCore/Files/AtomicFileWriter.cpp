#include "KeysteadCore/Files/AtomicFileWriter.hpp"

#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/Uuid.hpp"

#include <cerrno>
#include <system_error>
#include <unistd.h>

namespace quorvel::AtomicFileWriter {

namespace files = platform::files;
namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const char* step, const fs::path& path, std::error_code error) {
    throw fs::filesystem_error(step, path, error);
}

std::error_code lastError() {
    return {errno, std::generic_category()};
}

// Writes and flushes the open temporary file and closes it in every case.
std::error_code writeAndClose(int fd, std::string_view contents) {
    std::error_code error = files::writeAll(fd, platform::crypto::bytesOf(contents));
    if (!error && ::fsync(fd) != 0) {
        error = lastError();
    }
    if (::close(fd) != 0 && !error) {
        error = lastError();
    }
    return error;
}

} // namespace

void write(std::string_view contents, const fs::path& path, std::optional<mode_t> permissions) {
    const fs::path directory = path.has_parent_path() ? path.parent_path() : fs::path(".");
    const fs::path temporary = directory / ("." + path.filename().string() + ".quorvel-" +
                                            platform::Uuid::random().uppercaseString() + ".tmp");

    // Only the access bits carry over: set-id bits have no business on a
    // rewritten data file.
    const mode_t mode = files::permissions(path).value_or(permissions.value_or(defaultPermissions)) & 0777;

    // Created with its final mode from the start, so the contents are never
    // readable by anyone the finished file would keep out.
    std::error_code error;
    const int fd = files::createExclusive(temporary, mode, error);
    if (error) {
        fail("create temporary file", temporary, error);
    }

    error = writeAndClose(fd, contents);
    if (error) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        fail("write temporary file", temporary, error);
    }

    fs::rename(temporary, path, error);
    if (error) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        fail("replace file", path, error);
    }

    error = files::syncDirectory(directory);
    if (error) {
        fail("flush folder", directory, error);
    }
}

} // namespace quorvel::AtomicFileWriter
