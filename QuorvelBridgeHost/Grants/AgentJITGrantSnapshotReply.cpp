#include "QuorvelBridgeHost/Grants/AgentJITGrantSnapshotReply.hpp"

#include "Platform/Files/InParts.hpp"
#include "Platform/Files/Json.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

namespace quorvel {

namespace {

namespace json = platform::json;
using Text = json::JsonString;
using Serializer = nlohmann::detail::serializer<Json>;

// A grant's text is about half a kilobyte; a part below this many grants
// costs more to start than it saves.
constexpr std::size_t smallestPart = 256;
constexpr std::size_t mostParts = 8;
constexpr std::size_t grantTextEstimate = 640;

// Appends values as BridgeCoder writes them (compact, keys sorted, invalid
// UTF-8 as U+FFFD), slashes still plain.
class Writer {
public:
    explicit Writer(Text& out)
        : out_(out), serializer_(nlohmann::detail::output_adapter<char, Text>(out), ' ',
                                 Json::error_handler_t::replace) {}

    void value(const Json& value) { serializer_.dump(value, false, false, 0); }
    void raw(std::string_view text) { out_.append(text); }

private:
    Text& out_;
    Serializer serializer_;
};

// The grants of one list that fall in [begin, end) of both lists run
// together, comma-separated.
struct PartText {
    Text active;
    Text history;
};

void writeGrants(const std::vector<AgentJITGrant>& grants, std::size_t begin, std::size_t end, Text& out) {
    out.reserve(out.size() + (end - begin) * grantTextEstimate);
    Writer writer(out);
    for (std::size_t index = begin; index < end; ++index) {
        if (index != begin) {
            writer.raw(",");
        }
        writer.value(grants[index].toJson());
    }
}

std::size_t slashesIn(std::string_view text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '/'));
}

// Copies `text` to `next` with every "/" written "\/", as BridgeCoder does
// (JSON has "/" only inside strings); returns the end of what it wrote.
std::uint8_t* copyEscapingSlashes(std::string_view text, std::uint8_t* next) {
    for (const char character : text) {
        if (character == '/') {
            *next++ = '\\';
        }
        *next++ = static_cast<std::uint8_t>(character);
    }
    return next;
}

} // namespace

platform::SecretBytes encodedSnapshotReply(const platform::Uuid& requestID,
                                           const AgentJITGrantSnapshotPayload& payload) {
    const std::size_t activeCount = payload.active.size();
    const std::size_t total = activeCount + payload.history.size();
    const std::size_t parts = platform::partsFor(total, smallestPart, mostParts);
    std::vector<PartText> texts(parts);
    platform::runInParts(parts, [&](std::size_t part) {
        const std::size_t begin = total * part / parts;
        const std::size_t end = total * (part + 1) / parts;
        if (begin < activeCount) {
            writeGrants(payload.active, begin, std::min(end, activeCount), texts[part].active);
        }
        if (end > activeCount) {
            writeGrants(payload.history, std::max(begin, activeCount) - activeCount, end - activeCount,
                        texts[part].history);
        }
    });

    Text head;
    Writer(head).value(json::uuidValue(requestID));
    // The envelope's keys in the coder's sorted order: "id", then "payload"
    // with "active" and "history".
    const std::array<std::string_view, 4> frame = {R"({"id":)", R"(,"payload":{"active":[)",
                                                   R"(],"history":[)", "]}}"};
    std::size_t size = head.size() + slashesIn(head);
    for (const auto piece : frame) {
        size += piece.size();
    }
    std::size_t activeParts = 0;
    std::size_t historyParts = 0;
    for (const auto& text : texts) {
        size += text.active.size() + slashesIn(text.active) + text.history.size() + slashesIn(text.history);
        activeParts += text.active.empty() ? 0 : 1;
        historyParts += text.history.empty() ? 0 : 1;
    }
    size += (activeParts > 0 ? activeParts - 1 : 0) + (historyParts > 0 ? historyParts - 1 : 0);

    platform::SecretBytes document(size);
    std::uint8_t* next = document.data();
    const auto joined = [&](Text PartText::*list) {
        bool first = true;
        for (const auto& text : texts) {
            const Text& piece = text.*list;
            if (piece.empty()) {
                continue;
            }
            if (!first) {
                *next++ = ',';
            }
            first = false;
            next = copyEscapingSlashes(piece, next);
        }
    };
    next = copyEscapingSlashes(frame[0], next);
    next = copyEscapingSlashes(head, next);
    next = copyEscapingSlashes(frame[1], next);
    joined(&PartText::active);
    next = copyEscapingSlashes(frame[2], next);
    joined(&PartText::history);
    copyEscapingSlashes(frame[3], next);
    return document;
}

} // namespace quorvel
