/*
 * Exercises the framing of native messages at two levels: encoding and decoding on strings, then
 * reading and writing on descriptors. Input for the reader comes from an in-memory file filled in
 * advance, so successive reads continue at the descriptor's offset until the data ends. The
 * reader's result has three cases that the tests keep apart: no message at the end or at a cut, a
 * message without payload for an oversized frame, and a message with its payload.
 */
#include "QuorvelNativeHostCore/NativeMessaging.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace quorvel {
namespace {

using namespace std::string_literals;

// Input that holds `written` and then ends, as a closed pipe would.
class FilledInput {
public:
    // A memory file takes input of any size the tests use without a second thread. A pipe would
    // block this write once it was full, well before the frame of over a megabyte was in.
    explicit FilledInput(const std::string& written) : descriptor_(::memfd_create("input", MFD_CLOEXEC)) {
        EXPECT_GE(descriptor_, 0);
        // The write leaves the offset at the end, so it is set back to 0 afterwards; otherwise the
        // first read would find no data.
        EXPECT_EQ(::write(descriptor_, written.data(), written.size()), static_cast<ssize_t>(written.size()));
        ::lseek(descriptor_, 0, SEEK_SET);
    }
    ~FilledInput() { ::close(descriptor_); }
    // A copy would close the same descriptor twice, and by then the number might belong to another
    // open file.
    FilledInput(const FilledInput&) = delete;
    FilledInput& operator=(const FilledInput&) = delete;
    int descriptor() const { return descriptor_; }

private:
    int descriptor_;
};

TEST(NativeMessagingTests, FramesCarryTheirLengthLittleEndianAndNothingElse) {
    // The s suffix keeps the zero bytes: taken as a plain C string, this literal would end at its
    // first one.
    EXPECT_EQ(NativeMessaging::encodeFrame(""), "\0\0\0\0"s);
    EXPECT_EQ(NativeMessaging::encodeFrame("abc"), "\x03\0\0\0abc"s);
    // 0x0102 is 258 bytes, and the low byte 02 comes first.
    EXPECT_EQ(NativeMessaging::encodeFrame(std::string(0x0102, 'x')).substr(0, 4), "\x02\x01\0\0"s);

    const auto decoded = NativeMessaging::decodeFrame(NativeMessaging::encodeFrame("{}") + "more");
    ASSERT_TRUE(std::holds_alternative<NativeMessaging::DecodedFrame>(decoded));
    // The 6 is the 4 bytes of the prefix plus the 2 of the payload, so "more" is left for the next
    // frame.
    EXPECT_EQ(std::get<NativeMessaging::DecodedFrame>(decoded), (NativeMessaging::DecodedFrame{"{}", 6}));
    // The cuts fall inside the prefix, one byte short of a five-byte payload, and before any data.
    for (const auto& cut : {"\x05\0\0"s, "\x05\0\0\0abcd"s, ""s}) {
        EXPECT_EQ(std::get<NativeMessagingError>(NativeMessaging::decodeFrame(cut)),
                  NativeMessagingError::insufficientData);
    }
    // The largest length a prefix can state is no overflow of the total.
    EXPECT_TRUE(
        std::holds_alternative<NativeMessagingError>(NativeMessaging::decodeFrame("\xff\xff\xff\xffx"s)));
}

TEST(NativeMessagingTests, TheReaderTakesWholeFramesInOrderAndEndsAtAnyCut) {
    const FilledInput two(NativeMessaging::encodeFrame("first") + NativeMessaging::encodeFrame("") +
                          NativeMessaging::encodeFrame("third"));
    for (const auto* expected : {"first", "", "third"}) {
        const auto message = NativeMessaging::readMessage(two.descriptor());
        ASSERT_TRUE(message && message->payload);
        EXPECT_EQ(*message->payload, expected);
    }
    EXPECT_FALSE(NativeMessaging::readMessage(two.descriptor()));

    for (const auto& cut : {""s, "\x0a\0"s, "\x0a\0\0\0abcde"s}) {
        const FilledInput shortInput(cut);
        EXPECT_FALSE(NativeMessaging::readMessage(shortInput.descriptor())) << cut.size();
    }
}

TEST(NativeMessagingTests, AnOversizedRequestIsReadOffAndTheNextFrameIsServed) {
    const std::string big(NativeMessaging::maximumRequestSize + 1, 'x');
    const FilledInput input(NativeMessaging::encodeFrame(big) + NativeMessaging::encodeFrame("next"));
    const auto dropped = NativeMessaging::readMessage(input.descriptor());
    ASSERT_TRUE(dropped);
    EXPECT_FALSE(dropped->payload);
    // The length is reported even though the payload was dropped.
    EXPECT_EQ(dropped->length, big.size());
    const auto next = NativeMessaging::readMessage(input.descriptor());
    ASSERT_TRUE(next && next->payload);
    EXPECT_EQ(*next->payload, "next");

    // A bogus prefix announcing 4 GiB holds nothing: the input ends first.
    const FilledInput bogus("\xff\xff\xff\xff" + std::string(100, 'x'));
    EXPECT_FALSE(NativeMessaging::readMessage(bogus.descriptor()));

    // The limit itself is still accepted; the frame above was refused for one byte more.
    const std::string exact(NativeMessaging::maximumRequestSize, 'y');
    const FilledInput atLimit(NativeMessaging::encodeFrame(exact));
    const auto taken = NativeMessaging::readMessage(atLimit.descriptor());
    ASSERT_TRUE(taken && taken->payload);
    EXPECT_EQ(taken->payload->size(), exact.size());
}

TEST(NativeMessagingTests, AWrittenFrameIsOneWholeFrame) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    // The frame is 4 + 11 = 15 bytes, which a pipe holds without a reader, and one read into 64
    // bytes takes it whole.
    ASSERT_TRUE(NativeMessaging::writeMessage(R"({"ok":true})", ends[1]));
    ::close(ends[1]);
    char buffer[64];
    const ssize_t count = ::read(ends[0], buffer, sizeof buffer);
    ::close(ends[0]);
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(count)), "\x0b\0\0\0{\"ok\":true}"s);
}

} // namespace
} // namespace quorvel
