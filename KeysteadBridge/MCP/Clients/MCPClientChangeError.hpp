#pragma once

#include <exception>
#include <string_view>

namespace quorvel {

// The failure of a change to an AI client's file: one of a fixed set of
// cases, each with the text a person is shown. `errorText(Case)` is found
// next to the case's enumeration.
template <typename CaseType>
class MCPClientChangeError : public std::exception {
public:
    using Case = CaseType;
    explicit MCPClientChangeError(Case kind) noexcept : kind_(kind) {}
    Case kind() const noexcept { return kind_; }
    std::string_view description() const noexcept { return errorText(kind_); }
    // Every text is a literal, so its view ends in a terminating zero.
    const char* what() const noexcept override { return description().data(); }

private:
    Case kind_;
};

} // namespace quorvel
