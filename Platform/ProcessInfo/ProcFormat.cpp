/*
 * Turns text that the caller has read from /proc into values, without opening a file or keeping
 * state between calls. The helpers split the text into views of the caller's buffer, and the
 * parsers copy what they need out of those views, so a result may outlive its input. Decimal
 * numbers pass through parseInteger, which takes a whole field or nothing. The device functions
 * take apart the terminal number that parseStat delivers.
 */
#include "Platform/ProcessInfo/ProcFormat.hpp"

#include "Platform/UTF8/UTF8.hpp"

#include <array>
#include <charconv>
#include <cstdint>

namespace quorvel::platform::procfs {

namespace {

template <class Integer>
std::optional<Integer> parseInteger(std::string_view text) noexcept {
    Integer value{};
    // from_chars skips no blanks and takes no plus sign, and it reports a number too large for
    // Integer as an error. Comparing `end` with the end of the text refuses a number with
    // something after it, such as "12x".
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

// Fields separated by single blanks, as the kernel writes them.
std::vector<std::string_view> fields(std::string_view text) {
    std::vector<std::string_view> result;
    std::size_t start = 0;
    // `<=` lets a text that ends in a blank yield one last empty field. Two blanks in a row yield
    // an empty field as well, so positions stay countable: "a  b" gives "a", "" and "b".
    while (start <= text.size()) {
        const std::size_t blank = text.find(' ', start);
        const std::size_t end = blank == std::string_view::npos ? text.size() : blank;
        result.push_back(text.substr(start, end - start));
        if (blank == std::string_view::npos) {
            break;
        }
        start = blank + 1;
    }
    return result;
}

// Two NULs in a row give an empty string, which is kept, since an empty argument is a real one.
// The views point into `record` and end with its buffer.
std::vector<std::string_view> nulTerminated(std::string_view record, bool truncated) {
    std::vector<std::string_view> result;
    std::size_t start = 0;
    while (start < record.size()) {
        const std::size_t nul = record.find('\0', start);
        if (nul == std::string_view::npos) {
            // A process may overwrite its own argument area without a final
            // NUL; only a record cut at its size limit ends in a partial
            // string.
            if (!truncated) {
                result.push_back(record.substr(start));
            }
            break;
        }
        result.push_back(record.substr(start, nul - start));
        start = nul + 1;
    }
    return result;
}

// The rest of the first line that starts with `key`.
std::optional<std::string_view> lineValue(std::string_view text, std::string_view key) noexcept {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view line = text.substr(start, end - start);
        // The key has to carry its own separator, as in "btime ", or a longer name with the same
        // beginning would match too.
        if (line.starts_with(key)) {
            return line.substr(key.size());
        }
        start = end + 1;
    }
    return std::nullopt;
}

} // namespace

std::optional<ProcessStat> parseStat(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\0')) {
        text.remove_suffix(1);
    }
    const std::size_t open = text.find(" (");
    // The last ")" ends the name whatever the name holds. In "7 (a) b) S 1" `open` is 1 and
    // `close` is 7, so the fields start at the "S".
    const std::size_t close = text.rfind(')');
    // `close + 2 > text.size()` is tested before text[close + 1] is read, which keeps that read
    // inside the text. A name of no characters, "()", still passes, as `close` is then exactly
    // open + 2.
    if (open == std::string_view::npos || close == std::string_view::npos || close < open + 2 ||
        close + 2 > text.size() || text[close + 1] != ' ') {
        return std::nullopt;
    }
    const std::vector<std::string_view> rest = fields(text.substr(close + 2));
    // state, ppid, pgrp, session, tty_nr, ..., starttime (the 20th).
    if (rest.size() < 20 || rest[0].size() != 1) {
        return std::nullopt;
    }
    const auto pid = parseInteger<ProcessID>(text.substr(0, open));
    const auto parent = parseInteger<ProcessID>(rest[1]);
    const auto group = parseInteger<ProcessID>(rest[2]);
    const auto session = parseInteger<ProcessID>(rest[3]);
    // Written as a signed int: a large major number reads negative.
    const auto terminal = parseInteger<std::int64_t>(rest[4]);
    const auto start = parseInteger<std::uint64_t>(rest[19]);
    // The terminal may come as a signed or an unsigned 32-bit number, so both ranges are accepted;
    // anything wider cannot be a device number of this form.
    if (!pid || !parent || !group || !session || !terminal || !start || *pid < 0 || *parent < 0 ||
        *terminal < INT32_MIN || *terminal > UINT32_MAX) {
        return std::nullopt;
    }
    // Going through int32_t gives both spellings of one device the same value: -1 and 4294967295
    // both become 4294967295.
    ProcessStat stat{*pid,
                     *parent,
                     *group,
                     *session,
                     static_cast<std::uint32_t>(static_cast<std::int32_t>(*terminal)),
                     *start,
                     rest[0].front()};
    // Fields 26 to 28 and 48 to 51 of the line, counted from the pid; older
    // kernels write fewer, and those stay 0.
    constexpr std::array<std::size_t, 7> layoutFields = {26, 27, 28, 48, 49, 50, 51};
    for (std::size_t index = 0; index < layoutFields.size(); ++index) {
        // `rest` begins at the third field of the line, the state, so field 26 is rest[23] and
        // field 51 is rest[48].
        const std::size_t field = layoutFields[index] - 3;
        if (field < rest.size()) {
            stat.imageLayout[index] = parseInteger<std::uint64_t>(rest[field]).value_or(0);
        }
    }
    return stat;
}

std::vector<std::string> parseArguments(std::string_view record, bool truncated) {
    std::vector<std::string> result;
    for (const std::string_view argument : nulTerminated(record, truncated)) {
        // An argument left out here moves the later ones forward, so an index into the result need
        // not be the process's own argument index.
        if (text::isValidUTF8(argument)) {
            result.emplace_back(argument);
        }
    }
    return result;
}

ProcessEnvironment parseEnvironment(std::string_view record, bool truncated) {
    ProcessEnvironment result;
    for (const std::string_view entry : nulTerminated(record, truncated)) {
        const std::size_t equals = entry.find('=');
        if (equals == std::string_view::npos) {
            continue;
        }
        // Only the first "=" divides the entry: "A=b=c" is the name "A" with the value "b=c".
        // emplace leaves an entry already present as it is, which makes the first of two values
        // count.
        result.emplace(std::string(entry.substr(0, equals)), std::string(entry.substr(equals + 1)));
    }
    return result;
}

bool environmentNamesAny(std::string_view record, bool truncated, std::span<const std::string_view> names) {
    for (const std::string_view entry : nulTerminated(record, truncated)) {
        const std::size_t equals = entry.find('=');
        if (equals == std::string_view::npos) {
            continue;
        }
        const std::string_view name = entry.substr(0, equals);
        for (const std::string_view wanted : names) {
            // Whole names are compared, so "PATHX=1" does not answer for "PATH".
            if (name == wanted) {
                return true;
            }
        }
    }
    return false;
}

std::optional<ProcessID> parseTracerPid(std::string_view status) noexcept {
    std::optional<std::string_view> value = lineValue(status, "TracerPid:");
    if (!value) {
        return std::nullopt;
    }
    // The kernel puts a tab between the label and the number, and parseInteger would refuse it.
    while (!value->empty() && (value->front() == '\t' || value->front() == ' ')) {
        value->remove_prefix(1);
    }
    const auto tracer = parseInteger<ProcessID>(*value);
    return tracer && *tracer >= 0 ? tracer : std::nullopt;
}

std::optional<std::uint64_t> parseBootTime(std::string_view systemStat) noexcept {
    const auto value = lineValue(systemStat, "btime ");
    return value ? parseInteger<std::uint64_t>(*value) : std::nullopt;
}

std::uint32_t deviceMajor(std::uint64_t device) noexcept {
    // The major number lies in bits 8 to 19. 0x8801 gives 0x88, which is 136.
    return static_cast<std::uint32_t>((device >> 8) & 0xfff);
}

std::uint32_t deviceMinor(std::uint64_t device) noexcept {
    // The minor number is split: its low 8 bits are bits 0 to 7 of the device, its upper 12 are
    // bits 20 to 31. Shifting by 12 brings the upper part down to bit 8, so 0x108800 gives minor
    // 256 beside major 136.
    return static_cast<std::uint32_t>((device & 0xff) | ((device >> 12) & 0xfff00));
}

std::optional<std::string> pseudoTerminalName(std::uint64_t device) {
    // Unix98 pseudo-terminal slaves use the eight majors from 136, each
    // holding 256 terminals.
    constexpr std::uint32_t firstMajor = 136;
    constexpr std::uint32_t majorCount = 8;
    const std::uint32_t major = deviceMajor(device);
    if (device == 0 || major < firstMajor || major >= firstMajor + majorCount) {
        return std::nullopt;
    }
    // Each major continues the count where the one before stopped: major 137 with minor 5 is 1 *
    // 256 + 5, hence "pts/261".
    const std::uint64_t index = std::uint64_t{major - firstMajor} * 256 + deviceMinor(device);
    return "pts/" + std::to_string(index);
}

std::string withoutDeletedSuffix(std::string linkText) {
    constexpr std::string_view suffix = " (deleted)";
    // `>` instead of `>=` keeps a text that is nothing but the suffix, so the result is not
    // emptied by the cut.
    if (linkText.size() > suffix.size() && linkText.ends_with(suffix)) {
        linkText.resize(linkText.size() - suffix.size());
    }
    return linkText;
}

} // namespace quorvel::platform::procfs
