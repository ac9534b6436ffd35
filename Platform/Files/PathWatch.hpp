#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quorvel::platform::files {

// Tells a reader that keeps what it decoded from a file whether anything can
// have changed the file since the reader last asked, without looking its
// path up: the file's content, mode or links, which file its name names, or
// which folder any folder of its path names. A reader that asks before each
// look at the file, and looks only when the answer is not quiet, sees every
// change another process makes, as a reader that stats every time does.
//
// Every watch of the process shares one kernel watch queue, so a quiet answer
// costs one read of it. Only a local file system reports every change, and
// only a path without symbolic links has no other way to change: elsewhere,
// in a child forked from the process that began watching, or when the kernel
// gives no watch, the answer is never quiet. Not safe for concurrent use of
// one watch; separate watches may be used on separate threads.
class PathWatch {
public:
    // `file` absolute; it and its folders need not exist yet.
    explicit PathWatch(std::filesystem::path file);
    PathWatch(const PathWatch&) = delete;
    PathWatch& operator=(const PathWatch&) = delete;

    // True when nothing can have changed the file since the previous call;
    // false on the first call and after any change. Whatever it answers,
    // changes from the start of this call on are caught by the next one.
    bool quiet();

    // For a writer about to write the file many times over itself: the
    // kernel stops reporting the file's writes (each one an event for this
    // watch and for every watch of its folder) until the next question,
    // which is not quiet and watches again; the next question of each
    // other watch of the same folder or file is not quiet either.
    void pause();

    // While one is alive on a thread, the watches that thread asks share one
    // read of the queue, made at the first question: no answer is older than
    // the start of the outermost one. Keep it around work that never waits on
    // a person or on another process. Nests.
    class AskTogether {
    public:
        AskTogether() noexcept;
        ~AskTogether();
        AskTogether(const AskTogether&) = delete;
        AskTogether& operator=(const AskTogether&) = delete;

    private:
        bool outermost_;
    };

    struct Interest {
        int watch = -1;
        // The name in the watched folder; empty for the watched file or
        // folder itself.
        std::string name;
    };

private:
    bool arm();

    std::filesystem::path file_;
    std::vector<Interest> interests_;
    // From here on interests_ are of the deepest folder and the file: the
    // watches that report the file's writes.
    std::size_t writesReportedFrom_ = 0;
    // What each interest's count read when the watch was last armed or
    // asked, and the queue's overflows then.
    std::vector<std::uint64_t> seen_;
    std::uint64_t overflowsSeen_ = 0;
    bool armed_ = false;
    bool givenUp_ = false;
};

} // namespace quorvel::platform::files
