#pragma once

#include "Platform/Files/Date.hpp"
#include "Platform/Files/JsonFwd.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvel {

// The descriptive fields every vault item kind carries, the same in the full
// items and in their metadata records. Each record embeds one and reads and
// writes its keys in the record's own JSON object, so the document stays
// flat.
//
// Reading: the dates are required, absent flags take the defaults below, and
// `environments` may be in any form and is read in normal form. Equality
// compares texts by canonical equivalence.
struct VaultItemCommon {
    std::optional<std::string> folderPath{};
    platform::Date createdAt{};
    platform::Date modifiedAt{};
    bool isFavorite = false;
    bool isCliEnabled = true;
    bool isScraped = false;
    std::optional<std::string> scrapeMachineName{};
    std::optional<std::string> scrapeMachineId{};
    std::vector<std::string> environments{};

    // What the records' constructors apply: `environments` into normal form.
    void normalizeEnvironments();

    static VaultItemCommon fromJson(const platform::json::Json& object, platform::json::DateCoding dates);
    void writeJson(platform::json::Json& object, platform::json::DateCoding dates) const;

    friend bool operator==(const VaultItemCommon& a, const VaultItemCommon& b);
};

// The expiry pair of the kinds that have one (passwords and API keys), in
// the same flat object.
void writeVaultItemExpiry(platform::json::Json& object, const std::optional<platform::Date>& expiresAt,
                          bool autoDestroyOnExpiry, platform::json::DateCoding dates);

} // namespace quorvel
