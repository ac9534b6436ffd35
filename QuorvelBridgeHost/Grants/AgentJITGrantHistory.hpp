#pragma once

#include "KeysteadBridge/Authority/AuthorityRecord.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/Files/Uuid.hpp"
#include "Platform/Keychain/Keychain.hpp"

#include <span>
#include <string_view>
#include <vector>

namespace quorvel {

// Agent grants that have ended, kept for the Access Center's history and
// the findings until they are pruned: each record its own small item of
// this device's keychain, read only when asked for and never held. The
// authority envelope, which every use of a grant rewrites, then carries
// only the grants that may still decide something, so neither its writes
// nor what the bridge holds of it grow with the history.
//
// An item's account is its place in the history followed by the record's
// id, so the records read back in the order they were kept. Failures are
// AuthorityStoreError.
class AgentJITGrantHistory {
public:
    static constexpr std::string_view service = "app.quorvel.bridge.agent-jit-grant-history";

    explicit AgentJITGrantHistory(platform::Keychain& keychain) : keychain_(keychain) {}

    // Keeps the records after those kept before, in the order given; a
    // record already kept under its id is replaced. All or none.
    void keep(std::span<const AuthorityRecord> records);
    // Every record kept, in the order kept.
    std::vector<AuthorityRecord> records();
    // Removes the records of these ids; ids not kept are passed over.
    void remove(std::span<const platform::Uuid> ids);
    // Removes every record that expired at `expiredBy` or before.
    void prune(platform::Date expiredBy);

private:
    struct Entry {
        std::string account;
        std::uint64_t place = 0;
        platform::Uuid id;
    };
    // Every item's account, in the order kept; accounts not of this
    // history's form are passed over.
    std::vector<Entry> entries();
    void removeAccounts(const std::vector<std::string>& accounts);

    platform::Keychain& keychain_;
};

} // namespace quorvel
