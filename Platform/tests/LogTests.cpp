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
    log.debug("dropped below the minimum level");
    Log("Agent", "app.quorvel.headless").error("failed");
    const std::string output = ::testing::internal::GetCapturedStderr();
    setMinimumLogLevel(saved);

    EXPECT_EQ(output, "app.quorvel [VaultStore] notice: opened\\nforged line\n"
                      "app.quorvel.headless [Agent] error: failed\n");
}

} // namespace
} // namespace quorvel::platform
