#pragma once

#include "KeysteadBridge/Authority/AuthorityStoring.hpp"
#include "KeysteadWire/Records/TerminalPairing.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/Files/Uuid.hpp"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

class TerminalPairingStoreError : public std::exception {
public:
    enum class Case { notFound, corruptedStore };

    static TerminalPairingStoreError notFound(const platform::Uuid& id);
    static TerminalPairingStoreError corruptedStore() {
        return TerminalPairingStoreError(Case::corruptedStore, {});
    }

    Case kind() const noexcept { return kind_; }
    // The id of notFound.
    const std::optional<platform::Uuid>& pairingID() const noexcept { return id_; }
    const std::string& description() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

    friend bool operator==(const TerminalPairingStoreError& a, const TerminalPairingStoreError& b) noexcept {
        return a.kind_ == b.kind_ && a.id_ == b.id_;
    }

private:
    TerminalPairingStoreError(Case kind, std::optional<platform::Uuid> id);

    Case kind_;
    std::optional<platform::Uuid> id_;
    std::string description_;
};

struct TerminalPairingPruneResult {
    std::vector<TerminalPairing> valid;
    std::vector<TerminalPairing> pruned;

    friend bool operator==(const TerminalPairingPruneResult&, const TerminalPairingPruneResult&) = default;
};

class TerminalPairingStoring {
public:
    virtual ~TerminalPairingStoring() = default;

    virtual std::vector<TerminalPairing> allPairings() = 0;
    // Deletes the pairings that have expired at `now` or whose anchor shell
    // no longer runs.
    virtual TerminalPairingPruneResult prune(platform::Date now) = 0;
    virtual void save(const TerminalPairing& pairing) = 0;
    virtual void saveAll(const std::vector<TerminalPairing>& pairings) = 0;
    virtual TerminalPairing remove(const platform::Uuid& id) = 0;
    virtual std::vector<TerminalPairing> removeAll() = 0;
};

// Pairings kept as authority records of their own type, read anew at every
// call so that the app and the bridge see each other's changes. A pairing
// record holds the pairing's JSON as its payload and the SHA-256 of that
// payload as its digest; a record that does not agree with itself, or that
// was revoked in place, makes the store corrupted rather than being
// skipped.
//
// Every operation runs under one lock shared by all stores of the process,
// then under the authority store's own locks.
class TerminalPairingStore final : public TerminalPairingStoring {
public:
    using StartTimeProbe = std::function<std::optional<std::uint64_t>(std::int32_t)>;

    // Retires the pairing file of earlier versions, whose pairings are not
    // carried over; a failure to do so is ignored.
    TerminalPairingStore(AuthorityStoring& authorityStore, std::filesystem::path legacyFileURL,
                         StartTimeProbe processStartTime);

    static std::filesystem::path defaultLegacyFileURL();

    static AuthorityRecord record(const TerminalPairing& pairing);
    // Throws corruptedStore.
    static TerminalPairing pairing(const AuthorityRecord& record);

    // A failure of the authority store while listing is corruptedStore.
    std::vector<TerminalPairing> allPairings() override;
    TerminalPairingPruneResult prune(platform::Date now) override;
    void save(const TerminalPairing& pairing) override;
    void saveAll(const std::vector<TerminalPairing>& pairings) override;
    // notFound when no pairing has the id.
    TerminalPairing remove(const platform::Uuid& id) override;
    std::vector<TerminalPairing> removeAll() override;

private:
    std::vector<TerminalPairing> listPairings();

    AuthorityStoring& authorityStore_;
    std::filesystem::path legacyFileURL_;
    StartTimeProbe processStartTime_;
};

} // namespace quorvel
