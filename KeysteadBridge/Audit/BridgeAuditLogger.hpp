#pragma once

#include "KeysteadBridge/AccessCenter/AccessCenterActivityNotifier.hpp"
#include "KeysteadBridge/Audit/BridgeAuditRecord.hpp"

#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Files/Date.hpp"
#include "Platform/Keychain/Keychain.hpp"
#include "Platform/SecretBytes/SecretBytes.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel {

// The audit log: an append-only file of JSON lines, one entry per audited
// event, each carrying an HMAC-SHA256 over its record and the previous
// entry's hash, so that removing, reordering or altering an entry breaks
// the chain.
//
// Every process (bridge, SSH agent, app) keeps its own logger over the same
// file. Within a process the logger's mutex orders its work and callers wait
// for it; across processes an exclusive flock on the log's ".lock" file,
// held from reading the last entry to writing the new one, keeps the chain
// whole. Between appends a logger keeps its descriptors and the end of the
// log as it left it, so that an append to a log nobody else touched only
// checks that the log still ends in its own last line, and decodes and
// encodes nothing but the new record; a log replaced, cut or grown by
// another writer is read again before the next entry is chained to it.
// The paths of the log and its lock file are looked up again only after
// the kernel tells of a change of names or modes in the log's folder or of
// the folders above it; where it cannot tell, at every append.
//
// Failures are BridgeAuditLoggerError, std::system_error or
// std::filesystem::filesystem_error for the folder and for reading, and
// JsonError for an entry that does not decode.
class BridgeAuditLogger {
public:
    static constexpr std::string_view fileName = "bridge_audit.log";
    static constexpr std::string_view lockFileSuffix = ".lock";
    // Beside the log: what was cut off at its end by a crash mid-append.
    static constexpr std::string_view setAsideFileSuffix = ".torn";
    // The only entry version written and accepted.
    static constexpr std::int64_t currentVersion = 10;
    static constexpr std::chrono::milliseconds lockTimeout{5000};
    static constexpr std::chrono::microseconds lockRetryInterval{1000};
    // How much the last entry is looked for at a time, reading back from the
    // end of the log.
    static constexpr std::size_t lastEntryReadChunkBytes = 65536;
    // The windowed read and the chunks of the tail scan.
    static constexpr std::size_t tailWindowBytes = 4 * 1024 * 1024;
    // The shared setting that tells the SSH grant views that their audit
    // history has a gap.
    static constexpr std::string_view sshJITAuditHistoryIncompleteKey = "sshJITAuditHistoryIncomplete";

    // The key of every append and verification, fetched anew each time.
    using HMACKeyProvider = std::function<platform::SecretBytes()>;
    // Called when a record with an SSH just-in-time part cannot be written.
    using FailureRecorder = std::function<void()>;
    // Tells every process to reload its Access Center activity.
    using ActivityPoster = std::function<void()>;

    // The log inside `folder`. There is no fallback folder: when `folder`
    // cannot be used, appends fail and say why.
    static std::filesystem::path defaultFileURL(const std::filesystem::path& folder);

    // Touches no file and no keychain item.
    BridgeAuditLogger(std::filesystem::path fileURL, HMACKeyProvider hmacKeyProvider,
                      FailureRecorder sshJITAuditFailureRecorder, ActivityPoster activityPoster);
    ~BridgeAuditLogger();

    // The logger every process role builds over the shared log: the key from
    // the keychain item all of them share (made by the first that finds it
    // missing), a failed SSH just-in-time record marked in the shared
    // settings, and every process told of new activity. The collaborators
    // must outlive the logger.
    static BridgeAuditLogger withSharedKey(std::filesystem::path fileURL, platform::Keychain& keychain,
                                           platform::crypto::RandomSource& random,
                                           platform::UserDefaults& sharedDefaults,
                                           const AccessCenterActivityNotifier& notifier);

    const std::filesystem::path& fileURL() const noexcept { return fileURL_; }
    std::filesystem::path lockFileURL() const;
    std::filesystem::path setAsideFileURL() const;

    // Appends one entry and returns once it is in the file. `synchronize`
    // also forces it to stable storage. Caller-supplied texts of the record
    // are capped first (BridgeAuditRecord::cappedForLog). A log whose last
    // line does not decode is never appended to; a last line cut off by a
    // crash (no newline after it) is set aside first (setAsideFileURL) and
    // the entry chained to the whole one before it. On success every process is
    // told of new activity; on failure of a record with an SSH just-in-time
    // part the failure recorder runs and the same notice goes out before the
    // error is thrown.
    void append(const BridgeAuditRecord& record, bool synchronize = false);

    // True when the log is missing or every entry is of the current version,
    // links to the one before it and carries the right HMAC; false at the
    // first entry that does not. The log's length is taken under the lock;
    // the entries up to it are read a window at a time after it is released
    // (the log only grows at its end or is replaced whole), each checked
    // once, on several threads for a long log. Entries whose HMAC matched
    // only with the older encoding of agent attribution are re-signed under
    // the current one (checked again and the file replaced under one hold of
    // the lock).
    // Throws when the key, the lock, reading or that rewrite fails; a false
    // answer changes nothing.
    bool verifyChain();
    // The answer of verifyChain, and when false the index (from 0, among the
    // non-empty lines) of the first entry that failed. A cut-off last line
    // is set aside before the check, as an append would; `setAside` names
    // the file holding what was ever set aside, so a lost entry is never
    // passed over in silence.
    struct Verification {
        bool valid = true;
        std::optional<std::size_t> firstInvalidIndex;
        std::optional<std::filesystem::path> setAside = std::nullopt;
    };
    Verification verify();

    // Records oldest first; see readRecords(at:...) with `tail` false.
    // Ordered with this logger's appends; takes no lock file.
    std::vector<BridgeAuditRecord> readRecords(std::optional<std::int64_t> limit,
                                               std::optional<platform::Date> since);

    // The records of any log file, sorted by timestamp, oldest first, at or
    // after `since` when given. Without a limit the whole file is read; a
    // limit below 1 gives nothing. With a limit, `tail` scans back from the
    // end (readTailRecords); otherwise only the last tailWindowBytes are
    // read and the newest `limit` records kept. A missing file gives
    // nothing; a line in the part read that does not decode fails the read.
    static std::vector<BridgeAuditRecord> readRecords(const std::filesystem::path& file,
                                                      std::optional<std::int64_t> limit,
                                                      std::optional<platform::Date> since, bool tail);
    // Reads back from the end in chunks until `limit` SSH records (SSH agent
    // signing, or with an SSH just-in-time part) and `limit` other records
    // are found, or the file begins, so that a burst of one kind never hides
    // the other. A line that does not decode is passed over, and counted in
    // `unreadableLines` when given.
    static std::vector<BridgeAuditRecord> readTailRecords(const std::filesystem::path& file,
                                                          std::int64_t limit,
                                                          std::optional<platform::Date> since,
                                                          std::size_t chunkBytes = tailWindowBytes,
                                                          std::size_t* unreadableLines = nullptr);
    // Hands the records of any log file to `take` newest first, as the file
    // holds them, reading back from its end a chunk at a time, until `take`
    // answers false, `maximumBytes` from the end have been read (a line
    // beginning before them is left unread) or the file begins. Only a
    // chunk and the line it cuts are held at a time. A line that does not
    // decode is passed over; answers how many were. A missing file has no
    // records.
    static std::size_t scanBackward(const std::filesystem::path& file,
                                    const std::function<bool(BridgeAuditRecord&&)>& take,
                                    std::size_t chunkBytes = tailWindowBytes,
                                    std::optional<std::uint64_t> maximumBytes = std::nullopt);

    // The entry hash: lower-case hexadecimal HMAC-SHA256, under `key`, of the
    // canonical JSON of {"previousHash", "record"} ("previousHash" left out
    // when there is none). Throws JsonError when the record has no
    // canonical form.
    static std::string entryHash(const BridgeAuditRecord& record,
                                 const std::optional<std::string>& previousHash,
                                 const platform::SecretBytes& key);
    // The same under a key made ready beforehand, as the logger keeps it.
    static std::string entryHash(const BridgeAuditRecord& record,
                                 const std::optional<std::string>& previousHash,
                                 platform::crypto::HmacKey& key);

    // One entry's line as an append to a log ending in `previousHash` writes
    // it (its newline included), and the entry hash the line carries.
    struct Entry {
        std::string line;
        std::string entryHash;
    };
    // Test hook: the audit benchmark's floor writes the logger's own lines.
    static Entry entryLine(const BridgeAuditRecord& record, const std::optional<std::string>& previousHash,
                           platform::crypto::HmacKey& key);

    // The default failure recorder: sets sshJITAuditHistoryIncompleteKey to
    // true in the shared settings and writes them through at once.
    static void markSSHJITAuditIncomplete(platform::UserDefaults& sharedDefaults);

private:
    class OpenFiles;
    class ChainCheck;
    struct Check {
        Verification result;
        // The records of a valid log, in order, when they were asked for.
        std::vector<BridgeAuditRecord> entries;
        bool needsUpgrade = false;
    };
    static Check checkEntries(int fd, std::uint64_t size, const platform::SecretBytes& key, bool keepRecords);
    std::optional<std::filesystem::path> setAsideReport() const;
    void rewriteAsCurrentVersion(const std::vector<BridgeAuditRecord>& records,
                                 const platform::SecretBytes& key);
    OpenFiles& openFiles();
    // The key made ready once and kept while the provider hands out the
    // same key; under queue_.
    platform::crypto::HmacKey& keyedHmac(const platform::SecretBytes& key);

    std::filesystem::path fileURL_;
    HMACKeyProvider hmacKeyProvider_;
    FailureRecorder sshJITAuditFailureRecorder_;
    ActivityPoster activityPoster_;
    std::mutex queue_;
    // Under queue_.
    std::unique_ptr<OpenFiles> openFiles_;
    std::optional<std::pair<platform::SecretBytes, platform::crypto::HmacKey>> hmacKey_;
};

} // namespace quorvel
