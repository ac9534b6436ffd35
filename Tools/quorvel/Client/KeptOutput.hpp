#pragma once

#include <ostream>
#include <streambuf>
#include <string>

namespace quorvel::cli {

// Writes through to the stream it wraps and keeps what passed, so a
// refusal can be followed by its next step while a pairing prompt still
// reaches the person at once.
class KeptOutput final : public std::streambuf {
public:
    explicit KeptOutput(std::ostream& through) : through_(through) {}
    const std::string& kept() const { return kept_; }

protected:
    int overflow(int c) override {
        if (c != traits_type::eof()) {
            const char character = traits_type::to_char_type(c);
            kept_.push_back(character);
            through_.put(character);
        }
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* text, std::streamsize count) override {
        kept_.append(text, static_cast<std::size_t>(count));
        through_.write(text, count);
        return count;
    }
    int sync() override {
        through_.flush();
        return 0;
    }

private:
    std::ostream& through_;
    std::string kept_;
};

} // namespace quorvel::cli
