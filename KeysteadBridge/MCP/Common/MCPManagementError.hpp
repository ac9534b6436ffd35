#pragma once

#include "Platform/Files/JsonFwd.hpp"

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// The one failure vocabulary of MCP management and of the HTTP authority.
// It crosses processes as its code string (JSON) or as its number (platform
// error objects), so the order of the cases is part of the contract.
namespace quorvel {

class MCPManagementError : public std::exception {
public:
    enum class Case {
        unavailable,
        invalidRequest,
        denied,
        stale,
        notFound,
        unsupported,
        auditUnavailable,
        busy,
        mcpAccessDisabled,
        duplicateServerNames,
        catalogExecutableMissing,
        catalogEnvironmentRequired,
        catalogEmpty,
        catalogIncomplete,
        catalogStartupFailed,
        catalogHelperUnavailable,
        catalogTimedOut,
        catalogAccessDisabled,
    };
    static constexpr std::size_t caseCount = 18;

    explicit MCPManagementError(Case kind) noexcept : kind_(kind) {}
    // A case told in the words of the step that failed: `text`, which the
    // error keeps, in the place of the case's own.
    MCPManagementError(Case kind, std::string_view text)
        : kind_(kind), text_(std::make_shared<const std::string>(text)) {}
    Case kind() const noexcept { return kind_; }
    // The code string: the case's name.
    std::string_view rawValue() const noexcept;
    // The case's position, the code of a platform error object.
    int number() const noexcept { return static_cast<int>(kind_); }
    std::string_view description() const noexcept;
    const char* what() const noexcept override { return description().data(); }

    // Exact, case-sensitive; no trimming.
    static std::optional<MCPManagementError> fromRawValue(std::string_view text) noexcept;
    static std::optional<MCPManagementError> fromNumber(int number) noexcept;

    friend bool operator==(const MCPManagementError& a, const MCPManagementError& b) noexcept {
        return a.kind_ == b.kind_;
    }

private:
    Case kind_;
    // Shared, so that copying the error never throws.
    std::shared_ptr<const std::string> text_;
};

// A bare JSON string holding the code string. Decoding fails with a
// JsonError for anything else, an unknown code string included.
platform::json::Json encodeMCPManagementError(const MCPManagementError& error);
MCPManagementError decodeMCPManagementError(const platform::json::Json& value, std::string_view path);

// The error to report for any failure: a management error as it is, any
// other error as `unavailable`.
MCPManagementError mcpManagementErrorOf(const std::exception& failure) noexcept;

// The unavailable case's text with its cause after it, for a cause the
// person can act on ("Quorvel management is unavailable: …").
std::string mcpManagementUnavailableBecause(std::string_view cause);

} // namespace quorvel

template <>
struct std::hash<quorvel::MCPManagementError> {
    std::size_t operator()(const quorvel::MCPManagementError& error) const noexcept {
        return std::hash<std::string_view>{}(error.rawValue());
    }
};
