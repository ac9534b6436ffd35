/*
 * Checks password verification and the evaluation flow built on it against real PAM, with a user
 * created for the run. A scripted password field takes the place of the person at the screen:
 * evaluating opens the field under an id, the test types into it or dismisses it by that id, and
 * the reply comes back through a callback. The tests run the main executor by hand, so work queued
 * on it moves only while a test pumps it.
 */
#include "Platform/LocalAuthentication/DeviceOwnerAuthentication.hpp"
#include "Platform/LocalAuthentication/PamPasswordCheck.hpp"

#include "TestSupport/PasswordUser.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>

namespace quorvel::platform {
namespace {

using Error = DeviceOwnerAuthentication::Error;

// A field the test types into: it remembers what is open and submits or
// dismisses on the test's word.
class ScriptedField final : public PasswordFieldPresenting {
public:
    bool canPresent() const override { return display; }
    void open(std::uint64_t field, const std::string& reason, std::function<void(SecretBytes)> submitted,
              std::function<void()> dismissed) override {
        reasons[field] = reason;
        handlers[field] = {std::move(submitted), std::move(dismissed)};
    }
    // Erasing an absent id does nothing, so a repeated close is harmless. The reason stays in its
    // own map and can still be read afterwards.
    void close(std::uint64_t field) override { handlers.erase(field); }

    void type(std::uint64_t field, const std::string& password) {
        // Copied out of the map before the call: if the callback closes this field, the erase
        // would otherwise destroy the function while it runs. An id that is not open makes at()
        // throw.
        auto submitted = handlers.at(field).first;
        submitted(SecretBytes(password));
    }
    void dismiss(std::uint64_t field) {
        auto dismissed = handlers.at(field).second;
        dismissed();
    }

    bool display = true;
    std::map<std::uint64_t, std::string> reasons;
    std::map<std::uint64_t, std::pair<std::function<void(SecretBytes)>, std::function<void()>>> handlers;
};

class LocalAuthenticationTest : public ::testing::Test {
protected:
    // A skip or a fatal failure here keeps the test body from running, which is why the bodies
    // dereference user without checking it.
    void SetUp() override {
        if (auto why = quorvel::testing::PasswordUser::whyUnavailable()) {
            GTEST_SKIP() << "real pam_unix with a user of the run's own " << *why;
        }
        user.emplace();
        ASSERT_TRUE(user->ready()) << "could not create the test user";
    }

    // Runs the main executor until `done` or 30 seconds pass (pam_unix
    // waits about two seconds after a wrong password).
    void runUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // Running out of time is not reported, so callers must check the outcome themselves.
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            // Sleeps only when nothing was pending, so tasks that queue further tasks run on
            // without a delay.
            if (executor.runPending() == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
    }

    MainExecutor executor;
    std::optional<quorvel::testing::PasswordUser> user;
};

TEST_F(LocalAuthenticationTest, PamChecksTheLoginPasswordOfARealUser) {
    const PamPasswordCheck pam(user->service());
    EXPECT_TRUE(pam.canStart(user->name()));
    EXPECT_TRUE(pam.verify(user->name(), SecretBytes(user->password())));
    EXPECT_FALSE(pam.verify(user->name(), SecretBytes(user->password() + "x")));
    EXPECT_FALSE(pam.verify(user->name(), SecretBytes("")));
    // A password with a NUL in it would be cut short by PAM: never sent.
    EXPECT_FALSE(pam.verify(user->name(), SecretBytes(user->password() + std::string(1, '\0') + "x")));
    EXPECT_FALSE(pam.verify(user->name() + "nobody", SecretBytes(user->password())));
}

TEST_F(LocalAuthenticationTest, AnEvaluationRepliesOnceWithWhatThePersonDid) {
    struct Row {
        const char* what;
        std::function<void(ScriptedField&, std::uint64_t, const std::string&)> act;
        bool success;
        std::optional<Error> error;
    };
    const std::vector<Row> rows = {
        {"right password", [](auto& f, auto id, auto& pw) { f.type(id, pw); }, true, std::nullopt},
        {"wrong password", [](auto& f, auto id, auto& pw) { f.type(id, pw + "!"); }, false,
         Error::authenticationFailed},
        {"field closed", [](auto& f, auto id, auto&) { f.dismiss(id); }, false, Error::userCancel},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row gets its own field and authentication object, so no open field or pending
        // request carries over.
        ScriptedField field;
        DeviceOwnerAuthentication authentication(executor, field, PamPasswordCheck(user->service()),
                                                 user->name());
        ASSERT_TRUE(authentication.canEvaluate());
        int replies = 0;
        // Starts as the opposite of the expected value, so a reply that never comes fails the
        // comparison: the first row expects true and starts at false.
        bool success = !row.success;
        std::optional<Error> error;
        const auto id =
            authentication.evaluate("Confirm Direct CLI approval.", [&](bool ok, std::optional<Error> e) {
                ++replies;
                success = ok;
                error = e;
            });
        // The id returned by evaluate is also the field's key. The field must already be open at
        // this point, or at() throws.
        EXPECT_EQ(field.reasons.at(id), "Confirm Direct CLI approval.");
        row.act(field, id, user->password());
        // Returns at once if the action has already brought the reply.
        runUntil([&] { return replies > 0; });
        EXPECT_EQ(replies, 1);
        EXPECT_EQ(success, row.success);
        EXPECT_EQ(error, row.error);
        EXPECT_TRUE(field.handlers.empty()) << "the field stays open";
    }
}

TEST_F(LocalAuthenticationTest, InvalidatingClosesTheFieldAndIgnoresTheLateResult) {
    ScriptedField field;
    DeviceOwnerAuthentication authentication(executor, field, PamPasswordCheck(user->service()),
                                             user->name());
    std::vector<std::pair<bool, std::optional<Error>>> replies;
    const auto id = authentication.evaluate("reason", [&](bool ok, auto e) { replies.emplace_back(ok, e); });
    // The right password is on its way through PAM when the request ends.
    field.type(id, user->password());
    // The executor has not run since the password was typed, so a result queued on it cannot have
    // been delivered yet.
    authentication.invalidate(id);
    // The reply must arrive during invalidate itself, as nothing is pumped in between. The
    // assertion is fatal because the next line indexes the first element.
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0], std::make_pair(false, std::optional(Error::invalidated)));
    EXPECT_TRUE(field.handlers.empty());
    // Let the check finish: its success must not reach anyone.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < until) {
        executor.runPending();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(replies.size(), 1u);
    // Invalidating a request that has already ended must not reply a second time.
    authentication.invalidate(id);
    EXPECT_EQ(replies.size(), 1u);
}

TEST_F(LocalAuthenticationTest, NothingCanBeEvaluatedWithoutADisplayOrAStartingPam) {
    ScriptedField field;
    field.display = false;
    DeviceOwnerAuthentication noDisplay(executor, field, PamPasswordCheck(user->service()), user->name());
    EXPECT_FALSE(noDisplay.canEvaluate());
    std::optional<Error> error;
    // The refusal is expected before evaluate returns, without running the executor and without
    // opening a field.
    noDisplay.evaluate("reason", [&](bool, auto e) { error = e; });
    EXPECT_EQ(error, Error::notAvailable);
    EXPECT_TRUE(field.handlers.empty());

    // With the display back, the empty user name is the only thing left that can cause the
    // refusal.
    field.display = true;
    DeviceOwnerAuthentication noUser(executor, field, PamPasswordCheck(user->service()), "");
    EXPECT_FALSE(noUser.canEvaluate());
}

} // namespace
} // namespace quorvel::platform
