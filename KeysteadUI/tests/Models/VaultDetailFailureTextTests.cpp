#include "KeysteadUI/VaultDetail/Models/VaultItemDetail.hpp"

#include "Platform/Result/LocalizedError.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace quorvel {
namespace {

// The pane shows a typed failure in its own words; any other as the fixed
// text, its words only in the log.
TEST(VaultDetailFailureText, TypedFailuresKeepTheirWordsAndOthersSayWhatToDoNext) {
    const std::string fixed =
        "The item could not be read or saved. Try again, and restart Quorvel if it keeps failing.";
    struct Case {
        std::exception_ptr failure;
        std::string shown;
    };
    const Case cases[] = {
        {std::make_exception_ptr(VaultDetailFailure("The item is no longer in the vault.")),
         "The item is no longer in the vault."},
        {std::make_exception_ptr(platform::LocalizedError(3, "The keychain is locked.")),
         "The keychain is locked."},
        {std::make_exception_ptr(std::runtime_error("sqlite3_step: SQLITE_BUSY")), fixed},
    };
    for (const auto& each : cases) {
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(vaultDetailFailureText(each.failure), each.shown);
        const auto logged = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(logged.find("SQLITE_BUSY") != std::string::npos, each.shown == fixed) << logged;
    }
}

} // namespace
} // namespace quorvel
