#pragma once

#include "KeysteadBridge/RemoteApproval/RemoteApprovalModel.hpp"
#include "KeysteadBridge/RemoteApproval/RemoteApprovalTransportError.hpp"

#include "Platform/CloudKit/RecordStore.hpp"
#include "Platform/Files/Uuid.hpp"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The records the paired phone and this computer exchange, as a wire
// format: three record types in one zone, each with a fixed set of keys of
// fixed value types. Every record is validated on the way out and on the
// way in; one that fails is `malformedRecord`, and nothing past this layer
// ever sees it.
namespace quorvel {

struct RemoteApprovalPairingRecord {
    enum class State { pending, phoneReady, macConfirmed, phoneCommitted };

    platform::Uuid id;
    State state = State::pending;
    std::int64_t expiresAtMilliseconds = 0;
    std::optional<RemoteApprovalSealedPayload> payload;
    std::optional<std::vector<std::uint8_t>> bootstrap;
    // The server's change tag of the record read; empty when it has none.
    std::string changeTag;

    friend bool operator==(const RemoteApprovalPairingRecord&, const RemoteApprovalPairingRecord&) = default;
};

struct RemoteApprovalTransportEnvelope {
    enum class State { pending, responded, closed };

    platform::Uuid approvalID;
    std::vector<std::uint8_t> routingTag;
    std::int64_t expiresAtMilliseconds = 0;
    State state = State::pending;
    RemoteApprovalSealedPayload payload;

    friend bool operator==(const RemoteApprovalTransportEnvelope&,
                           const RemoteApprovalTransportEnvelope&) = default;
};

struct RemoteApprovalTransportRecord {
    RemoteApprovalTransportEnvelope envelope;
    std::string changeTag;

    friend bool operator==(const RemoteApprovalTransportRecord&,
                           const RemoteApprovalTransportRecord&) = default;
};

struct RemoteApprovalRevocationEnvelope {
    platform::Uuid noticeID;
    std::vector<std::uint8_t> routingTag;
    std::int64_t expiresAtMilliseconds = 0;
    RemoteApprovalSealedPayload payload;

    friend bool operator==(const RemoteApprovalRevocationEnvelope&,
                           const RemoteApprovalRevocationEnvelope&) = default;
};

struct RemoteApprovalRevocationRecord {
    RemoteApprovalRevocationEnvelope envelope;
    std::string changeTag;

    friend bool operator==(const RemoteApprovalRevocationRecord&,
                           const RemoteApprovalRevocationRecord&) = default;
};

std::string_view rawValue(RemoteApprovalPairingRecord::State state) noexcept;
std::string_view rawValue(RemoteApprovalTransportEnvelope::State state) noexcept;

struct RemoteApprovalCloudRecords {
    static constexpr std::string_view containerIdentifier = "iCloud.app.quorvel";
    static constexpr std::string_view zoneName = "RemoteJITApprovalsV1";
    static constexpr std::string_view pairingRecordType = "RemoteJITPairingV1";
    static constexpr std::string_view approvalRecordType = "RemoteJITApprovalV1";
    static constexpr std::string_view revocationRecordType = "RemoteJITRevocationV1";

    static platform::cloudkit::ZoneID zoneID();
    // Named by the UUID's lower-case text, in the zone.
    static platform::cloudkit::RecordID recordID(const platform::Uuid& id);

    // All throw RemoteApprovalTransportError::malformedRecord and nothing else.
    static platform::cloudkit::Record makePairingRecord(const RemoteApprovalPairingRecord& record);
    static platform::cloudkit::Record makeApprovalRecord(const RemoteApprovalTransportEnvelope& envelope,
                                                         std::uint8_t notify);
    static platform::cloudkit::Record makeRevocationRecord(const RemoteApprovalRevocationEnvelope& envelope);
    static RemoteApprovalPairingRecord pairingRecord(const platform::cloudkit::Record& record);
    static RemoteApprovalTransportRecord transportRecord(const platform::cloudkit::Record& record);
    static RemoteApprovalRevocationRecord revocationRecord(const platform::cloudkit::Record& record);
    // The fresh record's keys in place of the server record's, which keeps
    // its change tag so that its save goes only over an unchanged record.
    static void replaceContents(platform::cloudkit::Record& server, const platform::cloudkit::Record& fresh);

    // An integer of any width and signedness that fits a signed 64-bit
    // value; none for anything else (booleans and doubles included).
    static std::optional<std::int64_t> readExactInteger(const platform::cloudkit::Value* value) noexcept;
    // A date's milliseconds, rounded half away from zero; none for any
    // other value or one out of range.
    static std::optional<std::int64_t> readMilliseconds(const platform::cloudkit::Value* value) noexcept;
    static bool isValidSealedPayload(const RemoteApprovalSealedPayload& payload) noexcept;
};

} // namespace quorvel
