/*
 * Checks the SSH agent wire format in both directions: bytes to request through Message::parse,
 * and response to bytes through serialized. A frame is a four-byte length, a type byte and a
 * payload, and the tests take theirs from recorded fixtures or spell them in hex. Parsing reports
 * a message or an error together with the number of bytes to consume, and the stream test and the
 * small server both rely on that number to advance. The last test joins the two directions by
 * serving a real ssh-add over a Unix socket from a second thread.
 */
#include "KeysteadCore/SSHAgent/SSHAgentMessage.hpp"

#include "Platform/Files/Base64.hpp"
#include "Platform/Files/FileIO.hpp"

#include <gtest/gtest.h>

#include "SSHTestSupport.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace quorvel {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Message = SSHAgentMessage;

const std::filesystem::path dataDir = std::filesystem::path(QUORVEL_TEST_DATA_DIR) / "ssh";

// Spaces only group the digits and are dropped first, so "0000000B 0D" becomes the five bytes 00
// 00 00 0B 0D. Digits are taken in pairs, and a lone last one is ignored.
Bytes hex(std::string_view text) {
    Bytes bytes;
    std::string digits;
    for (const char c : text) {
        if (c != ' ') {
            digits.push_back(c);
        }
    }
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// An unreadable fixture marks the test as failed without stopping it, since ASSERT cannot be used
// in a function that returns a value. The caller goes on with empty bytes.
Bytes readFixture(const std::string& name) {
    std::error_code error;
    auto bytes = platform::files::readFile(dataDir / name, error);
    if (!bytes) {
        ADD_FAILURE() << "cannot read fixture " << name << ": " << error.message();
        return {};
    }
    return *bytes;
}

// The key blob of a one-line public key file: its second field, decoded.
Bytes publicKeyBlob(const std::string& name) {
    std::ifstream file(dataDir / name);
    std::string algorithm, blob;
    file >> algorithm >> blob;
    // A failed decode becomes an empty blob and records no failure here; it shows only when the
    // caller compares the result.
    return platform::base64::decode(blob).value_or(Bytes{});
}

Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Frames recorded from OpenSSH 9.2 talking to a listening socket: ssh-add -l,
// ssh-add <key>, -d, -D, -x, ssh-keygen -Y sign, and ssh logging in with an
// RSA key restricted to rsa-sha2-256.
TEST(SSHAgentCodec, DecodesFramesRecordedFromOpenSSH) {
    struct Case {
        std::string file;
        Message expected;
    };
    // Requests without a message type of their own decode as Unsupported and keep their type byte,
    // so these rows pin the numbers 19, 9 and 22.
    const std::vector<Case> cases = {
        {"request-identities.bin", {Message::RequestIdentities{}}},
        {"add-identity.bin", {Message::AddIdentity{}}},
        {"remove-identity.bin", {Message::RemoveIdentity{}}},
        {"remove-all-identities.bin", {Message::Unsupported{19}}},
        {"remove-all-legacy-identities.bin", {Message::Unsupported{9}}},
        {"lock.bin", {Message::Unsupported{22}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto frame = readFixture(c.file);
        const auto result = Message::parse(frame);
        ASSERT_TRUE(result.hasMessage()) << description(result.error());
        EXPECT_EQ(result.message(), c.expected);
        EXPECT_EQ(result.frameLength(), frame.size());
    }
}

TEST(SSHAgentCodec, DecodesRecordedSignRequestsWithTheirKeyAndHashFlags) {
    struct Case {
        std::string file;
        std::string publicKey;
        std::uint32_t flags;
    };
    // 0: the key's own algorithm; 2 and 4: RSA with SHA-256 and SHA-512.
    const std::vector<Case> cases = {
        {"sign-request-ed25519.bin", "ed25519.pub", 0},
        {"sign-request-rsa-sha512.bin", "rsa-2048.pub", 4},
        {"sign-request-rsa-sha256.bin", "rsa-2048.pub", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // The frame is a temporary that is gone after this statement, so the result must own the
        // key blob and data that are read from it below.
        const auto result = Message::parse(readFixture(c.file));
        ASSERT_TRUE(result.hasMessage()) << description(result.error());
        const auto* sign = std::get_if<Message::SignRequest>(&result.message().value);
        ASSERT_NE(sign, nullptr);
        EXPECT_EQ(sign->keyBlob, publicKeyBlob(c.publicKey));
        EXPECT_FALSE(sign->data.empty());
        EXPECT_EQ(sign->flags, c.flags);
    }
}

TEST(SSHAgentCodec, DecodesRecordedHostBindingExtension) {
    const auto frame = readFixture("extension-session-bind.bin");
    const auto result = Message::parse(frame);
    ASSERT_TRUE(result.hasMessage()) << description(result.error());
    const auto* extension = std::get_if<Message::ExtensionRequest>(&result.message().value);
    ASSERT_NE(extension, nullptr);
    // The name has 24 characters, so the payload starts 4 + 1 + 4 + 24 = 33 bytes into the frame.
    EXPECT_EQ(extension->name, "session-bind@openssh.com");
    // The payload is everything after the name: frame header, type byte and
    // the name's own length field and text precede it.
    EXPECT_EQ(extension->payload.size(), frame.size() - 4 - 1 - 4 - extension->name.size());
}

TEST(SSHAgentCodec, DecodesOrRejectsHandMadeFrames) {
    struct Case {
        std::string name;
        std::string frame;
        std::variant<Message, SSHAgentError> expected;
    };
    const auto tooShort = SSHAgentError::messageTooShort;
    const auto malformed = SSHAgentError::malformedMessage;
    // The length field counts the type byte and payload but not itself: 0B is 11, one type byte
    // plus two strings of 4 + 1 bytes. An impossible length is refused before missing bytes are
    // considered, so 00040001 (262145) is malformed at once, while 9 with one byte present only
    // asks for more. Flags count when all four bytes are there; two bytes leave them at 0, and
    // bytes after them are ignored.
    const std::vector<Case> cases = {
        {"empty", "", tooShort},
        {"length field only", "00000001", tooShort},
        {"request identities", "00000001 0B", Message{Message::RequestIdentities{}}},
        {"length beyond the bytes", "00000009 0B", tooShort},
        {"zero-length frame", "00000000 0B", malformed},
        {"frame above the limit", "00040001 0B", malformed},
        {"largest length field", "FFFFFFFF 0B", malformed},
        {"sign request without flags", "0000000B 0D 00000001AA 00000001BB",
         Message{Message::SignRequest{{0xAA}, {0xBB}, 0}}},
        {"sign request with flags", "0000000F 0D 00000001AA 00000001BB 00000002",
         Message{Message::SignRequest{{0xAA}, {0xBB}, 2}}},
        {"sign request with a partial flags field", "0000000D 0D 00000001AA 00000001BB 0000",
         Message{Message::SignRequest{{0xAA}, {0xBB}, 0}}},
        {"sign request with bytes after the flags", "00000011 0D 00000001AA 00000001BB 00000004 FFFF",
         Message{Message::SignRequest{{0xAA}, {0xBB}, 4}}},
        {"sign request with empty strings", "00000009 0D 00000000 00000000",
         Message{Message::SignRequest{{}, {}, 0}}},
        {"sign request with data longer than present", "0000000B 0D 00000001AA 00000005BB", malformed},
        {"sign request with a cut length field", "00000007 0D 00000001AA 0000", malformed},
        {"sign request without payload", "00000001 0D", malformed},
        {"extension with payload", "0000000A 1B 00000003 616263 0102",
         Message{Message::ExtensionRequest{"abc", {0x01, 0x02}}}},
        {"extension with only a name", "00000008 1B 00000003 616263",
         Message{Message::ExtensionRequest{"abc", {}}}},
        {"extension with a non-UTF-8 name", "00000007 1B 00000002 C328", malformed},
        {"extension with a name longer than present", "00000008 1B 00000009 616263", malformed},
        {"unsupported type", "00000001 63", Message{Message::Unsupported{0x63}}},
        {"add identity ignores its payload", "00000003 11 FFFF", Message{Message::AddIdentity{}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = Message::parse(hex(c.frame));
        if (const auto* message = std::get_if<Message>(&c.expected)) {
            ASSERT_TRUE(result.hasMessage()) << description(result.error());
            EXPECT_EQ(result.message(), *message);
        } else {
            ASSERT_FALSE(result.hasMessage());
            EXPECT_EQ(result.error(), std::get<SSHAgentError>(c.expected));
        }
    }
}

// A stream reader passes its whole buffer: a frame must not borrow bytes of
// the next one (here, a sign request without flags followed by a frame that
// could pass for them), and each frame, even one with a bad payload, is
// consumed exactly so the reader can answer it and go on.
TEST(SSHAgentCodec, SplitsAStreamIntoFramesWithoutReadingAcrossThem) {
    // Three frames of 15, 6 and 5 bytes. The four bytes after the first are 00000002, which would
    // read as flags 2 if the parser looked past the frame, so the expected 0 tells the difference.
    // The second is a sign request with one payload byte, too short for a length field.
    const auto stream = concat(hex("0000000B 0D 00000001AA 00000001BB"), hex("00000002 0D00 00000001 0B"));

    std::vector<SSHAgentParseResult> results;
    std::span<const std::uint8_t> rest = stream;
    while (!rest.empty()) {
        results.push_back(Message::parse(rest));
        // A length of zero would leave rest unchanged, and the loop would not end.
        ASSERT_NE(results.back().frameLength(), 0u);
        rest = rest.subspan(results.back().frameLength());
    }
    ASSERT_EQ(results.size(), 3u);
    ASSERT_TRUE(results[0].hasMessage());
    // The extra parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    EXPECT_EQ(results[0].message(), (Message{Message::SignRequest{{0xAA}, {0xBB}, 0}}));
    ASSERT_FALSE(results[1].hasMessage());
    EXPECT_EQ(results[1].error(), SSHAgentError::malformedMessage);
    ASSERT_TRUE(results[2].hasMessage());
    EXPECT_EQ(results[2].message(), Message{Message::RequestIdentities{}});
}

// Takes every .bin file in the folder, in no fixed order. A new fixture joins the cut and flip
// tests by itself, so it must hold exactly one complete frame.
std::vector<Bytes> recordedFrames() {
    std::vector<Bytes> frames;
    for (const auto& entry : std::filesystem::directory_iterator(dataDir)) {
        if (entry.path().extension() == ".bin") {
            frames.push_back(readFixture(entry.path().filename()));
        }
    }
    return frames;
}

TEST(SSHAgentCodec, EveryCutOfAGoodFrameAsksForMoreBytes) {
    const auto frames = recordedFrames();
    // With no frames the loops below would pass without testing anything.
    ASSERT_FALSE(frames.empty());
    for (const auto& frame : frames) {
        for (std::size_t length = 0; length < frame.size(); ++length) {
            const auto result = Message::parse(std::span(frame).first(length));
            ASSERT_TRUE(result.isIncomplete())
                << "prefix of " << length << " of " << frame.size() << " bytes";
        }
    }
}

TEST(SSHAgentCodec, SurvivesEveryByteFlipOfGoodFrames) {
    for (const auto& frame : recordedFrames()) {
        for (std::size_t index = 0; index < frame.size(); ++index) {
            // 0xFF inverts the byte and 0x01 changes it by one, which on the last byte of the
            // length field makes the frame claim one byte more or less than it has.
            for (const std::uint8_t mask : {0xFF, 0x01}) {
                auto mutated = frame;
                mutated[index] ^= mask;
                // A flipped frame may still be a good message, so the outcome itself is not
                // checked. The parser must not claim more bytes than it was given, because a
                // stream reader removes that many from its buffer.
                ASSERT_LE(Message::parse(mutated).frameLength(), mutated.size());
            }
        }
    }
}

TEST(SSHAgentCodec, EncodesRepliesAsSingleFrames) {
    struct Case {
        std::string name;
        SSHAgentResponse response;
        std::string frame;
    };
    // The length adds up the parts: one identity takes 1 type byte, 4 for the count, 4 + 2 for the
    // blob and 4 + 2 for the comment, 17 or 0x11 in all. An empty comment still writes its length
    // field, as the row with two identities shows.
    const std::vector<Case> cases = {
        {"failure", {SSHAgentResponse::Failure{}}, "00000001 05"},
        {"success", {SSHAgentResponse::Success{}}, "00000001 06"},
        {"no identities", {SSHAgentResponse::IdentitiesAnswer{}}, "00000005 0C 00000000"},
        {"one identity",
         {SSHAgentResponse::IdentitiesAnswer{{{{0xAA, 0xBB}, "me"}}}},
         "00000011 0C 00000001 00000002AABB 00000002 6D65"},
        {"two identities in order",
         {SSHAgentResponse::IdentitiesAnswer{{{{0x01}, ""}, {{0x02}, "b"}}}},
         "00000018 0C 00000002 0000000101 00000000 0000000102 0000000162"},
        {"signature", {SSHAgentResponse::SignResponse{{0x01, 0x02, 0x03}}}, "00000008 0E 00000003 010203"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.response.serialized(), hex(c.frame));
    }
}

TEST(SSHAgentCodec, ErrorsCarryTheirFixedDescriptions) {
    EXPECT_EQ(description(SSHAgentError::messageTooShort),
              "SSH agent message is too short to contain a valid header");
    EXPECT_EQ(description(SSHAgentError::malformedMessage), "SSH agent message payload is malformed");
}

// Answers one client connection frame by frame, as the agent will.
void serveOneClient(int listener, const SSHAgentResponse& identities) {
    // Blocks until ssh-add connects, or until the test shuts the listener down, which makes accept
    // fail and ends the thread.
    const int client = accept(listener, nullptr, nullptr);
    if (client < 0) {
        return;
    }
    Bytes buffer;
    std::uint8_t chunk[4096];
    for (;;) {
        // Parsing comes before reading: an empty buffer counts as incomplete and leads to the
        // first read, and several frames from one read are all answered before the next.
        const auto result = Message::parse(buffer);
        if (result.hasMessage()) {
            const bool listing = std::holds_alternative<Message::RequestIdentities>(result.message().value);
            const auto reply =
                (listing ? identities : SSHAgentResponse{SSHAgentResponse::Failure{}}).serialized();
            if (write(client, reply.data(), reply.size()) != static_cast<ssize_t>(reply.size())) {
                break;
            }
            buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(result.frameLength()));
            continue;
        }
        // Only an incomplete frame is worth waiting for. A malformed one would stay at the front
        // of the buffer, and more bytes would not mend it.
        if (!result.isIncomplete()) {
            break;
        }
        const auto count = read(client, chunk, sizeof chunk);
        // Zero means that the client has closed its end, a negative count that reading failed.
        if (count <= 0) {
            break;
        }
        buffer.insert(buffer.end(), chunk, chunk + count);
    }
    close(client);
}

// OpenSSH's own ssh-add lists what our identities answer holds, the way the
// public key files spell them.
TEST(SSHAgentCodec, SSHAddListsTheKeysOfAnIdentitiesAnswer) {
    if (!testing::hasProgram("ssh-add")) {
        GTEST_SKIP() << "ssh-add (openssh-client) is not installed";
    }
    std::string expected;
    SSHAgentResponse::IdentitiesAnswer answer;
    // The order of the names fixes the order of both the answer and the expected lines. The
    // comment is read as a single word, so those in the files must not contain spaces.
    for (const std::string name : {"ed25519.pub", "rsa-2048.pub", "ecdsa-521.pub"}) {
        std::ifstream file(dataDir / name);
        std::string algorithm, blob, comment;
        file >> algorithm >> blob >> comment;
        expected += algorithm + " " + blob + " " + comment + "\n";
        answer.keys.push_back({publicKeyBlob(name), comment});
    }

    const auto folder = std::filesystem::temp_directory_path();
    const auto socketPath = folder / "agent.sock";
    // Close-on-exec keeps the ssh-add process started below from inheriting the listener.
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must be strictly shorter than the field: copy adds no terminator, so a zeroed byte
    // has to remain after it.
    ASSERT_LT(socketPath.native().size(), sizeof address.sun_path);
    socketPath.native().copy(address.sun_path, socketPath.native().size());
    ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // Listening before ssh-add starts lets its connection queue up even if the server thread has
    // not reached accept yet.
    ASSERT_EQ(listen(listener, 1), 0);
    std::thread server(serveOneClient, listener, SSHAgentResponse{answer});

    // Has to be set before runProgram, which hands the current environment to the child; ssh-add
    // finds its agent through this variable.
    setenv("SSH_AUTH_SOCK", socketPath.c_str(), 1);
    const auto outputPath = folder / "ssh-add.out";
    const auto status = testing::runProgram({"ssh-add", "-L"}, outputPath);
    // If ssh-add never connected, accept would go on waiting and join would not return.
    if (!status) {
        shutdown(listener, SHUT_RDWR); // wakes the server's accept
    }
    // ssh-add has closed its connection, so the server thread returns.
    server.join();
    close(listener);

    // A missing status fails here too, as an optional without a value does not equal 0.
    EXPECT_EQ(status, 0);
    std::ifstream output(outputPath);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(output), {}), expected);
}

} // namespace
} // namespace quorvel
