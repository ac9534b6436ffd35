#pragma once

#include <exception>
#include <string>
#include <utility>

namespace quorvel::platform {

// A failure that carries the text a person is shown for it and its case's
// code within its type. The text is the whole of what callers may see: a
// reply, a report or a sheet shows `localizedDescription()` and never looks
// inside the error for more.
class LocalizedError : public std::exception {
public:
    LocalizedError(int code, std::string localizedDescription)
        : code_(code), localizedDescription_(std::move(localizedDescription)) {}

    int errorCode() const noexcept { return code_; }
    const std::string& localizedDescription() const noexcept { return localizedDescription_; }
    const char* what() const noexcept final { return localizedDescription_.c_str(); }

private:
    int code_;
    std::string localizedDescription_;
};

} // namespace quorvel::platform
