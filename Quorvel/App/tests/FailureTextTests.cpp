#include "KeysteadUI/Kit/Models/FailureText.hpp"
#include "Quorvel/App/StoreFailures.hpp"

#include "KeysteadUI/AccessCenter/Models/JITGrantControlling.hpp"
#include "KeysteadUI/Vault/Models/VaultListRepository.hpp"

#include "KeysteadData/Vault/VaultWorkspaceConversionError.hpp"

#include "Platform/Log/Log.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace quorvel {
namespace {

constexpr std::string_view untyped = "Refresh and try again.";

template <class Error>
std::exception_ptr thrown(Error error) {
    return std::make_exception_ptr(std::move(error));
}

// A typed error keeps its own text and nothing is logged; anything else
// shows the fixed text, and only the log has its words.
TEST(FailureText, TypedErrorsKeepTheirTextsAndOthersShowTheFixedOneAndAreLogged) {
    const platform::Log log("FailureTextTest");
    struct Case {
        std::exception_ptr failure;
        std::string shown;
        std::string logged;
    };
    const Case cases[] = {
        {thrown(VaultWorkspaceConversionError::invalidSource()),
         VaultWorkspaceConversionError::invalidSource().description(), ""},
        {thrown(AgentJITGrantBridgeClientError(AgentJITGrantBridgeClientError::Case::timeout)),
         "Quorvel Bridge did not respond.", ""},
        {thrown(std::runtime_error("open the project file: Permission denied")), std::string(untyped),
         "Saving the thing failed: open the project file: Permission denied"},
        {thrown(42), std::string(untyped), "Saving the thing failed: a failure of no known type"},
    };
    for (const auto& each : cases) {
        ::testing::internal::CaptureStderr();
        const auto shown = failureTextForPerson(each.failure, untyped, log, "Saving the thing");
        const auto written = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(shown, each.shown);
        if (each.logged.empty()) {
            EXPECT_EQ(written, "");
        } else {
            EXPECT_NE(written.find(each.logged), std::string::npos) << written;
        }
        EXPECT_EQ(typedFailureText(each.failure, log, "Saving the thing"),
                  each.logged.empty() ? std::optional(each.shown) : std::nullopt);
    }
}

// A store's typed failure reaches the list in its own words; any other as
// the fixed text, with its words in the log.
TEST(FailureText, AStoresUntypedFailureReachesTheListAsTheFixedText) {
    const auto listed = [](const std::exception_ptr& failure) {
        try {
            asListFailures<VaultListFailure>([&] { std::rethrow_exception(failure); });
        } catch (const VaultListFailure& caught) {
            return caught.description();
        }
        return std::string("nothing thrown");
    };
    const auto typed = VaultWorkspaceConversionError::invalidSource();
    EXPECT_EQ(listed(thrown(typed)), typed.description());
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(listed(thrown(std::runtime_error("sqlite: disk I/O error"))), storeFailureText);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("sqlite: disk I/O error"), std::string::npos);
}

} // namespace
} // namespace quorvel
