/*
 * Tests how a server key is judged against known_hosts entries, in three steps that build on each
 * other: the verdict on one file's text, the name under which the ssh client would record a host,
 * and the combined answer over several files. The fixture generates two keys and keeps the parts
 * of the first that entries are made of, so a verdict is nearly always about that key; the second
 * serves as a mismatch. The tests are skipped where OpenSSH is not available.
 */
#include "TestSupport/SSHAgent/SSHAgentTestSupport.hpp"

#include "QuorvelBridgeHost/SSHAgent/SSHKnownHostTrust.hpp"

#include "Platform/Files/Base64.hpp"
#include "Platform/Files/Paths.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Verdict = SSHKnownHostsVerdict;

class SSHKnownHostTrustTests : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto why = testing::whyNoOpenSSH()) {
            // A skip in SetUp also keeps the test body from running, so the bodies can rely on the
            // keys being there.
            GTEST_SKIP() << *why;
        }
        fs::create_directories(folder_);
        const auto key = testing::generateKey(folder_, "host", "ed25519");
        const auto other = testing::generateKey(folder_, "other", "ed25519");
        // A public key line is type, Base64 and an optional comment; extraction stops after two
        // fields and leaves the comment out.
        std::istringstream(key.publicKeyText) >> type_ >> base64_;
        std::string otherType;
        // The type is read only to step over it and reach the Base64.
        std::istringstream(other.publicKeyText) >> otherType >> otherBase64_;
        blob_ = platform::base64::decode(base64_).value();
    }

    // Builds an entry for the fixture's own key, with the marker, if there is one, in front of the
    // hosts. The closing newline lets calls be joined into a file of several lines.
    std::string line(const std::string& hosts, const std::string& marker = "") const {
        return (marker.empty() ? "" : marker + " ") + hosts + " " + type_ + " " + base64_ + "\n";
    }

    fs::path write(const std::string& name, const std::string& content) const {
        const fs::path path = folder_ / name;
        // The temporary stream closes at the end of this statement, so the content is in place
        // before the path is returned.
        std::ofstream(path) << content;
        return path;
    }

    const fs::path folder_ = platform::paths::temporaryDirectory() / "known";
    std::string type_;
    std::string base64_;
    std::string otherBase64_;
    Bytes blob_;
};

TEST_F(SSHKnownHostTrustTests, LinesMatchByPatternNegationMarkerAndKey) {
    // Some rows settle what wins. A matching negation beats a wildcard in the same entry, and a
    // revoked line beats a trusting one above it. The key itself decides, not the type column, so
    // a wrong type there still gives a match. Malformed lines match nothing.
    const struct {
        std::string name;
        std::string content;
        std::string host;
        // No value means the content as a whole could not be judged, as with bytes that are not
        // UTF-8; notFound means it was read and nothing matched.
        std::optional<Verdict> verdict;
    } cases[] = {
        {"plain name", line("example.test"), "example.test", Verdict::trusted},
        {"capitals in the entry and the name", line("Example.TEST"), "EXAMPLE.test", Verdict::trusted},
        {"trailing dot on the name", line("example.test"), "example.test.", Verdict::trusted},
        {"one of a list", line("a.test,example.test"), "example.test", Verdict::trusted},
        {"wildcard", line("*.test"), "example.test", Verdict::trusted},
        {"wildcard with matching negation", line("*.test,!example.test"), "example.test", Verdict::notFound},
        {"negation that does not match", line("!other.test,*.test"), "example.test", Verdict::trusted},
        {"bracketed name and port", line("[example.test]:2222"), "[example.test]:2222", Verdict::trusted},
        {"bracketed port differs", line("[example.test]:2223"), "[example.test]:2222", Verdict::notFound},
        {"another host", line("other.test"), "example.test", Verdict::notFound},
        {"another key", "example.test " + type_ + " " + otherBase64_ + "\n", "example.test",
         Verdict::notFound},
        {"key type column disagrees", "example.test ssh-rsa " + base64_ + "\n", "example.test",
         Verdict::trusted},
        {"revoked", line("example.test") + line("example.test", "@revoked"), "example.test",
         Verdict::revoked},
        {"revoked by any name", line("*", "@revoked"), "example.test", Verdict::revoked},
        {"cert-authority never trusts", line("example.test", "@cert-authority"), "example.test",
         Verdict::notFound},
        {"comment line", "#" + line("example.test"), "example.test", Verdict::notFound},
        {"hash further on is no comment",
         line("example.test").substr(0, line("example.test").size() - 1) + " # note\n", "example.test",
         Verdict::trusted},
        {"short line", "example.test " + type_ + "\n", "example.test", Verdict::notFound},
        {"key not Base64", "example.test " + type_ + " !!!\n", "example.test", Verdict::notFound},
        {"empty name", line("example.test"), "  ", Verdict::notFound},
        {"not UTF-8", std::string("\xff\xfe ") + line("example.test"), "example.test", std::nullopt},
        {"hashed, bad Base64", line("|1|!!!|!!!"), "example.test", Verdict::notFound},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SSHKnownHostTrustResolver::verdict(c.content, c.host, blob_), c.verdict) << c.name;
    }
}

TEST_F(SSHKnownHostTrustTests, HashedNamesMadeByOpenSSHMatchEveryFormOfTheName) {
    const fs::path file = write("hashed", line("example.test") + line("[example.test]:2222"));
    // ssh-keygen -H replaces the host names in the file itself with salted hashes.
    const auto hashed = testing::runTool("ssh-keygen", {"-H", "-f", file.string()});
    ASSERT_TRUE(hashed.termination.succeeded()) << hashed.standardError;
    const std::string content = testing::fileText(file);
    // With the plain name gone, a match below can only come through the hashes.
    ASSERT_EQ(content.find("example.test"), std::string::npos) << content;
    // A hash cannot be compared loosely, so capitals and a trailing dot have to be removed from
    // the name before it is hashed. The form with a port matches its own entry.
    for (const std::string name : {"example.test", "EXAMPLE.test", "example.test.", "[example.test]:2222"}) {
        EXPECT_EQ(SSHKnownHostTrustResolver::verdict(content, name, blob_), Verdict::trusted) << name;
    }
    EXPECT_EQ(SSHKnownHostTrustResolver::verdict(content, "other.test", blob_), Verdict::notFound);
}

TEST_F(SSHKnownHostTrustTests, TheRecordedNameComesFromTheClientsConfiguration) {
    // Port 22 gives the bare name and another valid port the bracketed form, while an alias
    // replaces both name and port. A port that is not a number from 1 to 65535, or a missing
    // hostname, gives no name. Of two hostname lines the last counts.
    const struct {
        std::string output;
        std::optional<std::string> name;
    } cases[] = {
        {"user me\nhostname example.test\nport 22\n", "example.test"},
        {"hostname example.test\nport 2222\n", "[example.test]:2222"},
        {"hostname example.test\nport 2222\nhostkeyalias alias.test\n", "alias.test"},
        {"hostname example.test\nport 0\n", std::nullopt},
        {"hostname example.test\nport twenty\n", std::nullopt},
        {"hostname example.test\nport 70000\n", std::nullopt},
        {"port 22\n", std::nullopt},
        {"", std::nullopt},
        {"hostname a.test\nport 22\nhostname b.test\n", "b.test"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SSHKnownHostTrustResolver::nameFromConfiguration(c.output), c.name) << c.output;
    }

    // No files are needed, since only the name is asked for here.
    SSHKnownHostTrustResolver resolver({});
    resolver.configurationFile = write("config", "Host moved\n  HostName example.test\n  Port 2222\n"
                                                 "Host aliased\n  Port 2222\n  HostKeyAlias alias.test\n");
    EXPECT_EQ(resolver.knownHostsName("moved"), "[example.test]:2222");
    EXPECT_EQ(resolver.knownHostsName("aliased"), "alias.test");
    // No Host block covers this name, so it comes back unchanged.
    EXPECT_EQ(resolver.knownHostsName("plain.test"), "plain.test");
    // The same name resolved a moment ago; if ssh cannot be run there is no answer, rather than
    // the name as typed.
    resolver.ssh = "/nonexistent/ssh";
    EXPECT_FALSE(resolver.knownHostsName("plain.test"));
}

TEST_F(SSHKnownHostTrustTests, ARevocationInAnyFileWinsOverTrustInAnother) {
    const fs::path trusting = write("trusting", line("[example.test]:2222"));
    const fs::path revoking = write("revoking", line("[example.test]:2222", "@revoked"));
    // Never created. The first case lists it ahead of the trusting file and still expects trust,
    // so an absent file is passed over and does not end the search.
    const fs::path missing = folder_ / "missing";
    const fs::path config = write("config", "Host moved\n  HostName example.test\n  Port 2222\n");
    const struct {
        std::string name;
        std::vector<fs::path> files;
        bool trusted;
    } cases[] = {
        {"trusted", {missing, trusting}, true},
        {"revoked in a later file", {trusting, revoking}, false},
        {"revoked first", {revoking, trusting}, false},
        {"nowhere", {missing}, false},
    };
    for (const auto& c : cases) {
        SSHKnownHostTrustResolver resolver(c.files);
        // "moved" appears in no known_hosts file; the configuration turns it into
        // [example.test]:2222, the name both entries carry.
        resolver.configurationFile = config;
        EXPECT_EQ(resolver.isTrusted("moved", blob_), c.trusted) << c.name;
    }
    // Port 0 yields no name to look up, and without a name there is no trust, even though the file
    // lists this very key.
    SSHKnownHostTrustResolver zeroPort({trusting});
    zeroPort.configurationFile = write("zero", "Host moved\n  HostName example.test\n  Port 0\n");
    EXPECT_FALSE(zeroPort.isTrusted("moved", blob_));

    // The user's files come before the system's, and the paths are built from the given home
    // directory.
    const auto defaults = SSHKnownHostTrustResolver::defaultFiles("/home/someone");
    EXPECT_EQ(defaults,
              (std::vector<fs::path>{"/home/someone/.ssh/known_hosts", "/home/someone/.ssh/known_hosts2",
                                     "/etc/ssh/ssh_known_hosts", "/etc/ssh/ssh_known_hosts2"}));
}

} // namespace
} // namespace quorvel
