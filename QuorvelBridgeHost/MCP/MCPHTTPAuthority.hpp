#pragma once

#include "QuorvelBridgeHost/MCP/MCPHTTPAuthorityState.hpp"

#include "KeysteadBridge/Authority/AuthorityBlobStoring.hpp"
#include "KeysteadBridge/MCP/HTTPAuthority/MCPHTTPAuthorityCommand.hpp"
#include "KeysteadBridge/MCP/HTTPAuthority/MCPHTTPResolvedItem.hpp"
#include "KeysteadBridge/MCP/Upstream/MCPUpstreamModel.hpp"

#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Files/Date.hpp"
#include "Platform/Files/FileLock.hpp"
#include "Platform/Files/Uuid.hpp"
#include "Platform/SecretBytes/SecretBytes.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::platform {
class UserDefaults;
}

namespace quorvel {

// The bridge's keeper of the loopback MCP proxy's enrolments, grants and
// their history. One per bridge process; every command reads the whole
// record from storage and writes it whole.
//
// Commands that may change the record run one at a time. Each holds the
// authority's own lock and an exclusive lock on `lockFile` from its first
// read of the record to its last write, so that two bridges sharing the
// record cannot lose each other's changes (a revocation, above all). Only
// the wait for the user's approval lets go of both: other commands run
// meanwhile, and the authorisation reads everything again afterwards and
// refuses when a revocation came between (the revocation epoch).
//
// The commands that only read (authenticate, an authorisation under an
// existing grant, validate, an enrolment's status) take neither lock when
// the lock file's stamp says the record is the one this process last read
// or wrote: they answer from that, beside each other and beside a write of
// this process still on its way to disk, which has not happened for them
// yet. Any other stamp, or a record with lifecycle events still owed that
// this process is not delivering right now, sends them the locked way.
//
// Safe on any thread; the approval hook may block for minutes, and the
// other hooks may be called from several threads at once.
// Who an admission is asked for: the client the proxy named for the call
// (none from an older proxy and for the manager's own catalog capture), and
// whether that client has given up waiting since.
struct MCPHTTPAdmissionAsker {
    std::optional<MCPHTTPAuthorityCommand::Client> client;
    std::function<bool()> gone;
};

class MCPHTTPAuthority {
public:
    using DefinitionLookup =
        std::function<MCPServerDefinition(const std::string& workspacePath, const std::string& upstreamName)>;
    using ItemResolver =
        std::function<std::vector<MCPHTTPResolvedItem>(const std::vector<MCPUpstreamCredentialHeader>&)>;
    using SecretReader = std::function<std::string(const MCPHTTPResolvedItem&)>;
    // Blocks until the user decides; true only for an approval.
    using Approver =
        std::function<bool(const MCPServerDefinition&, const MCPHTTPPrincipal&, const std::string& tool,
                           const std::vector<MCPHTTPResolvedItem>&, const MCPHTTPAdmissionAsker&)>;
    using AdmissionRecorder = std::function<void(const MCPHTTPGrantSummary&)>;
    // Gets each pending event in order, again after a failed run: its `id`
    // tells a redelivery apart.
    using LifecycleRecorder = std::function<void(const MCPHTTPGrantAuditEvent&)>;

    struct Dependencies {
        // Failures are MCPManagementError (any other error counts as
        // `unavailable`).
        std::unique_ptr<AuthorityBlobStoring> storage;
        // None: only the process's lock is taken.
        std::optional<std::filesystem::path> lockFile;
        DefinitionLookup definition;
        ItemResolver items;
        SecretReader secret;
        Approver approve;
        AdmissionRecorder recordAdmission;
        LifecycleRecorder recordLifecycle;
        std::function<bool()> enabled;
        std::function<platform::Date()> clock;
        // The lifetime of a new tool-call grant, in seconds.
        std::function<double(bool carriesCredentials)> ttl;
        // None: the system's secure generator.
        platform::crypto::RandomSource* random = nullptr;
    };

    static constexpr std::size_t maximumLiveGrants = 128;
    static constexpr std::size_t maximumPendingEnrollments = 32;
    static constexpr std::size_t maximumTokenBytes = 256;
    static constexpr std::size_t tokenBytes = 32;
    static constexpr std::chrono::seconds enrollmentLifetime{300};
    static constexpr std::chrono::seconds catalogGrantLifetime{60};
    // The cancelled calls remembered, for a cancel that overtook its call.
    static constexpr std::size_t maximumCancelledCalls = 256;
    // How long a command waits for another bridge's hold of the record.
    static constexpr std::chrono::milliseconds lockTimeout{5000};
    static constexpr std::string_view lockFileName = "mcp-http-authority.lock";

    explicit MCPHTTPAuthority(Dependencies dependencies);
    MCPHTTPAuthority(const MCPHTTPAuthority&) = delete;
    MCPHTTPAuthority& operator=(const MCPHTTPAuthority&) = delete;
    ~MCPHTTPAuthority();

    // Runs one command. Throws MCPManagementError, or the error a hook
    // raised.
    MCPHTTPAuthorityReply apply(const MCPHTTPAuthorityCommand& command);
    // The answer to an authentication, or to a validation under a server
    // that names no credential, when the record this process holds is the
    // stored one: then it waits for no lock, no person and not the vault,
    // and is given as `apply` would give it (failures thrown the same way).
    // None otherwise, and nothing done: the command is `apply`'s.
    std::optional<MCPHTTPAuthorityReply> applyWithoutWaiting(const MCPHTTPAuthorityCommand& command);

    // MCP access switched on in `mcpDefaults` and CLI access not switched
    // off in the shared settings.
    static bool defaultEnabled(platform::UserDefaults& sharedDefaults, platform::UserDefaults& mcpDefaults);
    // The admission lifetime, shortened to the CLI session's for a grant that
    // carries credentials.
    static double defaultTTL(platform::UserDefaults& sharedDefaults, bool carriesCredentials);

private:
    class Hold;
    class Delivering;
    struct Pending {
        MCPHTTPAssociationBinding binding;
        std::string token;
        platform::Date expiry;
    };
    using State = MCPHTTPAuthorityState;
    using Command = MCPHTTPAuthorityCommand;
    using Reply = MCPHTTPAuthorityReply;

    // Shared with the decoding kept below: a command that only reads it
    // copies nothing, one that changes it copies it first.
    std::shared_ptr<const State> loadState(const Hold& hold);
    void save(const Hold& hold, State state);
    void commit(const Hold& hold, State state, std::string_view reason);
    void drainPendingAudit(const Hold& hold);
    // The record this process last read or wrote, when the lock file's
    // stamp says it is still the stored one; otherwise none.
    std::shared_ptr<const State> unchangedState();

    // `known`, when given, is the principal's definition just read.
    MCPServerDefinition checkPrincipal(const Hold& hold, const MCPHTTPPrincipal& principal,
                                       const std::string& revision,
                                       const MCPServerDefinition* known = nullptr);
    MCPServerDefinition definitionOf(const MCPServerIdentity& identity);
    std::optional<State::Grant> reusableGrant(const State& state, const MCPHTTPPrincipal& principal,
                                              const std::string& sessionID, const std::string& revision,
                                              const std::vector<MCPHTTPResolvedItem>& items);
    MCPHTTPLease lease(const State::Grant& grant, const std::vector<MCPHTTPResolvedItem>& items);
    State::Grant newGrant(const Hold& hold, State& state, const MCPHTTPPrincipal& principal,
                          const std::string& sessionID, const std::string& revision,
                          const std::vector<MCPHTTPResolvedItem>& items, double lifetime);
    // Asks the user with every lock let go; the hold is taken again before
    // it returns.
    bool askApproval(Hold& hold, const MCPServerDefinition& definition, const MCPHTTPPrincipal& principal,
                     const std::string& tool, const std::vector<MCPHTTPResolvedItem>& items,
                     const MCPHTTPAdmissionAsker& asker = {});
    // Whether the client of the call gave up; a call without an identifier
    // cannot be cancelled.
    bool isCancelled(const std::optional<platform::Uuid>& callID);
    void forgetCancellation(const std::optional<platform::Uuid>& callID);
    std::string makeToken();
    platform::Uuid randomID();

    Reply run(const Command::PrepareEnrollment& command, Hold& hold);
    Reply run(const Command::CommitEnrollment& command, Hold& hold);
    Reply run(const Command::EnrollmentStatus& command, Hold& hold);
    Reply run(const Command::DiscardEnrollment& command, Hold& hold);
    Reply run(const Command::Authenticate& command, Hold& hold);
    Reply run(const Command::Authorize& command, Hold& hold);
    Reply run(const Command::AuthorizeExisting& command, Hold& hold);
    Reply run(const Command::Validate& command, Hold& hold);
    // The validation, over `known` when its definition was just read.
    Reply check(const Command::Validate& command, Hold& hold, const MCPServerDefinition* known);
    Reply run(const Command::Revoke& command, Hold& hold);
    Reply run(const Command::RevokeAssociation& command, Hold& hold);
    Reply run(const Command::RevokeBinding& command, Hold& hold);
    Reply run(const Command::CatalogCapture& command, Hold& hold);
    Reply run(const Command::Snapshot& command, Hold& hold);
    Reply run(const Command::CancelAuthorization& command, Hold& hold);
    Reply authorize(const Command::ToolCall& call, bool existingOnly, Hold& hold);

    Dependencies dependencies_;
    // Taken before the lock file and before `cacheMutex_`; guards
    // `pending_`, `epoch_`, `lockFile_`, `heldLock_` and `stamp_`.
    std::mutex mutex_;
    std::map<platform::Uuid, Pending> pending_;
    platform::Uuid epoch_;
    // What the lock file says of the record: every writer changes it, under
    // the lock, before it writes the record (a number of the file's own,
    // chosen at random when the file has none yet, and a count).
    struct Stamp {
        std::uint64_t file = 0;
        std::uint64_t count = 0;
        friend bool operator==(const Stamp&, const Stamp&) = default;
    };
    static std::optional<Stamp> readStamp(int fd);
    void bumpStamp();
    // The stored record last decoded or written, what it decodes to, and
    // the lock file's stamp that goes with it.
    struct Decoded {
        platform::SecretBytes bytes;
        std::shared_ptr<const State> state;
        std::optional<Stamp> stamp;
    };
    // While a write of this process is on its way to disk: the stamp it
    // moved the lock file from and the one it moved it to. Until the write
    // is done the record is still the one of `from`.
    struct Writing {
        Stamp from;
        Stamp to;
    };
    // Guards `decoded_`, `writing_`, `draining_` and `stampReader_`; never
    // held across a hook or the storage.
    std::mutex cacheMutex_;
    std::optional<Decoded> decoded_;
    std::optional<Writing> writing_;
    // How many marks say this process delivers the record's owed lifecycle
    // events (nested: a commit's and its delivery's).
    int draining_ = 0;
    // The lock file opened for reading its stamp without its lock; -1 when
    // not open.
    int stampReader_ = -1;
    // The lock file, open from the first command on.
    std::optional<platform::KeptFileLock> lockFile_;
    // While the lock file is held: its descriptor and the stamp it carries
    // (none when it carries none).
    int heldLock_ = -1;
    std::optional<Stamp> stamp_;
    // The calls whose clients gave up, oldest first; its own lock, never
    // held across anything else, so that a cancel waits for nothing.
    std::mutex cancelledMutex_;
    std::vector<platform::Uuid> cancelled_;
};

} // namespace quorvel
