#include "Quorvel/App/AppStartup.hpp"

#include "Quorvel/Entry/ProgramEntry.hpp"

namespace quorvel::AppStartup {

namespace {

bool hasValue(const platform::ProcessEnvironment& environment, std::string_view key, std::string_view value) {
    const auto found = environment.find(key);
    return found != environment.end() && found->second == value;
}

} // namespace

bool isUnderTests(const platform::ProcessEnvironment& environment) {
    return hasValue(environment, ProgramEntry::testHostVariable, "1");
}

bool runtimeServicesAllowed(const platform::ProcessEnvironment& environment) {
    return !isUnderTests(environment) && !hasValue(environment, skipRuntimeServicesVariable, "1");
}

void registerDeveloperControlCenterDefault(platform::UserDefaults& defaults) {
    (void)defaults.modify(developerControlCenterKey, [](std::optional<platform::DefaultsValue> current) {
        return current ? current : std::optional<platform::DefaultsValue>(true);
    });
}

void logLegacyMetadataMigration(const std::vector<LegacyMetadataMigrationReport>& reports,
                                CoreLogger& logger) {
    for (const auto& report : reports) {
        const std::string head = "Legacy metadata migration '" + report.keychainKey + "' from " +
                                 report.fileURL.filename().string();
        if (report.errorDescription) {
            logger.error(head + " failed: " + *report.errorDescription);
            continue;
        }
        if (report.outcome == LegacyMetadataMigrationOutcome::migrated) {
            logger.info(head + ": migrated");
        } else if (report.outcome == LegacyMetadataMigrationOutcome::alreadyMigrated) {
            logger.info(head + ": alreadyMigrated");
        } else if (report.outcome == LegacyMetadataMigrationOutcome::nothingToDo) {
            logger.info(head + ": nothingToDo");
        }
    }
}

} // namespace quorvel::AppStartup
