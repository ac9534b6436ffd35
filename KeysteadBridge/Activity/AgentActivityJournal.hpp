#pragma once

#include "Platform/Files/FileLock.hpp"
#include "Platform/Files/FileVersion.hpp"
#include "Platform/Files/InParts.hpp"
#include "Platform/Files/JsonFwd.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The file handling every agent activity journal shares: an owner-only
// folder and file, never reached through a symbolic link, whole lines
// appended under an advisory lock on a ".lock" sibling, and lines that do
// not decode set aside in a ".rejected" sibling instead of hiding the rest.
namespace quorvel::agent_journal {

// The folder every agent activity journal lies in: behind the protection
// boundary the user's protected folder, which only the programs holding the
// boundary's group reach (the bridge writes the journals, the app reads
// them, and no other program of the user can read, erase or rewrite them);
// in development mode the application-support folder.
std::filesystem::path journalFolder();
// Whether that folder is the protected one.
bool isBehindBoundary();

// Creates the folder (0700) with its parents and sets it to 0700. A folder
// that is a symbolic link, or belongs to someone else, is refused: another
// user could otherwise read what is written into it.
// A folder the journal only borrows (`tighten` false) keeps its mode.
void ensureFolder(const std::filesystem::path& folder, bool tighten = true);

std::filesystem::path lockPathOf(const std::filesystem::path& journal);
std::filesystem::path rejectedPathOf(const std::filesystem::path& journal);

// Waits as long as it takes; the lock file is made 0600.
platform::FileLock lock(const std::filesystem::path& journal, platform::FileLock::Mode mode);

// The journal open for reading (0600 set when it is not), or none when it
// does not exist. Throws for a symbolic link or a file that is not regular.
struct OpenJournal {
    int fd = -1;
    struct stat info {};
    OpenJournal() = default;
    OpenJournal(OpenJournal&& other) noexcept;
    OpenJournal& operator=(OpenJournal&&) = delete;
    ~OpenJournal();
};
std::optional<OpenJournal> openForReading(const std::filesystem::path& journal);
std::string readRange(int fd, std::uint64_t from, std::uint64_t to);
// Whether the byte before `offset` ends a line (true at 0).
bool startsLine(int fd, std::uint64_t offset);

// Appends `line` (ending in a line feed) as one write; a line a killed
// writer left without its line feed is ended first. On a failed write the
// file is cut back to where it was. Gives the size before the append.
std::uint64_t appendLine(const std::filesystem::path& journal, std::string line);

// One journal's lock file and the journal itself kept open from one append
// to the next, for the writer that appends often: opening both anew for
// every line took two walks of their paths and six more system calls. A
// journal another writer replaced (a compaction's rename) or removed is
// opened again at the next append; the lock is always taken on the lock
// file others open. A process started by fork opens both anew rather than
// share the open file its parent locks. Not safe for two threads at once:
// its owner serialises its appends.
class KeptJournal {
public:
    explicit KeptJournal(std::filesystem::path journal);
    KeptJournal(const KeptJournal&) = delete;
    KeptJournal& operator=(const KeptJournal&) = delete;
    ~KeptJournal();

    // The exclusive lock, held until the hold goes.
    class Hold {
    public:
        explicit Hold(KeptJournal& journal) : journal_(journal) {}
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        ~Hold() { journal_.lock_->unlock(); }

    private:
        KeptJournal& journal_;
    };
    // Waits as long as it takes; throws when the lock file cannot be used.
    [[nodiscard]] Hold lock();

    // appendLine on the kept journal, under a hold; the line a killed
    // writer left unfinished is looked for only when the journal no longer
    // ends where this writer's last line did.
    std::uint64_t append(std::string line);

private:
    void close() noexcept;

    std::filesystem::path journal_;
    std::unique_ptr<platform::KeptFileLock> lock_;
    bool lockChecked_ = false;
    int fd_ = -1;
    // Where this writer's last line ended, while nobody has written since.
    std::optional<std::uint64_t> knownEnd_;
    // The process that opened the files.
    int owner_ = -1;
};

// The line of one record: its JSON with the injected values masked and
// every "/" escaped, as the journals of the other writers have it.
std::string lineOf(platform::json::Json value);

// Splits at line feeds, skipping empty lines; a line `decode` throws on is
// collected in `rejected`.
template <class Record, class Decode>
std::vector<Record> decodeLines(std::string_view text, Decode&& decode, std::vector<std::string>& rejected) {
    std::vector<Record> records;
    records.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
    std::size_t offset = 0;
    while (offset < text.size()) {
        std::size_t end = text.find('\n', offset);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view line = text.substr(offset, end - offset);
        offset = end + 1;
        if (line.empty()) {
            continue;
        }
        try {
            records.push_back(decode(line));
        } catch (const std::exception&) {
            rejected.emplace_back(line);
        }
    }
    return records;
}

// The records and rejected lines of pieces decoded apart, in the pieces'
// order. The pieces are moved into place each on a thread of its own: for
// a hundred thousand records the one thread moving them all, into memory
// the system hands over page by page, was a third of the read.
template <class Record>
std::vector<Record> joinedPieces(std::vector<std::vector<Record>>& records,
                                 std::vector<std::vector<std::string>>& refused,
                                 std::vector<std::string>& rejected) {
    std::vector<std::size_t> offsets(records.size() + 1, 0);
    for (std::size_t index = 0; index < records.size(); ++index) {
        offsets[index + 1] = offsets[index] + records[index].size();
    }
    std::vector<Record> all;
    if (records.size() == 1) {
        all = std::move(records.front());
    } else if (!records.empty()) {
        platform::reserveTouchedInParts(all, offsets.back(), records.size());
        all.resize(offsets.back());
        platform::runInParts(records.size(), [&](std::size_t part) {
            std::move(records[part].begin(), records[part].end(),
                      all.begin() + static_cast<std::ptrdiff_t>(offsets[part]));
            records[part] = {};
        });
    }
    for (auto& piece : refused) {
        std::move(piece.begin(), piece.end(), std::back_inserter(rejected));
    }
    return all;
}

// Calls `each` for every line but the empty ones that starts in [begin,
// end) of the open file, read through a small buffer of its own up to
// `to` at most, as a read of the file up to `to` would cut them: a line
// that starts before `end` is read to its end. The line at `begin` is
// taken as whole when `beginsLine`; otherwise the first line feed ends the
// line a piece before holds. Throws for a failed read.
void forEachLineStartingIn(int fd, std::uint64_t begin, std::uint64_t end, std::uint64_t to, bool beginsLine,
                           const std::function<void(std::string_view)>& each);

// The lines of [from, to) of an open journal decoded as decodeLines
// decodes them, in up to `parts` pieces cut at line feeds, each read on a
// thread of its own through a buffer of its own instead of from one copy of
// the whole file: for the journal of a hundred thousand lines, whose copy
// would take its size in fresh memory at every read. `makeDecode()` gives
// each piece its decoder, called only on that piece's thread, which fills
// the new record it is given in the list's place (a line it throws on takes
// the record away again).
template <class Record, class MakeDecode>
std::vector<Record> decodeJournalInParts(int fd, std::uint64_t from, std::uint64_t to,
                                         std::vector<std::string>& rejected, std::size_t parts,
                                         MakeDecode&& makeDecode) {
    const std::uint64_t length = to > from ? to - from : 0;
    // Below a megabyte a piece is not worth a thread.
    parts = std::min(parts, platform::partsFor(static_cast<std::size_t>(length), 1 << 20, 16));
    std::vector<std::vector<Record>> records(parts);
    std::vector<std::vector<std::string>> refused(parts);
    platform::runInParts(parts, [&](std::size_t part) {
        const std::uint64_t begin = from + length / parts * part;
        const std::uint64_t end = part + 1 == parts ? from + length : from + length / parts * (part + 1);
        auto decode = makeDecode();
        std::vector<Record>& out = records[part];
        // The journals' lines are some hundreds of bytes: room for lines
        // of a quarter of that is taken at once, and only what is used
        // is ever touched.
        out.reserve(static_cast<std::size_t>((end - begin) / 64));
        forEachLineStartingIn(fd, begin, end, from + length, part == 0 || startsLine(fd, begin),
                              [&](std::string_view line) {
                                  Record& record = out.emplace_back();
                                  try {
                                      decode(line, record);
                                  } catch (const std::exception&) {
                                      out.pop_back();
                                      refused[part].emplace_back(line);
                                  }
                              });
    });
    return joinedPieces(records, refused, rejected);
}

// Adds the lines not kept there yet to the journal's ".rejected" sibling
// (0600, newest 256 lines kept), so a line from a newer writer or a torn
// one is still there to look at. Never throws: setting a line aside is not
// worth failing a read for.
void keepRejected(const std::filesystem::path& journal, const std::vector<std::string>& lines) noexcept;

// Replaces the journal with `content` atomically, 0600.
void rewrite(const std::filesystem::path& journal, std::string_view content);

} // namespace quorvel::agent_journal
