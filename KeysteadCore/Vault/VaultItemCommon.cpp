#include "KeysteadCore/Vault/VaultItemCommon.hpp"

#include "KeysteadCore/Records/FieldEquality.hpp"
#include "KeysteadCore/Vault/VaultEnvironmentTags.hpp"

#include "Platform/Files/Json.hpp"

#include <tuple>

namespace quorvel {

namespace json = platform::json;
using json::DateCoding;
using json::Json;

void VaultItemCommon::normalizeEnvironments() {
    environments = VaultEnvironmentTags::normalized(environments);
}

VaultItemCommon VaultItemCommon::fromJson(const Json& object, DateCoding dates) {
    VaultItemCommon common;
    common.folderPath = json::optionalString(object, "folderPath");
    common.createdAt = json::requireDate(object, "createdAt", dates);
    common.modifiedAt = json::requireDate(object, "modifiedAt", dates);
    common.isFavorite = json::optionalBool(object, "isFavorite").value_or(false);
    common.isCliEnabled = json::optionalBool(object, "isCliEnabled").value_or(true);
    common.isScraped = json::optionalBool(object, "isScraped").value_or(false);
    common.scrapeMachineName = json::optionalString(object, "scrapeMachineName");
    common.scrapeMachineId = json::optionalString(object, "scrapeMachineId");
    common.environments = decodeEnvironmentTags(object, "environments").value();
    return common;
}

void VaultItemCommon::writeJson(Json& object, DateCoding dates) const {
    json::putOptional(object, "folderPath", folderPath);
    object["createdAt"] = json::dateValue(createdAt, dates);
    object["modifiedAt"] = json::dateValue(modifiedAt, dates);
    object["isFavorite"] = isFavorite;
    object["isCliEnabled"] = isCliEnabled;
    object["isScraped"] = isScraped;
    json::putOptional(object, "scrapeMachineName", scrapeMachineName);
    json::putOptional(object, "scrapeMachineId", scrapeMachineId);
    object["environments"] = environments;
}

bool operator==(const VaultItemCommon& a, const VaultItemCommon& b) {
    const auto fields = [](const VaultItemCommon& c) {
        return std::tie(c.folderPath, c.createdAt, c.modifiedAt, c.isFavorite, c.isCliEnabled, c.isScraped,
                        c.scrapeMachineName, c.scrapeMachineId, c.environments);
    };
    return fieldEquality::sameFields(fields(a), fields(b));
}

std::pair<std::optional<platform::Date>, bool> readVaultItemExpiry(const Json& object, DateCoding dates) {
    const auto expiresAt = json::optionalDate(object, "expiresAt", dates);
    return {expiresAt, json::optionalBool(object, "autoDestroyOnExpiry").value_or(expiresAt.has_value())};
}

void writeVaultItemExpiry(Json& object, const std::optional<platform::Date>& expiresAt,
                          bool autoDestroyOnExpiry, DateCoding dates) {
    if (expiresAt) {
        object["expiresAt"] = json::dateValue(*expiresAt, dates);
    }
    object["autoDestroyOnExpiry"] = autoDestroyOnExpiry;
}

} // namespace quorvel
