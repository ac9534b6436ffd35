// libFuzzer entry point for the otpauth link parser and the Base32 codec it
// relies on: any text must parse or fail cleanly.
#include "KeysteadCore/OTP/Base32.hpp"
#include "KeysteadCore/OTP/OTPAuthParser.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

// Fixed collaborators keep runs reproducible.
class ZeroRandom final : public quorvel::platform::crypto::RandomSource {
public:
    void fill(std::span<std::uint8_t> out) override {
        for (auto& byte : out) {
            byte = 0;
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    static const quorvel::platform::FixedClock clock{quorvel::platform::Date{}};
    static ZeroRandom random;
    const quorvel::OTPAuthParser parser(clock, random);
    (void)parser.parse(text);

    const auto decoded = quorvel::Base32::decode(text);
    if (decoded) {
        // Encoding is canonical, so decoding its output must give the same bytes.
        const auto& bytes = decoded.value();
        if (quorvel::Base32::decode(quorvel::base32Encode(bytes)).value() != bytes) {
            std::abort();
        }
    }
    return 0;
}
