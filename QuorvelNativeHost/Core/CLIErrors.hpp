#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

// How running the command-line tool for the host fails. Each failure's
// description() is the detail of the "cliFailure" reply it becomes.
namespace quorvel {

// The tool's own failures, and a tool that could not be found.
class CLIClientError : public std::exception {
public:
    enum class Kind { nonZeroExit, emptyOutput };

    static constexpr std::string_view notFoundText = "A signed Quorvel CLI could not be found.";

    static CLIClientError nonZeroExit(std::int32_t status, std::string standardError);
    static CLIClientError emptyOutput();
    // No trusted copy of the tool: nonZeroExit, status -1.
    static CLIClientError notFound();

    Kind kind() const noexcept { return kind_; }
    std::int32_t status() const noexcept { return status_; }
    const std::string& standardError() const noexcept { return standardError_; }

    // nonZeroExit(status: 2, stderr: "…"), the text escaped as a string
    // literal; or emptyOutput.
    const std::string& description() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

    friend bool operator==(const CLIClientError& a, const CLIClientError& b) {
        return a.kind_ == b.kind_ && a.status_ == b.status_ && a.standardError_ == b.standardError_;
    }

private:
    CLIClientError(Kind kind, std::int32_t status, std::string standardError);

    Kind kind_;
    std::int32_t status_;
    std::string standardError_;
    std::string description_;
};

// Anything else: the tool could not be started, wrote more than the host
// reads, or wrote what is not the JSON expected.
class CLIToolFailure : public std::exception {
public:
    explicit CLIToolFailure(std::string description) : description_(std::move(description)) {}
    const std::string& description() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    std::string description_;
};

// `text` between double quotes as a string literal writes it: backslash,
// double and single quotes escaped, NUL, line feed, carriage return and tab
// as \0 \n \r \t, other ASCII controls (DEL too) as \u{hh}, the rest as it
// is.
std::string quotedLiteral(std::string_view text);

} // namespace quorvel
