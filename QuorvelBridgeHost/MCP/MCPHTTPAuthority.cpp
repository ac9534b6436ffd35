/*
 * Decides which enrolled clients may call a local HTTP upstream, and keeps associations, grants
 * and undelivered lifecycle events in one stored record. A command enters through `apply` or
 * `applyWithoutWaiting` and runs under a Hold: either the mutex plus the lock file, or a cached
 * record whose stamp still matches. Changes are made on a copy of the state and pass through
 * `commit`, `save` and `drainPendingAudit`. The cancelled calls and the cached record have mutexes
 * of their own, so they can be reached while a locked command runs. An approval is asked with the
 * hold released, so earlier checks are repeated after it.
 */
#include "QuorvelBridgeHost/MCP/MCPHTTPAuthority.hpp"

#include "KeysteadBridge/MCP/Common/MCPManagementError.hpp"
#include "KeysteadBridge/MCP/Management/MCPAccessSettings.hpp"
#include "KeysteadBridge/MCP/Upstream/MCPToolPolicy.hpp"
#include "KeysteadBridge/MCP/Upstream/MCPWorkspaceStore.hpp"
#include "KeysteadBridge/Settings/BridgeSettings.hpp"

#include "Platform/Files/Base64.hpp"
#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/FileLock.hpp"
#include "Platform/Files/Json.hpp"
#include "Platform/Log/Log.hpp"
#include "Platform/SecretBytes/SecretBytes.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <variant>

namespace quorvel {

namespace json = platform::json;
using AuthorityCase = MCPManagementError::Case;

namespace {

const platform::Log& authorityLog() {
    static const platform::Log log("MCPHTTPAuthority");
    return log;
}

[[noreturn]] void fail(AuthorityCase kind) {
    throw MCPManagementError(kind);
}

// Converts fractional seconds to the date's own tick; what is finer than a tick is cut off.
platform::Date after(platform::Date start, double seconds) {
    return start +
           std::chrono::duration_cast<platform::Date::duration>(std::chrono::duration<double>(seconds));
}

// Header values go onto the upstream request as they are: a line break or
// any other control character (tab aside, which a field value may hold)
// could end the header or smuggle another one in.
bool isHeaderSafe(std::string_view value) {
    // The cast matters where char is signed: the byte 0xC3 would be -61 there, fall below 0x20 and
    // make every value with UTF-8 text look like it holds a control character.
    return std::none_of(value.begin(), value.end(), [](char character) {
        const auto code = static_cast<unsigned char>(character);
        return (code < 0x20 && code != '\t') || code == 0x7f;
    });
}

// A catalog principal falls into the default and cannot be enrolled; `CatalogCapture` makes such
// principals itself and stores no association for them.
bool canEnrollForHTTP(MCPClientConfigSource client) {
    switch (client) {
    case MCPClientConfigSource::codex:
    case MCPClientConfigSource::claude:
    case MCPClientConfigSource::cursor:
    case MCPClientConfigSource::antigravity:
        return true;
    default:
        return false;
    }
}

// SHA-256 gives 32 bytes, so the array is filled exactly. An association stores this digest and
// not the token.
std::array<std::uint8_t, 32> tokenDigest(std::string_view token) {
    const platform::crypto::Bytes digest = platform::crypto::sha256(platform::crypto::bytesOf(token));
    std::array<std::uint8_t, 32> out{};
    std::copy(digest.begin(), digest.end(), out.begin());
    return out;
}

MCPHTTPAuthorityReply succeeded() {
    MCPHTTPAuthorityReply reply;
    reply.valid = true;
    return reply;
}

// The commands that never change the record.
bool onlyReads(const MCPHTTPAuthorityCommand& command) {
    using Command = MCPHTTPAuthorityCommand;
    // A command listed here may run on a cached record without any lock, where `save` refuses to
    // write. `AuthorizeExisting` qualifies because it fails without a live grant instead of making
    // one.
    return std::holds_alternative<Command::Authenticate>(command.value) ||
           std::holds_alternative<Command::AuthorizeExisting>(command.value) ||
           std::holds_alternative<Command::Validate>(command.value) ||
           std::holds_alternative<Command::EnrollmentStatus>(command.value);
}

} // namespace

// The stamp at the start of the lock file, if it carries one.
std::optional<MCPHTTPAuthority::Stamp> MCPHTTPAuthority::readStamp(int fd) {
    // Reads at offset 0 without moving the file position, so the descriptor can be shared. A new,
    // still empty lock file gives a short read and therefore no stamp.
    std::array<std::uint64_t, 2> words{};
    if (::pread(fd, words.data(), sizeof words, 0) != static_cast<ssize_t>(sizeof words)) {
        return std::nullopt;
    }
    return Stamp{words[0], words[1]};
}

// The authority's lock and then the record's lock file, for as long as the
// object lives or until released; or, for a command that only reads, no
// lock and the record it reads.
class MCPHTTPAuthority::Hold {
public:
    explicit Hold(MCPHTTPAuthority& authority) : authority_(authority) { acquire(); }
    Hold(MCPHTTPAuthority& authority, std::shared_ptr<const State> record)
        : authority_(authority), record_(std::move(record)) {}
    ~Hold() { release(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

    // The record of a hold that takes no lock; none for a locked one.
    const std::shared_ptr<const State>& record() const { return record_; }

    // Called by the constructor and again after an approval. The mutex comes first: `lockFile_`,
    // `heldLock_` and `stamp_` are shared by all threads of this process and are touched here only
    // under it.
    void acquire() {
        if (record_) {
            return;
        }
        process_ = std::unique_lock(authority_.mutex_);
        const auto& path = authority_.dependencies_.lockFile;
        // Without a lock file the mutex is the only guard. `heldLock_` stays -1, so no stamp is
        // read or written and every load goes to the storage.
        if (!path) {
            return;
        }
        if (!authority_.lockFile_) {
            authority_.lockFile_.emplace(*path);
        }
        platform::KeptFileLock& file = *authority_.lockFile_;
        std::error_code error;
        const auto take = [&] { return file.lock(lockTimeout, std::chrono::milliseconds(10), error); };
        bool locked = take();
        // The folder is made by the first command that finds it missing,
        // rather than looked for before every command.
        if (const std::filesystem::path folder = path->parent_path();
            !locked && error == std::errc::no_such_file_or_directory && !folder.empty()) {
            // The user's own group on every folder made, as the bridge
            // runs set-group-ID.
            error = platform::files::createDirectories(folder, 0700);
            locked = take();
        }
        if (!locked) {
            // Once the mutex is let go, `release` sees nothing owned and returns at once, so the
            // destructor does no harm after a failed reacquisition.
            process_.unlock();
            authorityLog().error("Cannot lock the MCP HTTP authority record: " +
                                 (error ? error.message() : std::string("held by another process")));
            fail(AuthorityCase::unavailable);
        }
        holdsFile_ = true;
        authority_.heldLock_ = file.descriptor();
        // Read under the file lock, so no other writer can move it while the hold lasts.
        // `loadState` compares against it and `bumpStamp` counts on from it.
        authority_.stamp_ = readStamp(authority_.heldLock_);
    }

    // May run twice, as it does when `acquire` fails after an approval and the destructor follows.
    // The file is unlocked before the mutex, because the next thread uses the same lock object and
    // could otherwise take it while this one is still giving it back.
    void release() noexcept {
        if (!process_.owns_lock()) {
            return;
        }
        authority_.heldLock_ = -1;
        authority_.stamp_.reset();
        if (holdsFile_) {
            authority_.lockFile_->unlock();
            holdsFile_ = false;
        }
        if (process_.owns_lock()) {
            process_.unlock();
        }
    }

private:
    MCPHTTPAuthority& authority_;
    std::shared_ptr<const State> record_;
    std::unique_lock<std::mutex> process_;
    bool holdsFile_ = false;
};

// Marks this process as delivering the record's owed events for as long as
// it lives.
class MCPHTTPAuthority::Delivering {
public:
    explicit Delivering(MCPHTTPAuthority& authority) : authority_(authority) { mark(+1); }
    ~Delivering() { mark(-1); }
    Delivering(const Delivering&) = delete;
    Delivering& operator=(const Delivering&) = delete;

private:
    // A counter and not a flag, because deliveries nest: `commit` raises it to 1, the drain inside
    // it to 2, and it falls back through 1 to 0. `unchangedState` reads it under the same mutex.
    void mark(int step) {
        std::lock_guard cache(authority_.cacheMutex_);
        authority_.draining_ += step;
    }
    MCPHTTPAuthority& authority_;
};

// Moves the lock file's stamp on by one, and `save` calls it before it writes. A stamp {F, 7}
// becomes {F, 8}. A file without a stamp gets a random first word and the count 1, so a lock file
// that was made anew is not mistaken for an earlier one that had reached the same count.
void MCPHTTPAuthority::bumpStamp() {
    if (heldLock_ < 0) {
        return;
    }
    Stamp next{0, 1};
    if (stamp_) {
        next = {stamp_->file, stamp_->count + 1};
    } else {
        try {
            platform::crypto::RandomSource& source =
                dependencies_.random ? *dependencies_.random : platform::crypto::systemRandom();
            const platform::crypto::Bytes bytes = source.bytes(sizeof next.file);
            std::memcpy(&next.file, bytes.data(), sizeof next.file);
        } catch (const std::exception&) {
            fail(AuthorityCase::unavailable);
        }
    }
    const std::array<std::uint64_t, 2> words{next.file, next.count};
    // Without a new stamp another process could go on using what it read
    // before this write, so the record is not written at all.
    {
        // Set before the stamp moves, so that a command reading beside this
        // write knows the new stamp for this write's.
        std::lock_guard cache(cacheMutex_);
        // The pair needs a stamp to start from. Without one it stays empty, and commands reading
        // beside this write find no match and take the lock.
        writing_.reset();
        if (stamp_) {
            writing_ = Writing{*stamp_, next};
        }
    }
    // A failed or short write leaves the file's stamp unknown, so this hold stops claiming one.
    // The failure reaches `save`, which then drops the cached record.
    if (::pwrite(heldLock_, words.data(), sizeof words, 0) != static_cast<ssize_t>(sizeof words)) {
        stamp_.reset();
        authorityLog().error("Cannot mark the MCP HTTP authority record as changed");
        fail(AuthorityCase::unavailable);
    }
    stamp_ = next;
}

// `randomID` uses `dependencies_`, which must therefore be initialised before `epoch_`.
MCPHTTPAuthority::MCPHTTPAuthority(Dependencies dependencies)
    : dependencies_(std::move(dependencies)), epoch_(randomID()) {}

// Tickets that were never committed still hold their tokens in plain form, so these are wiped
// before the map goes.
MCPHTTPAuthority::~MCPHTTPAuthority() {
    for (auto& [id, pending] : pending_) {
        platform::secureWipe(pending.token);
    }
    if (stampReader_ >= 0) {
        ::close(stampReader_);
    }
}

// Both switches must be on: turning off CLI access also turns off the HTTP proxy.
bool MCPHTTPAuthority::defaultEnabled(platform::UserDefaults& sharedDefaults,
                                      platform::UserDefaults& mcpDefaults) {
    return MCPAccessSettings::isEnabled(mcpDefaults) && BridgeSettings::isCLIAccessEnabled(sharedDefaults);
}

// The shortest applicable limit wins. With an admission of 3600 seconds, a maximum of 1800 and a
// CLI session of 900, a grant with credentials lasts 900 seconds and one without lasts 1800.
double MCPHTTPAuthority::defaultTTL(platform::UserDefaults& sharedDefaults, bool carriesCredentials) {
    const double admission = BridgeSettings::ttl(BridgeSettings::mcpAdmissionTTLKey, sharedDefaults,
                                                 BridgeSettings::defaultMCPAdmissionTTL);
    const double maximum = BridgeSettings::ttl(BridgeSettings::mcpAdmissionMaximumTTLKey, sharedDefaults,
                                               BridgeSettings::maximumTTL);
    double lifetime = std::min(admission, maximum);
    if (carriesCredentials) {
        lifetime = std::min(lifetime, BridgeSettings::ttl(BridgeSettings::cliSessionTTLKey, sharedDefaults,
                                                          BridgeSettings::defaultCLISessionTTL));
    }
    return lifetime;
}

// Runs one command to its end. Reading commands first try the cached record; when it cannot be
// shown to be current they go the locked way like the rest. The payload's type picks the `run`
// overload.
MCPHTTPAuthorityReply MCPHTTPAuthority::apply(const MCPHTTPAuthorityCommand& command) {
    // A cancellation must not queue behind a command that holds the lock. `applyWithoutWaiting`
    // always has an answer for this command, so the optional can be dereferenced.
    if (std::holds_alternative<Command::CancelAuthorization>(command.value)) {
        return *applyWithoutWaiting(command);
    }
    if (onlyReads(command)) {
        if (std::shared_ptr<const State> record = unchangedState()) {
            Hold hold(*this, std::move(record));
            return std::visit([&](const auto& payload) { return run(payload, hold); }, command.value);
        }
    }
    Hold hold(*this);
    return std::visit([&](const auto& payload) { return run(payload, hold); }, command.value);
}

// Answers a command if that takes neither the authority's lock nor the vault's items. An empty
// result is no refusal: the caller has to send the same command through `apply`.
std::optional<MCPHTTPAuthorityReply>
MCPHTTPAuthority::applyWithoutWaiting(const MCPHTTPAuthorityCommand& command) {
    if (const auto* cancel = std::get_if<Command::CancelAuthorization>(&command.value)) {
        const std::lock_guard lock(cancelledMutex_);
        // A call is listed once however often it is cancelled. The cancellation may arrive before
        // the call asks for approval, so it is kept until then; at the cap the oldest entry makes
        // room.
        if (std::find(cancelled_.begin(), cancelled_.end(), cancel->callID) == cancelled_.end()) {
            if (cancelled_.size() >= maximumCancelledCalls) {
                cancelled_.erase(cancelled_.begin());
            }
            cancelled_.push_back(cancel->callID);
        }
        return succeeded();
    }
    const auto* validate = std::get_if<Command::Validate>(&command.value);
    if (validate == nullptr && !std::holds_alternative<Command::Authenticate>(command.value)) {
        return std::nullopt;
    }
    std::shared_ptr<const State> record = unchangedState();
    if (!record) {
        return std::nullopt;
    }
    if (validate != nullptr) {
        // Only the vault's items can keep a validation waiting (they are
        // read on the main thread); a definition that cannot be read is
        // left to `apply`, which answers for it. The definition read here
        // is the one the validation checks: reading the workspace file
        // again cost every validation another open of it.
        MCPServerDefinition definition;
        try {
            definition = definitionOf(validate->principal.binding.identity);
        } catch (const std::exception&) {
            return std::nullopt;
        }
        if (!definition.upstream.credentialHeaders.empty()) {
            return std::nullopt;
        }
        Hold hold(*this, std::move(record));
        return check(*validate, hold, &definition);
    }
    Hold hold(*this, std::move(record));
    return std::visit([&](const auto& payload) { return run(payload, hold); }, command.value);
}

// Gives the cached record if the lock file's stamp shows that nobody wrote since it was read, and
// null when the locked way is needed. The cache mutex is held throughout, as it also guards
// `stampReader_` and `writing_`. The shared pointer keeps the record alive for the reader even if
// a write replaces the cached one meanwhile.
std::shared_ptr<const MCPHTTPAuthorityState> MCPHTTPAuthority::unchangedState() {
    // With no lock file there is no stamp, and so no sign of a write by another process.
    if (!dependencies_.lockFile) {
        return nullptr;
    }
    std::lock_guard cache(cacheMutex_);
    // Lifecycle events still owed are delivered first, the locked way,
    // unless this process is delivering them right now.
    if (!decoded_ || !decoded_->stamp ||
        (decoded_->state->pendingAudit && !decoded_->state->pendingAudit->empty() && draining_ == 0)) {
        return nullptr;
    }
    // The descriptor stays open between calls and is separate from the locked one, so a look at
    // the stamp costs a read and no lock. A symbolic link in the file's place is not followed.
    if (stampReader_ < 0) {
        // Never made here: a missing file is the locked way's to make.
        stampReader_ = ::open(dependencies_.lockFile->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (stampReader_ < 0) {
            return nullptr;
        }
    }
    // The stamp is read first and the link count after it, so a file removed between the two is
    // still noticed. Closing the reader then lets a later call open whatever file stands at the
    // path.
    const std::optional<Stamp> stamp = readStamp(stampReader_);
    // A lock file taken away is no longer the one every writer stamps.
    struct stat status {};
    if (::fstat(stampReader_, &status) != 0 || status.st_nlink == 0) {
        ::close(stampReader_);
        stampReader_ = -1;
        return nullptr;
    }
    if (!stamp) {
        return nullptr;
    }
    // Every writer moves the stamp before it writes: the same stamp means
    // the same record. This process's own write under way moved it already
    // but has not changed the record for anyone until it is done.
    if (*stamp == *decoded_->stamp ||
        (writing_ && writing_->to == *stamp && writing_->from == *decoded_->stamp)) {
        return decoded_->state;
    }
    return nullptr;
}

platform::Uuid MCPHTTPAuthority::randomID() {
    return dependencies_.random ? platform::Uuid::random(*dependencies_.random) : platform::Uuid::random();
}

// The token is the base64 text and not the raw bytes; `Authenticate` hashes that same text. The
// raw bytes are wiped once encoded, and a failing random source ends the command as unavailable.
std::string MCPHTTPAuthority::makeToken() {
    try {
        platform::crypto::RandomSource& source =
            dependencies_.random ? *dependencies_.random : platform::crypto::systemRandom();
        platform::crypto::Bytes bytes = source.bytes(tokenBytes);
        std::string token = platform::base64::encode(bytes);
        platform::secureWipe(bytes);
        return token;
    } catch (const std::exception&) {
        fail(AuthorityCase::unavailable);
    }
}

// Looks in the cheapest place first: the hold's own record, the cached one by its stamp, the
// cached one by its bytes, then a full decode. The result is shared and const, so a command that
// changes anything works on a copy and hands that to `commit` or `save`.
std::shared_ptr<const MCPHTTPAuthorityState> MCPHTTPAuthority::loadState(const Hold& hold) {
    if (hold.record()) {
        return hold.record();
    }
    // Every writer holds the lock file and changes its stamp first, so a
    // stamp that is what it was at the last read means the record is too:
    // the record, which keeps up to 512 ended grants, is then neither read
    // nor decrypted again. Without a lock file or a stamp it is read.
    {
        std::lock_guard cache(cacheMutex_);
        // The test of `stamp_` is needed because two empty optionals compare equal: without it, a
        // missing stamp would count as proof that nothing changed.
        if (decoded_ && stamp_ && decoded_->stamp == stamp_) {
            return decoded_->state;
        }
    }
    std::optional<platform::SecretBytes> stored;
    try {
        stored = dependencies_.storage->read();
    } catch (const MCPManagementError&) {
        throw;
    } catch (const std::exception&) {
        fail(AuthorityCase::unavailable);
    }
    // Nothing stored means a fresh, empty state, whereas a record that cannot be read, is too
    // large or does not decode is an error. Otherwise the next write would replace it with an
    // empty one.
    if (!stored) {
        static const auto nothingStored = std::make_shared<const State>();
        return nothingStored;
    }
    if (stored->size() > State::maximumEncodedSize) {
        fail(AuthorityCase::unavailable);
    }
    // Every command reads the record two or three times, and one tool call
    // makes several commands: decoding it again each time was most of what
    // the proxy spent on a call. The record is still read every time, so a
    // change by another process is seen; only its decoding is reused.
    {
        std::lock_guard cache(cacheMutex_);
        // The same bytes under a new stamp take over that stamp, so the next load can stop at the
        // comparison above without reading the storage.
        if (decoded_ && decoded_->bytes == *stored) {
            decoded_->stamp = stamp_;
            return decoded_->state;
        }
    }
    State state;
    try {
        state = decodeMCPHTTPAuthorityState(json::parse(stored->view()));
    } catch (const std::exception&) {
        fail(AuthorityCase::unavailable);
    }
    // A record of any other version is refused, not converted, and stays stored as it is.
    if (state.version != State::currentVersion) {
        fail(AuthorityCase::unavailable);
    }
    auto shared = std::make_shared<const State>(std::move(state));
    std::lock_guard cache(cacheMutex_);
    decoded_ = Decoded{std::move(*stored), shared, stamp_};
    return shared;
}

// Writes the state and makes it the cached record. Encoding and decoding come before the stamp
// moves, so a state that cannot be encoded leaves the stamp, the storage and the cache as they
// were.
void MCPHTTPAuthority::save(const Hold& hold, State state) {
    if (hold.record()) {
        // A command that takes no lock never writes.
        fail(AuthorityCase::unavailable);
    }
    std::string document;
    std::shared_ptr<const State> written;
    try {
        const json::Json encoded = encodeMCPHTTPAuthorityState(state);
        document = json::dump(encoded);
        // What a read of the record decodes to, dates in their stored form,
        // so that no command of this process reads back what it wrote.
        written = std::make_shared<const State>(decodeMCPHTTPAuthorityState(encoded));
    } catch (const std::exception&) {
        fail(AuthorityCase::unavailable);
    }
    // The plain JSON text is wiped as soon as the secret buffer has its content; from here on only
    // that buffer is used.
    platform::SecretBytes bytes(document);
    platform::secureWipe(document);
    // Dropping both sends readers to the locked way, where the storage is asked what it really
    // holds.
    const auto forget = [&] {
        std::lock_guard cache(cacheMutex_);
        decoded_.reset();
        writing_.reset();
    };
    try {
        bumpStamp();
        dependencies_.storage->write(bytes.span());
    } catch (const MCPManagementError&) {
        // Whether or not the write went through, the record is read again.
        forget();
        throw;
    } catch (const std::exception&) {
        forget();
        fail(AuthorityCase::unavailable);
    }
    // The end of the write and the new record are published under one lock. A reader finds either
    // the old record through `writing_` or the new one with its stamp, with no gap between them.
    std::lock_guard cache(cacheMutex_);
    writing_.reset();
    // Under the lock file nobody else wrote meanwhile: the stamp this write
    // set is this record's. Without a stamp it is read again.
    if (stamp_) {
        decoded_ = Decoded{std::move(bytes), std::move(written), stamp_};
    } else {
        decoded_.reset();
    }
}

// Finds the ended grants by comparing the stored state with the new one, so callers just remove
// them from their copy and name the reason. With A and B stored and B and C in the new state, A
// gets an event while B and C get none. One reason covers every grant that is missing.
void MCPHTTPAuthority::commit(const Hold& hold, State state, std::string_view reason) {
    const auto old = loadState(hold);
    std::set<platform::Uuid> kept;
    for (const State::Grant& grant : state.grants) {
        kept.insert(grant.summary.id);
    }
    // Starts from the events still owed, since the new state's own journal is overwritten below;
    // an event that was not delivered earlier is carried along in its order.
    std::vector<MCPHTTPGrantAuditEvent> journal =
        old->pendingAudit.value_or(std::vector<MCPHTTPGrantAuditEvent>{});
    for (const State::Grant& grant : old->grants) {
        if (kept.contains(grant.summary.id)) {
            continue;
        }
        // A grant that ran out at 10:00 and is swept at 10:07 is recorded at 10:00; for any other
        // reason the time is that of this commit.
        const platform::Date recordedAt =
            reason == "expired" ? grant.summary.expiresAt : dependencies_.clock();
        journal.push_back(
            makeMCPHTTPGrantAuditEvent(randomID(), grant.summary.id, recordedAt, reason, grant.summary));
    }
    state.pendingAudit = journal.empty() ? std::nullopt : std::optional(std::move(journal));
    // From the write of the journal on, until it is delivered: a command
    // reading meanwhile finds events owed that this process delivers.
    std::optional<Delivering> delivering;
    if (state.pendingAudit) {
        delivering.emplace(*this);
    }
    // The journal goes into the same write as the removal of the grants. If the process ends
    // before the delivery, the events are found in the record by the next command that drains it.
    save(hold, std::move(state));
    drainPendingAudit(hold);
}

// Delivers the owed events and then clears them from the record. Most commands start with it, so
// leftovers go out before new work. It calls `save` and not `commit`, which would come back here.
void MCPHTTPAuthority::drainPendingAudit(const Hold& hold) {
    if (hold.record()) {
        // Without a lock only events this process delivers already are owed.
        return;
    }
    const auto loaded = loadState(hold);
    if (!loaded->pendingAudit || loaded->pendingAudit->empty()) {
        return;
    }
    const Delivering delivering(*this);
    // At least once, in order: the journal is only cleared once every event
    // of it was taken, so a failure offers them all again next time.
    for (const MCPHTTPGrantAuditEvent& event : *loaded->pendingAudit) {
        // An exception ends the running command too. When this is the drain at the end of
        // `commit`, the change itself is already stored by then.
        dependencies_.recordLifecycle(event);
    }
    State state = *loaded;
    state.pendingAudit.reset();
    save(hold, std::move(state));
}

MCPServerDefinition MCPHTTPAuthority::definitionOf(const MCPServerIdentity& identity) {
    return dependencies_.definition(identity.workspacePath, identity.upstreamName);
}

// Checks that the client is still enrolled and that the server is still the one it enrolled for. A
// missing association is denied; a changed server or revision is stale. Enrolling again makes a
// principal with new IDs, so one from before that is denied. `known` saves the read of the
// definition when the caller has just made it.
MCPServerDefinition MCPHTTPAuthority::checkPrincipal(const Hold& hold, const MCPHTTPPrincipal& principal,
                                                     const std::string& revision,
                                                     const MCPServerDefinition* known) {
    const auto state = loadState(hold);
    const bool enrolled =
        std::any_of(state->associations.begin(), state->associations.end(),
                    [&](const State::Association& entry) { return entry.principal == principal; });
    if (!enrolled) {
        fail(AuthorityCase::denied);
    }
    MCPServerDefinition definition = known ? *known : definitionOf(principal.binding.identity);
    if (MCPWorkspaceStore::serverID(definition.identity) != principal.binding.serverID ||
        definition.revision != revision) {
        fail(AuthorityCase::stale);
    }
    return definition;
}

// Finds a live grant that fits in every respect: principal, session, revision and the resolved
// items. A changed item thus leads to a new approval and not to an old grant. A grant that expires
// exactly now is over, in line with the sweep in `Snapshot`.
std::optional<MCPHTTPAuthorityState::Grant>
MCPHTTPAuthority::reusableGrant(const State& state, const MCPHTTPPrincipal& principal,
                                const std::string& sessionID, const std::string& revision,
                                const std::vector<MCPHTTPResolvedItem>& items) {
    const platform::Date now = dependencies_.clock();
    for (const State::Grant& grant : state.grants) {
        const MCPHTTPGrantSummary& summary = grant.summary;
        if (summary.principal == principal && summary.sessionID == sessionID &&
            summary.revision == revision && summary.expiresAt > now && grant.items == items) {
            return grant;
        }
    }
    return std::nullopt;
}

// Fetches the secrets anew for each lease; the grant itself holds the items and no values. One
// value that cannot be used fails the whole lease, so no call goes out with part of its headers.
MCPHTTPLease MCPHTTPAuthority::lease(const State::Grant& grant,
                                     const std::vector<MCPHTTPResolvedItem>& items) {
    MCPHTTPLease lease;
    lease.grant = grant.summary;
    for (const MCPHTTPResolvedItem& item : items) {
        std::string value = dependencies_.secret(item);
        if (value.empty() || !isHeaderSafe(value)) {
            platform::secureWipe(value);
            fail(AuthorityCase::invalidRequest);
        }
        // For the value abc, a raw header gets "abc" and any other format "Bearer abc".
        std::string headerValue =
            item.header.format == MCPUpstreamCredentialHeaderFormat::raw ? value : "Bearer " + value;
        lease.headers[item.header.headerName] = headerValue;
        // Both texts travel in the lease's list of secrets: "abc" and "Bearer abc", or "abc" twice
        // for a raw header.
        lease.secrets.push_back(std::move(value));
        lease.secrets.push_back(std::move(headerValue));
    }
    return lease;
}

// Makes a grant, adds it to the state and stores it. The state is moved into `commit`, so the
// caller must not use it afterwards and gets its own copy of the grant.
MCPHTTPAuthorityState::Grant
MCPHTTPAuthority::newGrant(const Hold& hold, State& state, const MCPHTTPPrincipal& principal,
                           const std::string& sessionID, const std::string& revision,
                           const std::vector<MCPHTTPResolvedItem>& items, double lifetime) {
    const platform::Date now = dependencies_.clock();
    State::Grant grant;
    grant.summary.id = randomID();
    grant.summary.principal = principal;
    grant.summary.sessionID = sessionID;
    grant.summary.revision = revision;
    grant.summary.expiresAt = after(now, lifetime);
    for (const MCPHTTPResolvedItem& item : items) {
        grant.summary.credentialLabels.push_back(item.label);
    }
    grant.summary.createdAt = dependencies_.clock();
    grant.items = items;
    // Expired grants go before the count, so they cannot fill the cap. They are the only ones
    // missing from the new state, which is why this commit names "expired" although it adds a
    // grant.
    state.sweepExpired(dependencies_.clock(), false);
    if (state.grants.size() >= maximumLiveGrants) {
        fail(AuthorityCase::busy);
    }
    // The admission is recorded before the grant is stored: if recording fails, no grant exists.
    dependencies_.recordAdmission(grant.summary);
    state.grants.push_back(grant);
    commit(hold, std::move(state), "expired");
    return grant;
}

// A call without an ID cannot be cancelled. Only the list's own mutex is taken, so the approval
// can ask while other commands hold the authority's lock.
bool MCPHTTPAuthority::isCancelled(const std::optional<platform::Uuid>& callID) {
    if (!callID) {
        return false;
    }
    const std::lock_guard lock(cancelledMutex_);
    return std::find(cancelled_.begin(), cancelled_.end(), *callID) != cancelled_.end();
}

void MCPHTTPAuthority::forgetCancellation(const std::optional<platform::Uuid>& callID) {
    if (!callID) {
        return;
    }
    const std::lock_guard lock(cancelledMutex_);
    std::erase(cancelled_, *callID);
}

// `apply` answers a cancellation before it dispatches; this overload is here because `std::visit`
// needs one for every alternative.
MCPHTTPAuthorityReply MCPHTTPAuthority::run(const Command::CancelAuthorization& command, Hold&) {
    return *applyWithoutWaiting({command});
}

// The user may take a long time to answer, so the hold is released and other commands go on
// meanwhile. Whatever the caller loaded or checked before may be out of date afterwards and has to
// be looked at again. An approval that throws counts as a refusal.
bool MCPHTTPAuthority::askApproval(Hold& hold, const MCPServerDefinition& definition,
                                   const MCPHTTPPrincipal& principal, const std::string& tool,
                                   const std::vector<MCPHTTPResolvedItem>& items,
                                   const MCPHTTPAdmissionAsker& asker) {
    hold.release();
    bool approved = false;
    try {
        approved = dependencies_.approve(definition, principal, tool, items, asker);
    } catch (const std::exception& error) {
        authorityLog().error(std::string("The admission approval failed: ") + error.what());
    }
    // Stands outside the try block, so the hold is taken again after a failed approval as well.
    hold.acquire();
    return approved;
}

// Hands out a ticket and its token. Both are kept in memory alone, so a ticket ends with this
// process and cannot be committed by another one. The record is not changed until
// `CommitEnrollment`.
MCPHTTPAuthorityReply MCPHTTPAuthority::run(const Command::PrepareEnrollment& command, Hold& hold) {
    drainPendingAudit(hold);
    const MCPHTTPAssociationBinding& binding = command.binding;
    // The ID is computed again from the identity, so a binding cannot join one server's ID to
    // another's identity.
    if (binding.serverID != MCPWorkspaceStore::serverID(binding.identity) ||
        !canEnrollForHTTP(binding.client)) {
        fail(AuthorityCase::invalidRequest);
    }
    const MCPServerDefinition definition = definitionOf(binding.identity);
    if (definition.upstream.isLocalProcess()) {
        fail(AuthorityCase::unsupported);
    }
    const platform::Date now = dependencies_.clock();
    // Expired tickets are wiped and removed before the count, so abandoned enrollments do not hold
    // up new ones. `erase` gives the next position, hence no step in that branch.
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (it->second.expiry <= now) {
            platform::secureWipe(it->second.token);
            it = pending_.erase(it);
        } else {
            ++it;
        }
    }
    if (pending_.size() >= maximumPendingEnrollments) {
        fail(AuthorityCase::busy);
    }
    Pending pending{binding, makeToken(), after(now, static_cast<double>(enrollmentLifetime.count()))};
    const platform::Uuid id = randomID();
    Reply reply = succeeded();
    // The ticket copies the token before the pending entry is moved into the map.
    reply.enrollment = MCPHTTPEnrollmentTicket{id, pending.token, pending.expiry};
    pending_.insert_or_assign(id, std::move(pending));
    return reply;
}

MCPHTTPAuthorityReply MCPHTTPAuthority::run(const Command::CommitEnrollment& command, Hold& hold) {
    drainPendingAudit(hold);
    const auto stored = loadState(hold);
    // Makes the commit repeatable: when the answer to a first commit was lost, the same ticket
    // finds its association here and gets the same principal, though the pending entry is gone.
    for (const State::Association& association : stored->associations) {
        if (association.enrollmentID == command.ticketID) {
            Reply reply = succeeded();
            reply.principal = association.principal;
            return reply;
        }
    }
    const auto found = pending_.find(command.ticketID);
    const platform::Date now = dependencies_.clock();
    if (found == pending_.end() || found->second.expiry <= now) {
        fail(AuthorityCase::stale);
    }
    const Pending& pending = found->second;
    State state = *loadState(hold);
    std::set<platform::Uuid> replaced;
    // A binding has one association at a time. The IDs of those replaced are collected on the way,
    // because their grants have to end with them.
    std::erase_if(state.associations, [&](const State::Association& association) {
        if (association.principal.binding == pending.binding) {
            replaced.insert(association.principal.id);
            return true;
        }
        return false;
    });
    state.revokeGrants(
        now, [&](const State::Grant& grant) { return replaced.contains(grant.summary.principal.id); });
    const MCPHTTPPrincipal principal{randomID(), pending.binding, randomID()};
    state.associations.push_back({principal, tokenDigest(pending.token), command.ticketID});
    commit(hold, std::move(state), "associationReplaced");
    // The ticket goes only after the commit succeeded; if that throws, it stays usable until its
    // expiry.
    platform::secureWipe(found->second.token);
    pending_.erase(found);
    Reply reply = succeeded();
    reply.principal = principal;
    return reply;
}

// Tells whether a ticket has become an association. A ticket that is still pending, expired or
// unknown gives the same answer, `valid` false without a principal.
MCPHTTPAuthorityReply MCPHTTPAuthority::run(const Command::EnrollmentStatus& command, Hold& hold) {
    drainPendingAudit(hold);
    const auto state = loadState(hold);
    Reply reply = succeeded();
    reply.valid = false;
    for (const State::Association& association : state->associations) {
        if (association.enrollmentID == command.ticketID) {
            reply.principal = association.principal;
            reply.valid = true;
            break;
        }
    }
    return reply;
}

MCPHTTPAuthorityReply MCPHTTPAuthority::run(const Command::DiscardEnrollment& command, Hold& hold) {
    drainPendingAudit(hold);
    // Only a pending ticket is dropped. An association already made from it stays, and an unknown
    // ticket is no error.
    if (const auto found = pending_.find(command.ticketID); found != pending_.end()) {
        platform::secureWipe(found->second.token);
        pending_.erase(found);
    }
    return succeeded();
}

MCPHTTPAuthorityReply MCPHTTPAuthority::run(const Command::Authenticate& command, Hold& hold) {
    drainPendingAudit(hold);
    // The length is checked before hashing, which bounds the work an oversized token can cause.
    if (!dependencies_.enabled() || command.token.size() > maximumTokenBytes) {
        fail(AuthorityCase::denied);
    }
    const std::array<std::uint8_t, 32> digest = tokenDigest(command.token);
    const auto state = loadState(hold);
    for (const State::Association& association : state->associations) {
        // The token counts for its own server alone: a matching digest under another server ID is
        // passed over. The comparison takes the same time wherever the digests differ.
        if (association.principal.binding.serverID == command.serverID &&
            platform::crypto::constantTimeEquals(association.digest, digest)) {
            Reply reply = succeeded();
            reply.principal = association.principal;
            return reply;
        }
    }
    fail(AuthorityCase::denied);
}

MCPHTTPAuthorityReply MCPHTTPAuthority::run(const Command::Authorize& command, Hold& hold) {
    return authorize(command, false, hold);
}

MCPHTTPAuthorityReply MCPHTTPAuthority::run(const Command::AuthorizeExisting& command, Hold& hold) {
    return authorize(command, true, hold);
}

// Turns a tool call into a lease: check the principal and the tool, resolve the items, find or
// make a grant, then read the secrets. With `existingOnly` the tool policy is not applied and
// nothing is asked or granted; without a live grant the call is denied.
MCPHTTPAuthorityReply MCPHTTPAuthority::authorize(const Command::ToolCall& call, bool existingOnly,
                                                  Hold& hold) {
    drainPendingAudit(hold);
    if (!dependencies_.enabled() || !platform::Uuid::parse(call.sessionID)) {
        fail(AuthorityCase::denied);
    }
    const MCPServerDefinition definition = checkPrincipal(hold, call.principal, call.revision);
    const MCPToolPolicyDecision decision =
        MCPToolPolicyEvaluator::decision(call.tool, definition.upstream.tools);
    // Every tool name goes through the policy, "catalog" too: catalog grants
    // come only from a catalog capture, never from a client's call.
    if (!existingOnly &&
        (decision == MCPToolPolicyDecision::deny || decision == MCPToolPolicyDecision::unlisted)) {
        fail(AuthorityCase::denied);
    }
    const std::vector<MCPUpstreamCredentialHeader>& headers = definition.upstream.credentialHeaders;
    const std::vector<MCPHTTPResolvedItem> items = dependencies_.items(headers);
    // Each revoking command replaces `epoch_`. The copy shows after the approval whether one of
    // them ran while the hold was released.
    const platform::Uuid epoch = epoch_;
    std::optional<State::Grant> grant =
        reusableGrant(*loadState(hold), call.principal, call.sessionID, call.revision, items);
    if (existingOnly && !grant) {
        fail(AuthorityCase::denied);
    }
    // A tool marked approve asks even under a live grant, and that grant is then used again. An
    // allowed tool asks only when no grant fits.
    const bool approvedAtEveryCall = !existingOnly && decision == MCPToolPolicyDecision::approve;
    const bool asks = !grant || approvedAtEveryCall;
    if (asks) {
        // A client that gave up is asked for no more, and an answer given
        // after it did admits nothing: nobody waits for the grant.
        struct Forget {
            MCPHTTPAuthority& authority;
            const std::optional<platform::Uuid>& callID;
            ~Forget() { authority.forgetCancellation(callID); }
        } forget{*this, call.callID};
        // Catches a cancellation that came in before the question was put.
        if (isCancelled(call.callID)) {
            fail(AuthorityCase::denied);
        }
        // The callback looks at the cancelled calls under their own mutex, so the approval can use
        // it while the hold is released.
        const MCPHTTPAdmissionAsker asker{call.client,
                                          [this, callID = call.callID] { return isCancelled(callID); }};
        const bool approved = askApproval(hold, definition, call.principal, call.tool, items, asker);
        // A yes is not enough: any revocation in the meantime voids it, even one that concerned
        // another client's grant.
        if (!approved || isCancelled(call.callID) || epoch_ != epoch || !dependencies_.enabled()) {
            fail(AuthorityCase::denied);
        }
        (void)checkPrincipal(hold, call.principal, call.revision);
        if (dependencies_.items(headers) != items) {
            fail(AuthorityCase::stale);
        }
        // Loaded afresh, as another command may have stored a fitting grant during the approval.
        // Of two calls of one session asked side by side, the first makes the grant and the second
        // uses it.
        State state = *loadState(hold);
        grant = reusableGrant(state, call.principal, call.sessionID, call.revision, items);
        if (!grant) {
            // A lifetime of 0 or less becomes one second, so that the new grant is not over the
            // moment it is made.
            const double lifetime = std::max(dependencies_.ttl(!items.empty()), 1.0);
            grant = newGrant(hold, state, call.principal, call.sessionID, call.revision, items, lifetime);
        }
    }
    // Also done for a call under an existing grant, and before the secrets are read: if it throws,
    // no lease is given.
    dependencies_.recordAdmission(grant->summary);
    // Looked at again only when the hold was let go for the approval: under
    // a hold kept throughout, the first look is as fresh as a second one,
    // which cost every call under an existing grant another read of the
    // workspace file and of the vault's items.
    if (asks) {
        (void)checkPrincipal(hold, call.principal, call.revision);
        if (dependencies_.items(headers) != items) {
            fail(AuthorityCase::stale);
        }
    }
    Reply reply = succeeded();
    // Comes last, so the secrets are read only for a call that passed every check.
    reply.lease = lease(*grant, items);
    return reply;
}

MCPHTTPAuthorityReply MCPHTTPAuthority::run(const Command::Validate& command, Hold& hold) {
    return check(command, hold, nullptr);
}

// Tells whether the given grant still covers its session. Anything that cannot be confirmed, such
// as a stale revision or an unreadable record, gives `valid` false and not an error; only the
// drain ahead of it can still throw.
MCPHTTPAuthorityReply MCPHTTPAuthority::check(const Command::Validate& command, Hold& hold,
                                              const MCPServerDefinition* known) {
    drainPendingAudit(hold);
    Reply reply = succeeded();
    reply.valid = false;
    if (!dependencies_.enabled()) {
        return reply;
    }
    try {
        const auto state = loadState(hold);
        const MCPHTTPPrincipal& principal = command.principal;
        MCPServerDefinition definition;
        // Catalog principals have no association, and `checkPrincipal` would deny them all. For
        // them only the server ID and the revision are checked.
        if (principal.binding.client == MCPClientConfigSource::quorvelCatalog) {
            definition = known ? *known : definitionOf(principal.binding.identity);
            if (MCPWorkspaceStore::serverID(definition.identity) != principal.binding.serverID ||
                definition.revision != command.revision) {
                return reply;
            }
        } else {
            definition = checkPrincipal(hold, principal, command.revision, known);
        }
        const auto items = dependencies_.items(definition.upstream.credentialHeaders);
        const auto grant = reusableGrant(*state, principal, command.sessionID, command.revision, items);
        // The fitting grant must be the very one asked about; a later one with the same content
        // does not make an ended grant valid.
        reply.valid = grant && grant->summary.id == command.grantID;
    } catch (const std::exception&) {
        reply.valid = false;
    }
    return reply;
}

// Ends one grant, or all of them without a `grantID`. Associations stay, so a client can still
// authenticate and ask again. The epoch changes first: an approval under way is voided even if
// storing the revocation then fails.
MCPHTTPAuthorityReply MCPHTTPAuthority::run(const Command::Revoke& command, Hold& hold) {
    epoch_ = randomID();
    State state = *loadState(hold);
    state.revokeGrants(dependencies_.clock(), [&](const State::Grant& grant) {
        return !command.grantID || grant.summary.id == *command.grantID;
    });
    commit(hold, std::move(state), "revoked");
    return succeeded();
}

// Removes one association together with its grants. Its digest goes with it, so the client's token
// no longer authenticates.
MCPHTTPAuthorityReply MCPHTTPAuthority::run(const Command::RevokeAssociation& command, Hold& hold) {
    epoch_ = randomID();
    State state = *loadState(hold);
    std::erase_if(state.associations, [&](const State::Association& association) {
        return association.principal.id == command.principalID;
    });
    state.revokeGrants(dependencies_.clock(), [&](const State::Grant& grant) {
        return grant.summary.principal.id == command.principalID;
    });
    commit(hold, std::move(state), "associationRemoved");
    return succeeded();
}

// Works like `RevokeAssociation` but goes by the binding, for a caller that knows the server and
// the client and not the principal's ID.
MCPHTTPAuthorityReply MCPHTTPAuthority::run(const Command::RevokeBinding& command, Hold& hold) {
    epoch_ = randomID();
    State state = *loadState(hold);
    std::erase_if(state.associations, [&](const State::Association& association) {
        return association.principal.binding == command.binding;
    });
    state.revokeGrants(dependencies_.clock(), [&](const State::Grant& grant) {
        return grant.summary.principal.binding == command.binding;
    });
    commit(hold, std::move(state), "routingRemoved");
    return succeeded();
}

// Grants one capture of an upstream's catalog, without an enrolled client. Principal and session
// are made new each time and no association is stored, so a later capture does not find this grant
// to use again.
MCPHTTPAuthorityReply MCPHTTPAuthority::run(const Command::CatalogCapture& command, Hold& hold) {
    drainPendingAudit(hold);
    if (!dependencies_.enabled()) {
        fail(AuthorityCase::denied);
    }
    // Reads the definition anew at each use and fails once its revision is no longer the one the
    // command names.
    const auto current = [&] {
        MCPServerDefinition definition = definitionOf(command.identity);
        if (definition.revision != command.revision) {
            fail(AuthorityCase::stale);
        }
        return definition;
    };
    const MCPServerDefinition definition = current();
    if (definition.upstream.isLocalProcess()) {
        fail(AuthorityCase::stale);
    }
    if (!MCPLocalHTTPEndpointValidator::isValid(definition.upstream.url.value_or(""))) {
        fail(AuthorityCase::invalidRequest);
    }
    const std::vector<MCPUpstreamCredentialHeader>& headers = definition.upstream.credentialHeaders;
    const std::vector<MCPHTTPResolvedItem> items = dependencies_.items(headers);
    const platform::Uuid epoch = epoch_;
    const MCPHTTPPrincipal principal{randomID(),
                                     {MCPWorkspaceStore::serverID(command.identity), command.identity,
                                      MCPClientConfigSource::quorvelCatalog},
                                     randomID()};
    const auto recheck = [&] {
        (void)current();
        if (dependencies_.items(headers) != items) {
            fail(AuthorityCase::stale);
        }
    };
    // The user is asked only when credentials would be sent along; an upstream without any is
    // captured without a question.
    if (!items.empty()) {
        const bool approved = askApproval(hold, definition, principal, "catalog", items);
        if (!approved || epoch_ != epoch || !dependencies_.enabled()) {
            fail(AuthorityCase::denied);
        }
        recheck();
    }
    State state = *loadState(hold);
    // The lifetime is the fixed one for catalogs and not the user's setting, which `authorize`
    // goes by.
    const State::Grant grant =
        newGrant(hold, state, principal, randomID().uppercaseString(), command.revision, items,
                 static_cast<double>(catalogGrantLifetime.count()));
    // Storing the grant took time, so the switch, the definition and the items are looked at once
    // more before any secret is read.
    if (!dependencies_.enabled()) {
        fail(AuthorityCase::denied);
    }
    recheck();
    Reply reply = succeeded();
    reply.lease = lease(grant, items);
    return reply;
}

// Lists the live grants and the ended ones. It may have to sweep and write, which is why it is not
// among the commands that only read.
MCPHTTPAuthorityReply MCPHTTPAuthority::run(const Command::Snapshot&, Hold& hold) {
    drainPendingAudit(hold);
    State state = *loadState(hold);
    const platform::Date now = dependencies_.clock();
    if (std::any_of(state.grants.begin(), state.grants.end(),
                    [&](const State::Grant& grant) { return grant.summary.expiresAt <= now; })) {
        // The state is passed as a copy, because the reply below is built from the same swept
        // state.
        state.sweepExpired(now, false);
        commit(hold, state, "expired");
    }
    Reply reply = succeeded();
    reply.grants.emplace();
    for (const State::Grant& grant : state.grants) {
        reply.grants->push_back(grant.summary);
    }
    reply.history = state.history.value_or(std::vector<MCPHTTPGrantSummary>{});
    return reply;
}

} // namespace quorvel
