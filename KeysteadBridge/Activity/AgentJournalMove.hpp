#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quorvel {

// The journals a development-mode install, and the command-line tool before
// the journals moved behind the protection boundary, wrote into the user's
// application-support folder, taken once into the protected folder: each
// file's lines put before those the protected journal holds already (their
// readers order and merge the lines as ever), then the old file and its lock
// and set-aside siblings removed. A marker in the protected folder says it
// was done, so journals any program of the user puts there later are never
// taken in. A file that is no regular file of the user's own, or larger
// than the journals grow, is left where it is and named in the result.
struct AgentJournalMove {
    static constexpr const char* markerName = ".agent-journals-moved";
    // Past the command journal's compaction threshold, twice over.
    static constexpr std::uintmax_t maximumFileSize = 256u * 1024u * 1024u;

    std::vector<std::filesystem::path> moved;
    std::vector<std::filesystem::path> leftBehind;

    // Does nothing when `from` and `to` are one folder or the marker is
    // there; throws when the protected folder cannot be written.
    static AgentJournalMove run(const std::filesystem::path& from, const std::filesystem::path& to);
};

} // namespace quorvel
