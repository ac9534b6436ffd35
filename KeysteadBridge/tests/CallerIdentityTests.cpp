/*
 * Checks how the identity of a calling process, with its parent process nested inside, is written
 * to JSON and read back. Sample records are built afresh by two helpers, and each test changes a
 * copy or its JSON form. Some fields stay in memory: they count when two identities are compared
 * but are not written, so such an identity isn't equal to itself after a round trip.
 */
#include "KeysteadBridge/Caller/CallerIdentity.hpp"

#include "TestSupport/Wire/BridgeTestSupport.hpp"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using testing::decodeAfter;
using testing::roundTrip;

ParentProcessInfo terminal() {
    ParentProcessInfo process;
    process.pid = 640;
    process.processName = "gnome-terminal-server";
    process.bundleIdentifier = "gnome-terminal-server";
    process.isPlatformBinary = true;
    process.executablePath = "/usr/libexec/gnome-terminal-server";
    process.arguments = std::vector<std::string>{"/usr/libexec/gnome-terminal-server"};
    process.startTimeSeconds = 1797518421;
    return process;
}

// Leaves shellAncestryPrefix and hostCommand unset, so this record survives a round trip
// unchanged.
CallerIdentity caller() {
    CallerIdentity identity;
    identity.pid = 812;
    identity.processName = "quorvel";
    identity.bundleIdentifier = "quorvel";
    identity.signingTeamId = "Q7RV4TEAM2";
    identity.signingIdentity = "Quorvel (Q7RV4TEAM2)";
    identity.parentProcess = terminal();
    identity.controllingTerminal = "pts/3";
    return identity;
}

TEST(CallerIdentityTests, RoundTripsWithEveryField) {
    EXPECT_EQ(roundTrip(caller()), caller());
    ParentProcessInfo bare;
    bare.pid = 1;
    bare.processName = "unknown";
    EXPECT_EQ(roundTrip(bare), bare);
    // Unset optional fields are left out of the JSON, not written as null.
    EXPECT_EQ(bare.toJson(), Json({{"pid", 1}, {"processName", "unknown"}}));
}

TEST(CallerIdentityTests, InMemoryFieldsAreNeverWrittenButCountForEquality) {
    CallerIdentity withShells = caller();
    withShells.shellAncestryPrefix = std::vector<ParentProcessInfo>{terminal()};
    withShells.hostCommand = "quorvel get 'my key'";
    EXPECT_EQ(withShells.toJson(), caller().toJson());
    EXPECT_NE(withShells, caller());
    const CallerIdentity readBack = roundTrip(withShells);
    EXPECT_FALSE(readBack.shellAncestryPrefix);
    EXPECT_FALSE(readBack.hostCommand);
    // What was read back has lost both in-memory fields, so it equals the plain caller and no
    // longer the original.
    EXPECT_NE(readBack, withShells);
    EXPECT_EQ(readBack, caller());
}

TEST(CallerIdentityTests, ReadingRules) {
    // Null reads as absent, unknown keys are dropped.
    const auto tolerant = decodeAfter(caller(), [](Json& value) {
        // Null is accepted for optional fields, at the top level and inside the parent process
        // alike; for the required processName it is refused below.
        value["signingIdentity"] = nullptr;
        value["parentProcess"]["arguments"] = nullptr;
        value["addedLater"] = true;
    });
    ASSERT_TRUE(tolerant);
    EXPECT_FALSE(tolerant->signingIdentity);
    EXPECT_FALSE(tolerant->parentProcess->arguments);

    // Required fields can't be missing or null. 2147483648 is one more than a signed 32-bit
    // process ID can hold, and 8.5 isn't rounded. Types are strict too: 1 doesn't pass for true,
    // nor 3 for text. A fault inside the parent process refuses the whole caller instead of
    // dropping the parent.
    const std::vector<std::function<void(Json&)>> refused = {
        [](Json& value) { value.erase("pid"); },
        [](Json& value) { value["processName"] = nullptr; },
        [](Json& value) { value["pid"] = 2147483648LL; },
        [](Json& value) { value["pid"] = 8.5; },
        [](Json& value) { value["parentProcess"]["startTimeSeconds"] = -1; },
        [](Json& value) { value["parentProcess"]["isPlatformBinary"] = 1; },
        [](Json& value) { value["parentProcess"].erase("processName"); },
        [](Json& value) { value["hostProcess"] = "gnome-terminal-server"; },
        [](Json& value) { value["controllingTerminal"] = 3; },
    };
    for (const auto& change : refused) {
        EXPECT_FALSE(decodeAfter(caller(), change));
    }
}

} // namespace
} // namespace quorvel
