/*
 * Checks the exact text that a Log writes to standard error, caught with gtest's capture. One test
 * covers the line layout, the level filter and a subsystem given by the caller; the other runs a
 * table of messages against their escaped forms. Both set the shared minimum level to info first
 * and restore the saved value at the end.
 */
#include "Platform/Log/Log.hpp"

#include <gtest/gtest.h>

namespace quorvel::platform {
namespace {

TEST(LogTests, WritesOneLineWithSubsystemAndCategory) {
    const LogLevel saved = minimumLogLevel();
    setMinimumLogLevel(LogLevel::info);
    const Log log("VaultStore");

    ::testing::internal::CaptureStderr();
    log.notice("opened\nforged line");
    // debug ranks below info, so the expected text goes straight from the notice line to the error
    // line.
    log.debug("dropped below the minimum level");
    Log("Agent", "app.quorvel.headless").error("failed");
    const std::string output = ::testing::internal::GetCapturedStderr();
    setMinimumLogLevel(saved);

    EXPECT_EQ(output, "app.quorvel [VaultStore] notice: opened\\nforged line\n"
                      "app.quorvel.headless [Agent] error: failed\n");
}

TEST(LogTests, WritesControlAndDirectionCharactersAsEscapes) {
    const LogLevel saved = minimumLogLevel();
    setMinimumLogLevel(LogLevel::info);
    // The NUL case passes its length, 12, because a plain literal would end at the NUL. Some
    // literals are split after a hex escape, since the 2 of "2J" would otherwise be read as part
    // of it. Malformed UTF-8 passes through unchanged.
    const struct {
        std::string message;
        std::string written;
    } cases[] = {
        {"bell\a escape\x1b[31mred", "bell\\x07 escape\\x1b[31mred"},
        {std::string("nul\0tab\tdel\x7f", 12), "nul\\x00tab\\tdel\\x7f"},
        {"csi \xC2\x9B"
         "2J next \xC2\xA0kept",
         "csi \\u009b"
         "2J next \xC2\xA0kept"},
        {"\xE2\x80\xAE"
         "evil\xE2\x80\xAC \xE2\x81\xA6iso\xE2\x81\xA9 \xE2\x80\x94"
         "dash",
         "\\u202eevil\\u202c \\u2066iso\\u2069 \xE2\x80\x94"
         "dash"},
        {"caf\xC3\xA9 \xF0\x9F\x94\x91", "caf\xC3\xA9 \xF0\x9F\x94\x91"},
        // The marks that show nothing: zero-width space, left-to-right mark,
        // zero-width joiner, word joiner, byte-order mark and a tag.
        {"pass\xE2\x80\x8Bword \xE2\x80\x8Ert\xE2\x80\x8D \xE2\x81\xA0"
         "x\xEF\xBB\xBF \xF3\xA0\x80\x81",
         "pass\\u200bword \\u200ert\\u200d \\u2060x\\ufeff \\U000e0001"},
        {"bad \xE2\x80 \xFF end", "bad \xE2\x80 \xFF end"},
    };
    for (const auto& item : cases) {
        ::testing::internal::CaptureStderr();
        Log("Project").info(item.message);
        const std::string output = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(output, "app.quorvel [Project] info: " + item.written + "\n") << item.written;
    }
    setMinimumLogLevel(saved);
}

} // namespace
} // namespace quorvel::platform
