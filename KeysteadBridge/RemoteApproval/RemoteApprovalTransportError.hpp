#pragma once

#include <exception>
#include <optional>

namespace quorvel {

// How a read or write of the records shared with the paired phone failed;
// screens tell the person about it without reaching the store.
class RemoteApprovalTransportError : public std::exception {
public:
    enum class Case { retryable, malformedRecord, conflict, notFound, unavailable };

    static RemoteApprovalTransportError retryable(std::optional<double> retryAfter) noexcept {
        return RemoteApprovalTransportError(Case::retryable, retryAfter);
    }
    static RemoteApprovalTransportError malformedRecord() noexcept { return {Case::malformedRecord}; }
    static RemoteApprovalTransportError conflict() noexcept { return {Case::conflict}; }
    static RemoteApprovalTransportError notFound() noexcept { return {Case::notFound}; }
    static RemoteApprovalTransportError unavailable() noexcept { return {Case::unavailable}; }

    Case kind() const noexcept { return kind_; }
    // Seconds, for `retryable` only.
    std::optional<double> retryAfter() const noexcept { return retryAfter_; }
    const char* what() const noexcept override { return "remote approval transport failed"; }

    friend bool operator==(const RemoteApprovalTransportError& a,
                           const RemoteApprovalTransportError& b) noexcept {
        return a.kind_ == b.kind_ && (a.kind_ != Case::retryable || a.retryAfter_ == b.retryAfter_);
    }

private:
    RemoteApprovalTransportError(Case kind, std::optional<double> retryAfter = std::nullopt) noexcept
        : kind_(kind), retryAfter_(retryAfter) {}
    Case kind_;
    std::optional<double> retryAfter_;
};

} // namespace quorvel
