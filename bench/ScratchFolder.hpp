/*
 * Ties a uniquely named directory to one object's lifetime, so paths below it hold only while that
 * object lives.
 */
#pragma once

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace quorvel::bench {

// A folder of its own in the temporary folder, removed afterwards.
class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "quorvel-bench.XXXXXX").string();
        // Overwrites the six X's in place, so `pattern` must be a writable string and afterwards
        // holds the real name.
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::system_error(errno, std::generic_category(), "cannot create a scratch folder");
        }
        path_ = pattern;
    }
    ~ScratchFolder() {
        // Without it a failed removal would throw out of the destructor and end the process.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    // A copy's destructor would delete the folder while the other object still uses it.
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const noexcept { return path_; }

private:
    std::filesystem::path path_;
};

} // namespace quorvel::bench
