/*
 * Checks two decisions about an SSH key: for which hosts it may be used, and which type it has.
 * The host tests try matchesPattern on single patterns and then matches on a whole list of them.
 * The type tests call detect on stored public key files, on made-up text that probes the length
 * limits, on damaged copies, and on keys newly made by ssh-keygen.
 */
#include "KeysteadCore/SSHAgent/SSHHostMatcher.hpp"
#include "KeysteadCore/SSHAgent/SSHKeyTypeDetector.hpp"

#include "Platform/Files/FileIO.hpp"

#include <gtest/gtest.h>

#include "SSHTestSupport.hpp"

#include <filesystem>

namespace quorvel {
namespace {

using Bytes = std::vector<std::uint8_t>;

const std::filesystem::path sshDataDir = std::filesystem::path(QUORVEL_TEST_DATA_DIR) / "ssh";

TEST(SSHHostMatcher, MatchesHostsAgainstPatterns) {
    struct Case {
        std::string host;
        std::string pattern;
        bool matches;
    };
    // Without its star, "*.corp.test" asks for a host that ends in ".corp.test", whatever comes
    // before: a.b.corp.test fits and so does .corp.test itself, but corp.test lacks the dot.
    // Letter case is ignored, while spaces are compared as they stand.
    const std::vector<Case> cases = {
        {"git.corp.test", "*.corp.test", true},
        {"a.b.corp.test", "*.corp.test", true},
        {"GIT.CORP.TEST", "*.corp.test", true},
        {"git.corp.test", "*.CORP.test", true},
        {"corp.test", "*.corp.test", false},
        {"badcorp.test", "*.corp.test", false},
        {".corp.test", "*.corp.test", true},
        {"corp.TEST", "Corp.test", true},
        {"corp.test", " corp.test", false},
        {"corp.test ", "corp.test", false},
        {"git.corp.test", "corp.test", false},
        // Only a leading "*." is a wildcard; everything else is plain text.
        {"anything", "*", false},
        {"*", "*", true},
        {"gitcorp.test", "*corp.test", false},
        {"git.corp.test", "git.*.test", false},
        {"git.corp.test", "*.corp.*", false},
        {"", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("host '" + c.host + "', pattern '" + c.pattern + "'");
        EXPECT_EQ(SSHHostMatcher::matchesPattern(c.host, c.pattern), c.matches);
    }
}

TEST(SSHHostMatcher, AKeyWithoutBoundHostsMayBeUsedAnywhere) {
    struct Case {
        std::string host;
        std::vector<std::string> patterns;
        bool matches;
    };
    // An empty list sets no limit, but a list with one blank pattern does and turns any.example
    // away. Otherwise one fitting pattern is enough, wherever it stands in the list.
    const std::vector<Case> cases = {
        {"any.example", {}, true},
        {"", {}, true},
        {"b.test", {"a.test", "b.test"}, true},
        {"c.test", {"a.test", "b.test"}, false},
        {"x.corp.test", {"a.test", "*.corp.test"}, true},
        {"any.example", {""}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(SSHHostMatcher::matches(c.host, c.patterns), c.matches);
    }
}

// The recorded failure matters, because detect also accepts empty text and answers ed25519, which
// could pass for a correct result.
std::string readText(const std::filesystem::path& path) {
    std::error_code error;
    auto text = platform::files::readTextFile(path, error);
    if (!text) {
        ADD_FAILURE() << "cannot read " << path << ": " << error.message();
        return {};
    }
    return *text;
}

// Public keys written by ssh-keygen. There is no ECDSA key type, so ECDSA
// keys fall through to the default like any unknown algorithm.
TEST(SSHKeyTypeDetector, ClassifiesKeysMadeBySSHKeygen) {
    const std::vector<std::pair<std::string, SSHKeyType>> cases = {
        {"ed25519.pub", SSHKeyType::ed25519},   {"rsa-2048.pub", SSHKeyType::rsa2048},
        {"rsa-3072.pub", SSHKeyType::rsa3072},  {"rsa-4096.pub", SSHKeyType::rsa4096},
        {"ecdsa-256.pub", SSHKeyType::ed25519}, {"ecdsa-384.pub", SSHKeyType::ed25519},
        {"ecdsa-521.pub", SSHKeyType::ed25519},
    };
    for (const auto& [file, expected] : cases) {
        SCOPED_TRACE(file);
        const auto text = readText(sshDataDir / file);
        EXPECT_EQ(SSHKeyTypeDetector::detect(text), expected);
    }
}

TEST(SSHKeyTypeDetector, ReadsTheTypeFromTheTextAlone) {
    // A run of the letter A stands in for the key data, since the RSA size is judged by the length
    // of that field and not by its content.
    const auto blob = [](std::size_t length) { return std::string(length, 'A'); };
    // The limits lie at 450 and 620 characters: 449 is still rsa2048, 450 to 619 is rsa3072, and
    // 620 starts rsa4096. Only the second field is measured, so 619 characters plus " me@host"
    // stay rsa3072, and extra spaces before the field do not count. The prefix is case-sensitive,
    // and text without it gets the default ed25519.
    const std::vector<std::pair<std::string, SSHKeyType>> cases = {
        {"\n\n  ssh-ed25519 AAAAC3Nza comment\n", SSHKeyType::ed25519},
        {"ssh-rsa " + blob(449), SSHKeyType::rsa2048},
        {"ssh-rsa " + blob(450), SSHKeyType::rsa3072},
        {"ssh-rsa " + blob(619) + " me@host", SSHKeyType::rsa3072},
        {"ssh-rsa " + blob(620), SSHKeyType::rsa4096},
        {"ssh-rsa    " + blob(372) + "   comment with spaces", SSHKeyType::rsa2048},
        {"\t ssh-rsa " + blob(716) + "\r\n", SSHKeyType::rsa4096},
        // Trimmed, a bare "ssh-rsa" lacks the space that marks an RSA line.
        {"ssh-rsa", SSHKeyType::ed25519},
        {"ssh-rsa   \n", SSHKeyType::ed25519},
        {"SSH-RSA " + blob(716), SSHKeyType::ed25519},
        {"ecdsa-sha2-nistp256 AAAAE2VjZHNh", SSHKeyType::ed25519},
        {"not a key", SSHKeyType::ed25519},
        {"", SSHKeyType::ed25519},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text.substr(0, 40));
        EXPECT_EQ(SSHKeyTypeDetector::detect(text), expected);
    }
}

// Cut and flipped key files must never upset the detector, which reads
// whatever a user or an import hands it.
TEST(SSHKeyTypeDetector, SurvivesCutsAndByteFlipsOfKeyFiles) {
    for (const std::string file : {"ed25519.pub", "rsa-2048.pub", "ecdsa-384.pub"}) {
        const auto text = readText(sshDataDir / file);
        for (std::size_t index = 0; index < text.size(); ++index) {
            // The answer is discarded, as a damaged file may come out as any type; the point is
            // that detect returns at all.
            SSHKeyTypeDetector::detect(std::string_view(text).substr(0, index));
            for (const char mask : {'\xFF', '\x01'}) {
                auto mutated = text;
                mutated[index] = static_cast<char>(mutated[index] ^ mask);
                SSHKeyTypeDetector::detect(mutated);
            }
        }
    }
}

// Fresh keys from this machine's ssh-keygen, in case its output ever changes
// from the stored files.
TEST(SSHKeyTypeDetector, ClassifiesFreshKeysFromTheInstalledSSHKeygen) {
    if (!testing::hasProgram("ssh-keygen")) {
        GTEST_SKIP() << "ssh-keygen (openssh-client) is not installed";
    }
    struct Case {
        std::string type;
        std::string bits;
        SSHKeyType expected;
    };
    const std::vector<Case> cases = {
        {"ed25519", "", SSHKeyType::ed25519},
        {"rsa", "2048", SSHKeyType::rsa2048},
        {"rsa", "3072", SSHKeyType::rsa3072},
        {"rsa", "4096", SSHKeyType::rsa4096},
    };
    const auto folder = std::filesystem::temp_directory_path();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type + c.bits);
        const auto keyPath = folder / ("key-" + c.type + c.bits);
        // Passing the passphrase with -N keeps ssh-keygen from stopping to ask for one.
        std::vector<std::string> arguments = {"ssh-keygen", "-q", "-t",         c.type, "-N",
                                              "",           "-C", "fresh@test", "-f",   keyPath.string()};
        // Ed25519 keys have one fixed size, so that row leaves bits empty and -b is omitted.
        if (!c.bits.empty()) {
            arguments.insert(arguments.end(), {"-b", c.bits});
        }
        // Stops the test if ssh-keygen could not run or reported an error, since there would be no
        // key to read. The public half is in a second file, named after the key path with .pub
        // added.
        ASSERT_EQ(testing::runProgram(arguments), 0);
        EXPECT_EQ(SSHKeyTypeDetector::detect(readText(keyPath.string() + ".pub")), c.expected);
    }
}

} // namespace
} // namespace quorvel
