/*
 * Answers whether this process runs under tests and whether remote approval is switched on, and
 * settles what an upgrade from the older setting means for consent. The test check gathers facts
 * about the process first and judges them separately, so the verdict depends only on the facts
 * passed in. The upgrade step reads the stored flags first and turns to the keychain only when
 * they don't decide the matter.
 */
#include "KeysteadBridge/RemoteApproval/RemoteApprovalEnablement.hpp"

#include "KeysteadBridge/RemoteApproval/RemoteApprovalIdentityStore.hpp"
#include "KeysteadBridge/Settings/BridgeSettings.hpp"

#include "Platform/UserDefaults/UserDefaults.hpp"

#include <cstdlib>
#include <fstream>
#include <system_error>

#include <unistd.h>

namespace quorvel {

namespace {

bool endsWith(std::string_view text, std::string_view suffix) {
    // The length test comes first because the subtraction would wrap around for a text shorter
    // than the suffix.
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool flag(platform::UserDefaults& defaults, std::string_view key) {
    return defaults.value<bool>(key).value_or(false);
}

} // namespace

RemoteApprovalProcessFacts RemoteApprovalProcessFacts::current() {
    RemoteApprovalProcessFacts facts;
    // Presence is enough; a variable set to an empty value counts too.
    facts.hasTestHostVariable =
        std::getenv("XCTestBundlePath") != nullptr || std::getenv("XCTestConfigurationFilePath") != nullptr;
    std::ifstream comm("/proc/self/comm");
    std::getline(comm, facts.processName);
    std::error_code error;
    // With the error code given, a link that can't be read yields an empty path instead of an
    // exception, and an empty path matches no suffix.
    facts.mainExecutablePath = std::filesystem::read_symlink("/proc/self/exe", error).string();
    return facts;
}

bool isRunningUnderTests(const RemoteApprovalProcessFacts& facts) {
    if (facts.hasTestHostVariable) {
        return true;
    }
    // This platform's package tooling has no test helper process of its own.
    if (facts.processName == "xctest") {
        return true;
    }
    if (endsWith(facts.processName, "PackageTests")) {
        return true;
    }
    return endsWith(facts.mainExecutablePath, ".xctest");
}

bool isRunningUnderTests() {
    return isRunningUnderTests(RemoteApprovalProcessFacts::current());
}

bool isRemoteApprovalEnabled(platform::UserDefaults& defaults) {
    defaults.synchronize();
    return BridgeSettings::isRemoteApprovalEnabled(defaults);
}

// Both functions hold a reference to the store, so it must outlive the returned object.
RemoteApprovalPairingKeychain RemoteApprovalPairingKeychain::of(const RemoteApprovalIdentityStore& store) {
    return {.migrateLegacyItems = [&store] { store.migrateLegacyKeychainItems(); },
            .hasActivePairing = [&store] { return store.loadActivePairing().has_value(); }};
}

// Returns true when there is nothing more to do for now and false when the question stays open, in
// which case consent is left as it was.
bool reconcileRemoteApprovalLegacyUpgrade(bool migrationAllowed, platform::UserDefaults& defaults,
                                          const RemoteApprovalPairingKeychain& keychain,
                                          platform::DistributedNotificationCenter& notifications) {
    defaults.synchronize();
    const auto setConsent = [&](bool pending) {
        BridgeSettings::setRemoteApprovalLegacyConsent(pending, defaults, notifications);
    };
    if (flag(defaults, BridgeSettings::remoteApprovalLegacyMigrationDoneKey)) {
        // Consent still pending is withdrawn once the pairing it was meant for is gone.
        if (flag(defaults, BridgeSettings::remoteApprovalPendingLegacyConsentKey) && migrationAllowed) {
            bool paired = true;
            try {
                paired = keychain.hasActivePairing();
            } catch (...) {
                // The consent stays pending until a load succeeds.
                return true;
            }
            if (!paired) {
                setConsent(false);
            }
        }
        return true;
    }
    // The older setting was on, so no consent is left pending and the keychain isn't touched.
    if (flag(defaults, BridgeSettings::legacyRemoteApprovalKey)) {
        setConsent(false);
        return true;
    }
    bool paired = false;
    try {
        // Migration has to run before the load, so that a pairing held in legacy items can be
        // found.
        if (migrationAllowed) {
            keychain.migrateLegacyItems();
        }
        paired = keychain.hasActivePairing();
    } catch (...) {
        return false;
    }
    if (paired) {
        setConsent(true);
        return true;
    }
    // Without migration, finding no pairing proves little, since one may still sit in legacy
    // items; nothing is recorded.
    if (!migrationAllowed) {
        return false;
    }
    setConsent(false);
    return true;
}

} // namespace quorvel
