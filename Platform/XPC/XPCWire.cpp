#include "Platform/XPC/XPCWire.hpp"

#include "Platform/UTF8/UTF8.hpp"

#include <cstring>
#include <limits>
#include <stdexcept>

namespace quorvel::platform::XPCWire {

namespace {

enum Kind : std::uint8_t { helloKind = 1, callKind = 2, replyKind = 3, refusalKind = 4 };

constexpr std::uint8_t helloExportsInterface = 0x01;
constexpr std::uint8_t helloStatesIdentifier = 0x02;
constexpr std::uint8_t helloCarriesToken = 0x04;
constexpr std::uint8_t replyHasData = 0x01;
constexpr std::uint8_t replyHasError = 0x02;

std::size_t errorSize(const XPCError& error) noexcept {
    std::size_t size = 2 + error.domain.size() + 8 + 2;
    for (const auto& [key, value] : error.userInfo) {
        size += 2 + key.size() + 4 + value.size();
    }
    return size;
}

std::size_t dataSize(const std::optional<SecretBytes>& data) noexcept {
    return data ? data->size() : 0;
}

std::size_t bodySize(const Message& message) noexcept {
    struct Sizes {
        std::size_t operator()(const Hello& hello) const noexcept {
            return 3 + (hello.exportedInterface ? 1 + hello.exportedInterface->size() : 0) +
                   (hello.statedIdentifier ? 1 + hello.statedIdentifier->size() : 0) +
                   (hello.token ? 1 + hello.token->size() : 0);
        }
        std::size_t operator()(const Call& call) const noexcept {
            return callBodySize(call.method.size(), dataSize(call.data));
        }
        std::size_t operator()(const Refusal& refusal) const noexcept { return 1 + errorSize(refusal.error); }
        std::size_t operator()(const Reply& reply) const noexcept {
            return 1 + 8 + 1 + (reply.error ? errorSize(*reply.error) : 0) + dataSize(reply.data);
        }
    };
    return std::visit(Sizes{}, message);
}

bool errorWithinLimits(const XPCError& error) noexcept {
    if (error.domain.size() > maximumErrorDomainLength || error.userInfo.size() > maximumUserInfoEntries) {
        return false;
    }
    for (const auto& [key, value] : error.userInfo) {
        if (key.empty() || key.size() > maximumUserInfoKeyLength ||
            value.size() > std::numeric_limits<std::uint32_t>::max()) {
            return false;
        }
    }
    return true;
}

class Writer {
public:
    explicit Writer(std::span<std::uint8_t> out) : out_(out) {}

    void byte(std::uint8_t value) { out_[position_++] = value; }
    void integer(std::uint64_t value, int width) {
        for (int shift = (width - 1) * 8; shift >= 0; shift -= 8) {
            byte(static_cast<std::uint8_t>(value >> shift));
        }
    }
    void bytes(const void* data, std::size_t size) {
        if (size > 0) {
            std::memcpy(out_.data() + position_, data, size);
            position_ += size;
        }
    }
    void text(std::string_view value) { bytes(value.data(), value.size()); }

private:
    std::span<std::uint8_t> out_;
    std::size_t position_ = 0;
};

// Reads a body front to back; every read fails instead of passing the end.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> in) : in_(in) {}

    bool byte(std::uint8_t& value) {
        if (remaining() < 1) {
            return false;
        }
        value = in_[position_++];
        return true;
    }
    bool integer(std::uint64_t& value, int width) {
        if (remaining() < static_cast<std::size_t>(width)) {
            return false;
        }
        value = 0;
        for (int i = 0; i < width; ++i) {
            value = (value << 8) | in_[position_++];
        }
        return true;
    }
    bool text(std::string& value, std::size_t size) {
        if (remaining() < size) {
            return false;
        }
        value.assign(reinterpret_cast<const char*>(in_.data() + position_), size);
        position_ += size;
        return true;
    }
    bool secret(std::optional<SecretBytes>& value, std::size_t size) {
        if (remaining() < size) {
            return false;
        }
        value.emplace(in_.subspan(position_, size));
        position_ += size;
        return true;
    }
    SecretBytes rest() {
        SecretBytes value(in_.subspan(position_));
        position_ = in_.size();
        return value;
    }
    // Where the rest starts, which is then taken as read.
    std::size_t skipRest() noexcept {
        const std::size_t start = position_;
        position_ = in_.size();
        return start;
    }
    std::size_t remaining() const noexcept { return in_.size() - position_; }

private:
    std::span<const std::uint8_t> in_;
    std::size_t position_ = 0;
};

void writeError(Writer& writer, const XPCError& error) {
    writer.integer(error.domain.size(), 2);
    writer.text(error.domain);
    writer.integer(static_cast<std::uint64_t>(error.code), 8);
    writer.integer(error.userInfo.size(), 2);
    for (const auto& [key, value] : error.userInfo) {
        writer.integer(key.size(), 2);
        writer.text(key);
        writer.integer(value.size(), 4);
        writer.text(value);
    }
}

bool readName(Reader& reader, std::string& name) {
    std::uint8_t length = 0;
    return reader.byte(length) && reader.text(name, length) && isValidName(name);
}

std::optional<XPCError> readError(Reader& reader) {
    XPCError error;
    std::uint64_t domainLength = 0;
    std::uint64_t code = 0;
    std::uint64_t count = 0;
    if (!reader.integer(domainLength, 2) || domainLength > maximumErrorDomainLength ||
        !reader.text(error.domain, domainLength) || !reader.integer(code, 8) || !reader.integer(count, 2) ||
        count > maximumUserInfoEntries) {
        return std::nullopt;
    }
    error.domain = text::sanitizeUTF8(error.domain);
    error.code = static_cast<std::int64_t>(code);
    for (std::uint64_t i = 0; i < count; ++i) {
        std::uint64_t keyLength = 0;
        std::uint64_t valueLength = 0;
        std::string key;
        std::string value;
        if (!reader.integer(keyLength, 2) || keyLength == 0 || keyLength > maximumUserInfoKeyLength ||
            !reader.text(key, keyLength) || !reader.integer(valueLength, 4) ||
            !reader.text(value, valueLength)) {
            return std::nullopt;
        }
        if (!error.userInfo.emplace(text::sanitizeUTF8(key), text::sanitizeUTF8(value)).second) {
            return std::nullopt;
        }
    }
    return error;
}

std::optional<Message> readHello(Reader& reader) {
    std::uint8_t version = 0;
    std::uint8_t flags = 0;
    if (!reader.byte(version) || version != protocolVersion || !reader.byte(flags) ||
        (flags & ~(helloExportsInterface | helloStatesIdentifier | helloCarriesToken)) != 0) {
        return std::nullopt;
    }
    Hello hello;
    if ((flags & helloExportsInterface) != 0) {
        std::string name;
        if (!readName(reader, name)) {
            return std::nullopt;
        }
        hello.exportedInterface = std::move(name);
    }
    if ((flags & helloStatesIdentifier) != 0) {
        std::string identifier;
        if (!readName(reader, identifier)) {
            return std::nullopt;
        }
        hello.statedIdentifier = std::move(identifier);
    }
    if ((flags & helloCarriesToken) != 0) {
        std::uint8_t length = 0;
        if (!reader.byte(length) || length == 0 || !reader.secret(hello.token, length)) {
            return std::nullopt;
        }
    }
    if (reader.remaining() != 0) {
        return std::nullopt;
    }
    return hello;
}

std::optional<Message> readRefusal(Reader& reader) {
    auto error = readError(reader);
    if (!error || reader.remaining() != 0) {
        return std::nullopt;
    }
    return Refusal{std::move(*error)};
}

// A call's or reply's data: `TakeData` makes it of the reader's rest.
template <class TakeData>
std::optional<Message> readCall(Reader& reader, TakeData takeData) {
    Call call;
    std::uint8_t hasData = 0;
    if (!reader.integer(call.id, 8) || !readName(reader, call.method) || !reader.byte(hasData) ||
        hasData > 1) {
        return std::nullopt;
    }
    if (hasData == 1) {
        call.data = takeData(reader);
    } else if (reader.remaining() != 0) {
        return std::nullopt;
    }
    return call;
}

template <class TakeData>
std::optional<Message> readReply(Reader& reader, TakeData takeData) {
    Reply reply;
    std::uint8_t flags = 0;
    if (!reader.integer(reply.id, 8) || !reader.byte(flags) ||
        (flags & ~(replyHasData | replyHasError)) != 0) {
        return std::nullopt;
    }
    if ((flags & replyHasError) != 0) {
        reply.error = readError(reader);
        if (!reply.error) {
            return std::nullopt;
        }
    }
    if ((flags & replyHasData) != 0) {
        reply.data = takeData(reader);
    } else if (reader.remaining() != 0) {
        return std::nullopt;
    }
    return reply;
}

} // namespace

bool isValidName(std::string_view name) noexcept {
    if (name.empty() || name.size() > maximumNameLength) {
        return false;
    }
    for (char c : name) {
        if (c <= ' ' || c > '~') {
            return false;
        }
    }
    return true;
}

std::optional<XPCErrorCode> encodingProblem(const Message& message) noexcept {
    if (const auto* hello = std::get_if<Hello>(&message)) {
        if ((hello->exportedInterface && !isValidName(*hello->exportedInterface)) ||
            (hello->statedIdentifier && !isValidName(*hello->statedIdentifier)) ||
            (hello->token && (hello->token->empty() || hello->token->size() > maximumTokenLength))) {
            return XPCErrorCode::invalidCall;
        }
    } else if (const auto* call = std::get_if<Call>(&message)) {
        if (!isValidName(call->method)) {
            return XPCErrorCode::invalidCall;
        }
    } else if (const auto* refusal = std::get_if<Refusal>(&message)) {
        if (!errorWithinLimits(refusal->error)) {
            return XPCErrorCode::invalidCall;
        }
    } else if (const auto& reply = std::get<Reply>(message);
               reply.error && !errorWithinLimits(*reply.error)) {
        return XPCErrorCode::invalidCall;
    }
    if (bodySize(message) > maximumFrameSize) {
        return XPCErrorCode::messageTooLarge;
    }
    return std::nullopt;
}

namespace {

const std::optional<SecretBytes>& messageData(const Message& message) noexcept {
    static const std::optional<SecretBytes> none;
    if (const auto* call = std::get_if<Call>(&message)) {
        return call->data;
    }
    if (const auto* reply = std::get_if<Reply>(&message)) {
        return reply->data;
    }
    return none;
}

// The frame, or with `withData` false all of it but the trailing data.
SecretBytes writeFrame(const Message& message, bool withData) {
    if (encodingProblem(message)) {
        throw std::invalid_argument("XPC message cannot be encoded");
    }
    const std::size_t size = bodySize(message);
    SecretBytes frame(frameHeaderSize + size - (withData ? 0 : dataSize(messageData(message))));
    Writer writer(frame.mutableSpan());
    writer.integer(size, 4);
    if (const auto* hello = std::get_if<Hello>(&message)) {
        writer.byte(helloKind);
        writer.byte(protocolVersion);
        writer.byte(static_cast<std::uint8_t>((hello->exportedInterface ? helloExportsInterface : 0) |
                                              (hello->statedIdentifier ? helloStatesIdentifier : 0) |
                                              (hello->token ? helloCarriesToken : 0)));
        for (const auto* name : {&hello->exportedInterface, &hello->statedIdentifier}) {
            if (*name) {
                writer.byte(static_cast<std::uint8_t>((*name)->size()));
                writer.text(**name);
            }
        }
        if (hello->token) {
            writer.byte(static_cast<std::uint8_t>(hello->token->size()));
            writer.bytes(hello->token->data(), hello->token->size());
        }
    } else if (const auto* call = std::get_if<Call>(&message)) {
        writer.byte(callKind);
        writer.integer(call->id, 8);
        writer.byte(static_cast<std::uint8_t>(call->method.size()));
        writer.text(call->method);
        writer.byte(call->data ? 1 : 0);
        if (call->data && withData) {
            writer.bytes(call->data->data(), call->data->size());
        }
    } else if (const auto* refusal = std::get_if<Refusal>(&message)) {
        writer.byte(refusalKind);
        writeError(writer, refusal->error);
    } else {
        const auto& reply = std::get<Reply>(message);
        writer.byte(replyKind);
        writer.integer(reply.id, 8);
        writer.byte(
            static_cast<std::uint8_t>((reply.data ? replyHasData : 0) | (reply.error ? replyHasError : 0)));
        if (reply.error) {
            writeError(writer, *reply.error);
        }
        if (reply.data && withData) {
            writer.bytes(reply.data->data(), reply.data->size());
        }
    }
    return frame;
}

} // namespace

SecretBytes encodeFrame(const Message& message) {
    return writeFrame(message, true);
}

SecretBytes encodeFrameHead(const Message& message) {
    return writeFrame(message, false);
}

std::uint32_t bodyLength(std::span<const std::uint8_t, frameHeaderSize> header) noexcept {
    return (std::uint32_t{header[0]} << 24) | (std::uint32_t{header[1]} << 16) |
           (std::uint32_t{header[2]} << 8) | std::uint32_t{header[3]};
}

namespace {

template <class TakeData>
std::optional<Message> readBody(std::span<const std::uint8_t> body, TakeData takeData) {
    Reader reader(body);
    std::uint8_t kind = 0;
    if (body.size() > maximumFrameSize || !reader.byte(kind)) {
        return std::nullopt;
    }
    switch (kind) {
    case helloKind:
        return readHello(reader);
    case callKind:
        return readCall(reader, takeData);
    case replyKind:
        return readReply(reader, takeData);
    case refusalKind:
        return readRefusal(reader);
    default:
        return std::nullopt;
    }
}

} // namespace

std::optional<Message> decodeBody(std::span<const std::uint8_t> body) {
    return readBody(body, [](Reader& reader) { return reader.rest(); });
}

std::optional<Message> decodeBody(SecretBytes buffer, std::size_t offset, std::size_t length) {
    if (offset > buffer.size() || length > buffer.size() - offset) {
        return std::nullopt;
    }
    const auto body = std::span<const std::uint8_t>(buffer.span()).subspan(offset, length);
    return readBody(body, [&](Reader& reader) {
        const std::size_t start = offset + reader.skipRest();
        // The data moved to the front of the buffer it arrived in; what
        // lay around it is wiped as it goes.
        buffer.replace(offset + length, buffer.size() - offset - length, {});
        buffer.replace(0, start, {});
        return std::move(buffer);
    });
}

std::optional<std::uint64_t> callIdentifier(std::span<const std::uint8_t> prefix) noexcept {
    Reader reader(prefix);
    std::uint8_t kind = 0;
    std::uint64_t id = 0;
    if (!reader.byte(kind) || kind != callKind || !reader.integer(id, 8)) {
        return std::nullopt;
    }
    return id;
}

FrameDecoding decodeFrame(std::span<const std::uint8_t> buffer) {
    FrameDecoding result;
    if (buffer.size() < frameHeaderSize) {
        return result;
    }
    const std::size_t length = bodyLength(buffer.first<frameHeaderSize>());
    if (length > maximumFrameSize) {
        result.status = FrameDecoding::Status::tooLarge;
        return result;
    }
    if (buffer.size() - frameHeaderSize < length) {
        return result;
    }
    result.message = decodeBody(buffer.subspan(frameHeaderSize, length));
    result.status = result.message ? FrameDecoding::Status::complete : FrameDecoding::Status::invalid;
    result.consumed = result.message ? frameHeaderSize + length : 0;
    return result;
}

} // namespace quorvel::platform::XPCWire
