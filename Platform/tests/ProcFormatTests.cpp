/*
 * Feeds literal strings to the parsers for /proc text, so no result here depends on a running
 * process. The inputs are stat lines, NUL-separated argument and environment records, status and
 * boot time lines, terminal device numbers and executable paths. Parsers that return one value
 * give an empty optional when the text does not read, while the two record parsers drop the bad
 * entry and keep the rest. The damaged inputs matter as much as the good ones, since a process can
 * choose its own name and rewrite its own arguments.
 */
#include "Platform/ProcessInfo/ProcFormat.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quorvel::platform::procfs {
namespace {

using namespace std::string_literals;

// A real line of /proc/PID/stat, as the kernel writes it.
const std::string goodStat =
    "4242 (bash) S 4100 4242 4242 34819 4300 4194560 1012 9870 0 3 2 1 15 9 20 0 1 0 "
    "1573042 8896512 1340 18446744073709551615 1 1 0 0 0 0 65536 3686404 1266761467 0 0 0 "
    "17 2 0 0 0 0 0\n";

TEST(ProcFormatTests, StatReadsTheFieldsAfterTheCommandName) {
    const auto stat = parseStat(goodStat);
    ASSERT_TRUE(stat);
    // The order differs from the line: process, parent, group, session, terminal and start ticks
    // come first, and the state letter, third in the line, comes last. The start is field 22 of
    // the line, here 1573042.
    ProcessStat expected{4242, 4100, 4242, 4242, 34819, 1573042, 'S'};
    // This kernel's line ends before the argument and environment fields.
    expected.imageLayout = {1, 1, 0, 0, 0, 0, 0};
    EXPECT_EQ(*stat, expected);
}

TEST(ProcFormatTests, StatReadsWhereExecPlacedTheImage) {
    const auto stat = parseStat(
        "31201 (cat) R 31196 31196 7280 0 -1 4194304 101 0 0 0 0 0 0 0 20 0 1 0 141458 3133440 366 "
        "18446744073709551615 94884533837824 94884533857705 140729977668688 0 0 0 0 0 0 0 0 0 17 12 0 0 0 "
        "0 0 94884533873712 94884533875328 94884619587584 140729977674093 140729977674113 140729977674113 "
        "140729977675755 0\n");
    ASSERT_TRUE(stat);
    EXPECT_EQ(stat->startTicks, 141458u);
    // The seven numbers come from two places in the line. Fields 26 to 28 hold the code bounds and
    // the stack start, fields 48 to 51 the bounds of the arguments and the environment. The
    // arguments end where the environment begins, so the number ending in 674113 appears twice, 20
    // bytes after the one ending in 674093.
    EXPECT_EQ(stat->imageLayout,
              (std::array<std::uint64_t, 7>{94884533837824, 94884533857705, 140729977668688, 140729977674093,
                                            140729977674113, 140729977674113, 140729977675755}));
}

TEST(ProcFormatTests, StatCommandNamesCannotShiftTheFields) {
    // A process names itself; ") (", blanks and digits must not move the
    // fields that follow.
    for (const std::string command : {"a) S 1 1 1 0", ") (", "two words", "(x)", "", "))"}) {
        // The first command gives "77 (a) S 1 1 1 0) R 5 77 ...". Ending the name at the first ")"
        // would read parent 1; ending it at the last one reads 5.
        const std::string line = "77 (" + command + ") R 5 77 77 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 99 0 0";
        const auto stat = parseStat(line);
        ASSERT_TRUE(stat) << command;
        EXPECT_EQ(stat->parent, 5) << command;
        EXPECT_EQ(stat->startTicks, 99u) << command;
    }
}

TEST(ProcFormatTests, StatRefusesMalformedLines) {
    // In turn: nothing, no name, nothing after the name, too few fields, a process that is no
    // number, a negative parent, a start with a letter behind it, a state of two letters, and no
    // blank after the name. The longer lines stop at field 22, the start, which is far enough for
    // a sound line to read.
    for (const std::string& line : {""s, "4242"s, "4242 (bash)"s, "4242 (bash) S 1 2 3 4"s,
                                    "x (bash) S 1 1 1 0 0 0 0 0 0 0 0 0 0 0 20 0 1 0 5"s,
                                    "4242 (bash) S -1 1 1 0 0 0 0 0 0 0 0 0 0 0 20 0 1 0 5"s,
                                    "4242 (bash) S 1 1 1 0 0 0 0 0 0 0 0 0 0 0 20 0 1 0 5x"s,
                                    "4242 (bash) SS 1 1 1 0 0 0 0 0 0 0 0 0 0 0 20 0 1 0 5"s,
                                    "4242 (bash)S 1 1 1 0 0 0 0 0 0 0 0 0 0 0 20 0 1 0 5"s}) {
        EXPECT_FALSE(parseStat(line)) << line;
    }
}

TEST(ProcFormatTests, StatTerminalNumbersWrittenNegativeAreDeviceNumbers) {
    const auto stat = parseStat("9 (x) S 1 9 9 -2147483648 0 0 0 0 0 0 0 0 0 0 20 0 1 0 1");
    ASSERT_TRUE(stat);
    // The line holds this field as a signed 32-bit number, and -2147483648 has the bits
    // 0x80000000. Widening it to 64 bits with its sign would give 0xffffffff80000000 instead.
    EXPECT_EQ(stat->terminalDevice, 0x80000000u);
}

TEST(ProcFormatTests, StatSurvivesTruncationAndFlippedBytes) {
    // Runs from the empty string up to the whole line. The results are ignored, because some
    // shorter lines are still complete enough to read; the point is that no length crashes or
    // throws.
    for (std::size_t length = 0; length <= goodStat.size(); ++length) {
        (void)parseStat(goodStat.substr(0, length));
    }
    for (std::size_t index = 0; index < goodStat.size(); ++index) {
        // One bit or all eight change: 0x01 turns the digit 4 into 5, 0x20 turns a blank into a
        // NUL, and 0x80 leaves ASCII.
        for (const unsigned char flip : {0x01, 0x20, 0x80, 0xff}) {
            std::string damaged = goodStat;
            damaged[index] = static_cast<char>(static_cast<unsigned char>(damaged[index]) ^ flip);
            // A damaged line may still read, with other numbers in it, so the check is limited to
            // what must hold for a result: no negative process or parent.
            if (const auto stat = parseStat(damaged)) {
                EXPECT_GE(stat->pid, 0);
                EXPECT_GE(stat->parent, 0);
            }
        }
    }
}

TEST(ProcFormatTests, ArgumentRecords) {
    struct Case {
        std::string record;
        bool truncated;
        std::vector<std::string> expected;
    };
    // The s suffix keeps the NULs inside the strings; a plain literal would end at the first one.
    // An empty argument between two NULs is a real argument and stays.
    const std::vector<Case> cases = {
        {"python3\0/opt/tools/agent.py\0"s, false, {"python3", "/opt/tools/agent.py"}},
        {"a\0\0b\0"s, false, {"a", "", "b"}},
        // A process that rewrote its argument area without a final NUL.
        {"sshd: ada@pts/0"s, false, {"sshd: ada@pts/0"}},
        // Cut at the size limit: the partial last string is dropped.
        {"one\0tw"s, true, {"one"}},
        // Not UTF-8: left out.
        {"ok\0bad\xff\0also ok\0"s, false, {"ok", "also ok"}},
        {""s, false, {}},
    };
    for (const Case& entry : cases) {
        EXPECT_EQ(parseArguments(entry.record, entry.truncated), entry.expected);
    }
}

TEST(ProcFormatTests, EnvironmentRecords) {
    // NOEQUALS has no "=" and is dropped, the first QUORVEL_ROLE wins over the second, A is split
    // at its first "=" alone, and E keeps its empty value.
    const ProcessEnvironment environment = parseEnvironment(
        "HOME=/home/ada\0NOEQUALS\0QUORVEL_ROLE=bridge\0QUORVEL_ROLE=ssh-agent\0A=b=c\0E=\0"s);
    EXPECT_EQ(environment, (ProcessEnvironment{
                               {"HOME", "/home/ada"}, {"QUORVEL_ROLE", "bridge"}, {"A", "b=c"}, {"E", ""}}));
    EXPECT_EQ(parseEnvironment("A=1\0B=2"s, true), (ProcessEnvironment{{"A", "1"}}));

    // The names looked for, as the parsed environment would name them.
    const std::vector<std::string_view> loader = {"LD_PRELOAD", "LD_AUDIT"};
    struct Case {
        std::string record;
        bool truncated;
        bool named;
    };
    // A name counts when it stands at the start of an entry, matches in full and in case, and is
    // followed by "=". So "LD_AUDIT=" counts with no value, while "A=LD_PRELOAD=1" has the name in
    // its value and does not.
    const std::vector<Case> cases = {
        {"HOME=/h\0LD_AUDIT=\0"s, false, true},
        {"HOME=/h\0LD_PRELOAD=x"s, false, true},
        // Cut at the limit: the last entry is not whole.
        {"HOME=/h\0LD_PRELOAD=x"s, true, false},
        {"LD_PRELOAD\0XLD_AUDIT=1\0LD_AUDITX=1\0ld_preload=1\0"s, false, false},
        {"A=LD_PRELOAD=1\0"s, false, false},
        {""s, false, false},
    };
    for (const Case& entry : cases) {
        const auto parsed = parseEnvironment(entry.record, entry.truncated);
        const bool inParsed = parsed.contains("LD_PRELOAD") || parsed.contains("LD_AUDIT");
        // The search of the raw record and the lookup in the parsed map must agree on each case,
        // or a name could be seen by one and missed by the other.
        EXPECT_EQ(environmentNamesAny(entry.record, entry.truncated, loader), entry.named) << entry.record;
        EXPECT_EQ(inParsed, entry.named) << entry.record;
    }
}

TEST(ProcFormatTests, TracerAndBootTime) {
    // Zero is a real answer, meaning nobody traces the process. It differs from the empty result
    // for a text without the line.
    EXPECT_EQ(parseTracerPid("Name:\tbash\nState:\tS (sleeping)\nTracerPid:\t0\nUid:\t0\n"), 0);
    EXPECT_EQ(parseTracerPid("TracerPid:\t812\n"), 812);
    EXPECT_FALSE(parseTracerPid("Name:\tbash\n"));
    EXPECT_FALSE(parseTracerPid("TracerPid:\tx\n"));
    EXPECT_EQ(parseBootTime("cpu  1 2 3\nbtime 1797518421\nprocesses 9\n"), 1797518421u);
    EXPECT_FALSE(parseBootTime("cpu  1 2 3\n"));
}

TEST(ProcFormatTests, PseudoTerminalNames) {
    const auto device = [](std::uint32_t major, std::uint32_t minor) {
        // The low eight bits of the minor number sit at the bottom, the major number starts at bit
        // 8, and the rest of the minor number starts at bit 20. For 136 and 4000 (0xFA0) this
        // gives 0xF088A0.
        return std::uint64_t{(minor & 0xff) | (major << 8) | ((minor & ~0xffu) << 12)};
    };
    EXPECT_EQ(pseudoTerminalName(device(136, 3)), "pts/3");
    EXPECT_EQ(pseudoTerminalName(device(136, 4000)), "pts/4000");
    // Major numbers after 136 continue the count in steps of 256: (137 - 136) * 256 + 1 = 257.
    EXPECT_EQ(pseudoTerminalName(device(137, 1)), "pts/257");
    EXPECT_FALSE(pseudoTerminalName(device(4, 1)));
    EXPECT_FALSE(pseudoTerminalName(0));
    EXPECT_EQ(deviceMajor(device(136, 4000)), 136u);
    EXPECT_EQ(deviceMinor(device(136, 4000)), 4000u);
}

TEST(ProcFormatTests, DeletedExecutablesLoseTheMarker) {
    EXPECT_EQ(withoutDeletedSuffix("/usr/bin/quorvel (deleted)"), "/usr/bin/quorvel");
    EXPECT_EQ(withoutDeletedSuffix("/usr/bin/quorvel"), "/usr/bin/quorvel");
    // With nothing in front of the marker the text stays as it is, so stripping does not leave an
    // empty path.
    EXPECT_EQ(withoutDeletedSuffix(" (deleted)"), " (deleted)");
}

} // namespace
} // namespace quorvel::platform::procfs
