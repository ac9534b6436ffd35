#include "KeysteadCore/Vault/VaultItemCommon.hpp"

#include "KeysteadCore/Records/FieldEquality.hpp"
#include "KeysteadCore/Vault/VaultEnvironmentTags.hpp"
#include "KeysteadCore/Vault/VaultRecordCoding.hpp"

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
    record_fields::read(object, common, vault_record_coding::commonFields, {dates});
    common.normalizeEnvironments();
    return common;
}

void VaultItemCommon::writeJson(Json& object, DateCoding dates) const {
    record_fields::put(object, *this, vault_record_coding::commonFields, {dates});
}

bool operator==(const VaultItemCommon& a, const VaultItemCommon& b) {
    const auto fields = [](const VaultItemCommon& c) {
        return std::tie(c.folderPath, c.createdAt, c.modifiedAt, c.isFavorite, c.isCliEnabled, c.isScraped,
                        c.scrapeMachineName, c.scrapeMachineId, c.environments);
    };
    return fieldEquality::sameFields(fields(a), fields(b));
}

void writeVaultItemExpiry(Json& object, const std::optional<platform::Date>& expiresAt,
                          bool autoDestroyOnExpiry, DateCoding dates) {
    if (expiresAt) {
        object["expiresAt"] = json::dateValue(*expiresAt, dates);
    }
    object["autoDestroyOnExpiry"] = autoDestroyOnExpiry;
}

} // namespace quorvel
