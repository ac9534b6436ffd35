#pragma once

#include <utility>
#include <variant>

namespace quorvel::platform {

// The outcome of decoding outside input: a value or the typed error that
// explains to the user why there is none. Bad input is routine here, so it
// is returned rather than thrown; `value()` throws the error for callers that
// want an exception after all.
template <class Value, class Error>
class DecodeResult {
public:
    DecodeResult(Value value) : outcome_(std::move(value)) {}
    DecodeResult(Error error) : outcome_(std::move(error)) {}

    bool hasValue() const noexcept { return outcome_.index() == 0; }
    explicit operator bool() const noexcept { return hasValue(); }

    const Value& value() const& {
        throwIfError();
        return std::get<0>(outcome_);
    }
    Value&& value() && {
        throwIfError();
        return std::get<0>(std::move(outcome_));
    }
    // Only valid when !hasValue().
    const Error& error() const { return std::get<1>(outcome_); }

private:
    void throwIfError() const {
        if (!hasValue()) {
            throw std::get<1>(outcome_);
        }
    }

    std::variant<Value, Error> outcome_;
};

} // namespace quorvel::platform
