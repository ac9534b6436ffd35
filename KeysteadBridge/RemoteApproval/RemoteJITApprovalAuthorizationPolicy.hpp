#pragma once

#include "KeysteadBridge/RemoteApproval/RemoteJITApproval.hpp"
#include "KeysteadWire/Envelope/BridgeRequestType.hpp"

#include <span>
#include <string>
#include <string_view>

// Turns the outcome of every approval prompt into the decision a request
// handler acts on, with the text that names who decided ("biometric",
// "mac-panel", "ios-remote:" and 12 hexadecimal digits), which the audit
// log records. An approval from the paired phone counts only for an agent
// preflight request, and only when every request published to the phone for
// it belongs to the same pairing and signing key.
namespace quorvel::RemoteJITApprovalAuthorizationPolicy {

struct Result {
    enum class Kind { allowed, denied };

    Kind kind = Kind::denied;
    // Only for allowed.
    std::optional<RemoteJITApprovalSource> source;
    // The approver's label when allowed; the reason when denied.
    std::string text;

    static Result allowed(RemoteJITApprovalSource source, std::string attribution) {
        return {Kind::allowed, std::move(source), std::move(attribution)};
    }
    static Result denied(std::string reason) { return {Kind::denied, std::nullopt, std::move(reason)}; }

    bool isAllowed() const noexcept { return kind == Kind::allowed; }

    friend bool operator==(const Result&, const Result&) = default;
};

// `published`: the requests sent to the paired phone for this approval,
// empty when none were.
Result evaluate(const RemoteJITApprovalOutcome& outcome, BridgeRequestType requestType,
                std::span<const RemoteJITApprovalRequest> published = {});

// "ios-remote:" and the first 6 bytes, in lower-case hexadecimal, of the
// SHA-256 of the pairing generation's 16 bytes followed by the fingerprint.
std::string pairedIPhoneLabel(const RemoteJITApprovalPairedIPhoneSource& source);

std::string label(const RemoteJITApprovalSource& source);

inline constexpr std::string_view accessDenied = "Access denied";
inline constexpr std::string_view passwordRefusedNote =
    ": your login password was not accepted. Run the command again to type it anew.";

// What a refused caller is told: the request's refusal ("Access denied"
// unless it has its own), and when the login password typed to approve was
// refused, that too, so that the person can tell a mistyped password from
// an approval they closed.
std::string refusalMessage(const Result& decision, std::string_view refusal = accessDenied);

// The reason recorded when no approval could be asked on this computer
// (no display): the denial of a panel that nobody answered.
std::string nobodyApproved();

} // namespace quorvel::RemoteJITApprovalAuthorizationPolicy
