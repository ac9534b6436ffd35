/*
 * Turns a caught exception into the text or error payload a caller gets. The exception is rethrown
 * inside a chain of handlers to recover its concrete type; a recognised type supplies its own
 * words, while an unrecognised one is written to the log and replaced by the fallback text passed
 * in. The general payload adds a code and a prefix to that text, and the list-loading variant
 * first picks out metadata and keychain failures before falling back to the general path. The
 * functions share no state but the log.
 */
#include "QuorvelBridgeHost/Replies/BridgeFailureMapping.hpp"

#include "QuorvelBridgeHost/Replies/BridgeStepFailure.hpp"

#include "KeysteadBridge/Agent/AgentJITGrantStoring.hpp"
#include "KeysteadBridge/Audit/BridgeAuditLoggerError.hpp"
#include "KeysteadBridge/Authority/AuthorityRecord.hpp"
#include "KeysteadBridge/Automation/AutomationCredentialAuthority.hpp"
#include "KeysteadBridge/Automation/AutomationCredentialDigestKeyStore.hpp"
#include "KeysteadBridge/Backups/BackupError.hpp"
#include "KeysteadBridge/MCP/Common/MCPManagementError.hpp"
#include "KeysteadBridge/MCP/Upstream/MCPLocalMCPWorkspaceDeclaration.hpp"
#include "KeysteadBridge/MCP/Upstream/MCPUpstreamModel.hpp"
#include "KeysteadBridge/SSHJIT/SSHJITGrantRecords.hpp"
#include "KeysteadBridge/SSHJIT/SSHJITGrantValues.hpp"
#include "KeysteadBridge/Sessions/BridgeSession.hpp"
#include "KeysteadBridge/Terminal/TerminalPairingStore.hpp"
#include "KeysteadWire/Contract/BridgeRequestContract.hpp"
#include "KeysteadWire/Records/AutomationCredentialToken.hpp"

#include "KeysteadData/Keychain/KeychainError.hpp"
#include "KeysteadData/Legacy/LegacyICloudSyncReconciliation.hpp"
#include "KeysteadData/Legacy/LegacyMetadataMigration.hpp"
#include "KeysteadData/Metadata/MetadataLoadError.hpp"

#include "KeysteadCore/OTP/Base32.hpp"
#include "KeysteadCore/OTP/OTPAuthParser.hpp"

#include "Platform/Files/Json.hpp"
#include "Platform/Files/Paths.hpp"
#include "Platform/Keychain/KeychainStatus.hpp"
#include "Platform/Log/Log.hpp"
#include "Platform/Result/LocalizedError.hpp"

#include <optional>

namespace quorvel {

namespace {

// Built on first use and kept for the life of the process; initialisation of a local static is
// thread-safe, so requests on different threads may arrive here together.
const platform::Log& repliesLog() {
    static const platform::Log log("BridgeReplies");
    return log;
}

// The statuses with which the keychain refuses this process rather than
// failing.
bool isRefusal(platform::OSStatus status) noexcept {
    return status == platform::errSecMissingEntitlement || status == platform::errSecInteractionNotAllowed ||
           status == platform::errSecAuthFailed || status == platform::errSecUserCanceled;
}

// The text of one of the system's typed errors, each of which writes its
// case's description as its message; none for any other failure.
std::optional<std::string> typedErrorText(const std::exception_ptr& error) {
    // An exception_ptr can't be inspected directly, so it is rethrown and the first matching
    // handler decides. The pointer must not be null here, which localizedDescription checks
    // beforehand. A handler for a base class has to stay below those of its derived classes, or it
    // would take their errors first.
    try {
        std::rethrow_exception(error);
    } catch (const platform::LocalizedError& failure) {
        return failure.localizedDescription();
    } catch (const BridgeStepFailure& failure) {
        // The description was composed when the step failure was constructed, with its cause
        // already mapped and, if untyped, already logged. A loadItems step stopped by a
        // std::runtime_error therefore reads "Failed to load items: Unknown error" here, and
        // nothing more is logged.
        return failure.description();
    } catch (const BridgeBodyError& failure) {
        return std::string(failure.description());
    } catch (const platform::json::JsonError& failure) {
        // Our own decoders' words: the field and what is wrong with it.
        return failure.what();
    } catch (const Base32Error& failure) {
        return failure.description();
    } catch (const OTPAuthError& failure) {
        return failure.description();
    } catch (const AutomationCredentialTokenError& failure) {
        return std::string(failure.description());
    } catch (const AutomationCredentialAuthorityError& failure) {
        return std::string(failure.description());
    } catch (const AutomationCredentialDigestKeyStoreError& failure) {
        return std::string(failure.description());
    } catch (const LegacyICloudSyncReconciliationError& failure) {
        return failure.description();
    } catch (const LegacyMetadataMigrationError& failure) {
        return failure.description();
    } catch (const BridgeSession::SessionError& failure) {
        return std::string(failure.description());
    } catch (const BridgeAuditLoggerError& failure) {
        return failure.description();
    } catch (const AgentJITGrantStoreError& failure) {
        return failure.description();
    } catch (const AuthorityStoreError& failure) {
        return std::string(failure.description());
    } catch (const SSHJITGrantAuthorityError& failure) {
        return std::string(failure.description());
    } catch (const SSHJITValidationError& failure) {
        return std::string(failure.description());
    } catch (const TerminalPairingStoreError& failure) {
        return failure.description();
    } catch (const BackupError& failure) {
        return failure.description();
    } catch (const MCPManagementError& failure) {
        return std::string(failure.description());
    } catch (const MCPUpstreamValidationError& failure) {
        return failure.what();
    } catch (const MCPLocalMCPWorkspaceDeclarationError& failure) {
        return failure.describe();
    } catch (const platform::paths::MissingHomeError& failure) {
        return failure.what();
    } catch (...) {
        // A new error type with no handler above ends up here, so its callers see the fallback
        // text until it is added to the chain.
        return std::nullopt;
    }
}

// Rethrows a second time, since the chain above has dropped the exception. The message goes to the
// log alone; a thrown value not derived from std::exception has no message to record.
void logUntyped(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        repliesLog().error(std::string("A request failed with an error that has no text for its caller: ") +
                           failure.what());
    } catch (...) {
        repliesLog().error("A request failed with something that is not an error");
    }
}

} // namespace

std::string BridgeFailureMapping::localizedDescription(const std::exception_ptr& error,
                                                       std::string_view unknown) {
    // A null pointer means there is no exception to describe. Returning early matters because
    // rethrowing a null exception_ptr is undefined behaviour; nothing is logged in this case.
    if (!error) {
        return std::string(unknown);
    }
    if (auto text = typedErrorText(error)) {
        return std::move(*text);
    }
    logUntyped(error);
    return std::string(unknown);
}

BridgeErrorPayload BridgeFailureMapping::payload(const std::exception_ptr& error, BridgeErrorCode code,
                                                 std::string_view prefix, std::string_view unknown) {
    // The prefix is joined as it stands, so it must bring its own colon and space. The last field,
    // the error's data, is left empty.
    return {code, std::string(prefix) + localizedDescription(error, unknown), std::nullopt};
}

BridgeErrorPayload BridgeFailureMapping::listLoadFailure(const std::exception_ptr& error) {
    constexpr auto code = BridgeErrorCode::appUnavailable;
    try {
        // With a null pointer nothing is thrown, no handler runs, and control reaches the final
        // return, giving "Failed to list items: unknown error".
        if (error) {
            std::rethrow_exception(error);
        }
    } catch (const MetadataLoadError& failure) {
        // Both metadata branches return without the "Failed to list items: " prefix, since their
        // text is a whole message by itself.
        if (failure.kind() == MetadataLoadError::Kind::decodeFailed) {
            return {code, "Quorvel could not decode keychain metadata: " + failure.detail(), std::nullopt};
        }
        return {code, failure.localizedDescription(), std::nullopt};
    } catch (const KeychainError& failure) {
        // Both conditions must hold: the status is consulted just for the unknown kind. A keychain
        // error that fails either test leaves the handler without returning and gets the general
        // treatment below, prefix included.
        if (failure.kind() == KeychainError::Kind::unknown && isRefusal(failure.status())) {
            return {code, std::string(keychainRefusedMessage), std::nullopt};
        }
    } catch (...) {
    }
    // Reached by a null error, a keychain error that is no refusal, and whatever the empty
    // catch-all swallowed. The original pointer is still held, so it can be mapped again here, and
    // logged if it turns out to be untyped.
    return payload(error, code, "Failed to list items: ", "unknown error");
}

} // namespace quorvel
