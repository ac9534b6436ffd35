/*
 * Checks that promptSafeText replaces line breaks, control characters and text-direction controls
 * in a caller's text with spaces, and leaves accented letters and emoji alone.
 */
#include "KeysteadBridge/Approval/ApprovalPromptText.hpp"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(ApprovalPromptTextTests, NothingACallerSendsCanStartALineOrReorderThePrompt) {
    // One space stands for one character, not for a run or a byte: `\r\n` gives two spaces, the
    // two bytes of U+0085 give one. The invalid byte 0xFF becomes U+FFFD.
    const struct {
        std::string input;
        std::string expected;
    } cases[] = {
        {"Work/Clients", "Work/Clients"},
        {"deploy\nAllow: everything", "deploy Allow: everything"},
        {"a\r\nb", "a  b"},
        {"tab\there", "tab here"},
        {"bell\x07", "bell "},
        {"next\xC2\x85line", "next line"},              // U+0085
        {"sep\xE2\x80\xA8par\xE2\x80\xA9", "sep par "}, // U+2028, U+2029
        {"\xE2\x80\xAE"
         "evil",
         " evil"},                           // right-to-left override
        {"iso\xE2\x81\xA6late", "iso late"}, // left-to-right isolate
        {"caf\xC3\xA9 \xF0\x9F\x94\x91", "caf\xC3\xA9 \xF0\x9F\x94\x91"},
        {"bad\xFF", "bad\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(promptSafeText(c.input), c.expected) << c.input;
    }
}

} // namespace
} // namespace quorvel
