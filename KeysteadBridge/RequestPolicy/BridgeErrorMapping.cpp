#include "KeysteadBridge/RequestPolicy/BridgeErrorMapping.hpp"

#include "KeysteadBridge/Sessions/BridgeSession.hpp"
#include "KeysteadWire/Contract/BridgeRequestContract.hpp"
#include "KeysteadWire/Records/AutomationCredentialToken.hpp"

#include "KeysteadData/ImportExport/ImportExportError.hpp"
#include "KeysteadData/Keychain/KeychainError.hpp"
#include "KeysteadData/Legacy/LegacyICloudSyncReconciliation.hpp"
#include "KeysteadData/Legacy/LegacyMetadataMigration.hpp"
#include "KeysteadData/Metadata/MetadataLoadError.hpp"
#include "KeysteadData/Vault/VaultImportExportServing.hpp"
#include "KeysteadData/Vault/VaultWorkspaceConversionError.hpp"

#include "KeysteadCore/OTP/Base32.hpp"
#include "KeysteadCore/OTP/OTPAuthParser.hpp"

#include "Platform/Files/Json.hpp"
#include "Platform/Files/Paths.hpp"

#include <string>

namespace quorvel {

namespace {

using Code = BridgeErrorCode;

BridgeErrorPayload payload(Code code, std::string_view message) {
    return {code, std::string(message), std::nullopt};
}

Code codeOf(const ImportExportError& error) {
    using Kind = ImportExportError::Kind;
    switch (error.kind()) {
    case Kind::fileReadError:
    case Kind::fileWriteError:
        return Code::appUnavailable;
    case Kind::invalidUUID:
    case Kind::invalidSecret:
    case Kind::invalidJSON:
        return Code::invalidRequest;
    }
    return Code::appUnavailable;
}

Code codeOf(const VaultImportExportError& error) {
    using Kind = VaultImportExportError::Kind;
    switch (error.kind()) {
    case Kind::fileReadError:
    case Kind::fileWriteError:
    case Kind::itemSaveFailed:
        return Code::appUnavailable;
    case Kind::unsupportedVersion:
    case Kind::typeMismatch:
    case Kind::invalidJSON:
    case Kind::invalidFolderPath:
    case Kind::unsupportedFormat:
        return Code::invalidRequest;
    }
    return Code::appUnavailable;
}

Code codeOf(const VaultWorkspaceConversionError& error) {
    using Kind = VaultWorkspaceConversionError::Kind;
    switch (error.kind()) {
    case Kind::missingSource:
        return Code::notFound;
    case Kind::restoreFailed:
        return Code::appUnavailable;
    case Kind::destinationExists:
    case Kind::invalidSource:
    case Kind::invalidName:
    case Kind::invalidDestination:
        return Code::invalidRequest;
    }
    return Code::appUnavailable;
}

Code codeOf(const KeychainError& error) {
    // A missing item is the item the request asked for; every other keychain
    // failure is the store's.
    return error.kind() == KeychainError::Kind::itemNotFound ? Code::notFound : Code::appUnavailable;
}

Code codeOf(const AutomationCredentialTokenError& error) {
    // A token that does not parse authorises nothing; one that cannot be
    // built is our own failure.
    return error.kind() == AutomationCredentialTokenError::Case::invalidFormat ? Code::notAuthorized
                                                                               : Code::appUnavailable;
}

} // namespace

BridgeErrorPayload bridgeErrorPayload(const std::exception_ptr& failure) {
    if (!failure) {
        return payload(Code::appUnavailable, bridgeInternalFailureMessage);
    }
    try {
        std::rethrow_exception(failure);
    } catch (const BridgeBodyError& error) {
        return payload(Code::invalidRequest, error.description());
    } catch (const platform::json::JsonError& error) {
        return payload(Code::invalidRequest, "Invalid request: " + std::string(error.what()));
    } catch (const Base32Error& error) {
        return payload(Code::invalidRequest, error.description());
    } catch (const OTPAuthError& error) {
        return payload(Code::invalidRequest, error.description());
    } catch (const AutomationCredentialTokenError& error) {
        return payload(codeOf(error), error.description());
    } catch (const ImportExportError& error) {
        return payload(codeOf(error), error.description());
    } catch (const VaultImportExportError& error) {
        return payload(codeOf(error), error.description());
    } catch (const VaultWorkspaceConversionError& error) {
        return payload(codeOf(error), error.description());
    } catch (const KeychainError& error) {
        return payload(codeOf(error), error.description());
    } catch (const MetadataLoadError& error) {
        return payload(Code::appUnavailable, error.description());
    } catch (const LegacyICloudSyncReconciliationError& error) {
        return payload(Code::appUnavailable, error.description());
    } catch (const LegacyMetadataMigrationError& error) {
        return payload(Code::appUnavailable, error.description());
    } catch (const BridgeSession::SessionError&) {
        return payload(Code::appUnavailable, "Session creation failed");
    } catch (const platform::paths::MissingHomeError& error) {
        return payload(Code::appUnavailable, error.what());
    } catch (...) {
        // Crypto library failures, file system errors and our own faults
        // alike: their text is no help to the caller and may name internals.
        return payload(Code::appUnavailable, bridgeInternalFailureMessage);
    }
}

} // namespace quorvel
