// libFuzzer entry point for what the browser's native host reads: the
// browser's frames and requests, and the command-line tool's answers. The
// first byte picks the reader, the rest is its input. A request always gets
// a reply of compact JSON within the browser's limit; a tool answer that
// reads writes back to the same record, and the scanner takes exactly the
// documents the parser takes. What is read or written in place (requests,
// the tool's matches, replies) is what the parser's documents give.
#include "QuorvelNativeHostCore/CLIRecords.hpp"
#include "QuorvelNativeHostCore/NativeHostHandler.hpp"
#include "QuorvelNativeHostCore/NativeMessaging.hpp"

#include "ReadsAsParsed.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace {

using namespace quorvel;

// The tool answers every matches question with one match of each kind and
// every fetch with a record, so requests reach every reply shape.
SecretText scriptedTool(const CLICommand& command) {
    const auto& verb = command.arguments.at(1);
    if (verb == "chrome-autofill") {
        return SecretText(R"([{"kind":"password","id":"6F1C1A3E-0B7D-4D3B-9F8E-2A4B5C6D7E8F","name":"A",)"
                          R"("storedHost":"example.com","isExact":true},{"kind":"otp",)"
                          R"("id":"0A0B0C0D-1111-4222-8333-444455556666","name":"B","isExact":false}])");
    }
    if (command.arguments.at(2) == "otp") {
        return SecretText(R"({"id":"x","issuer":"B","label":"b","code":"123456","remaining":5,)"
                          R"("expiresAt":"2025-01-01T00:00:00Z","isFavorite":false})");
    }
    return SecretText(R"({"id":"x","name":"A","username":"ada","password":"pw"})");
}

template <class Record>
void roundTrip(const Json& document) {
    try {
        const auto record = Record::fromJson(document);
        if (Record::fromJson(record.toJson()) != record) {
            std::abort();
        }
    } catch (const HostJsonError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 4) {
    case 0: {
        const auto decoded = NativeMessaging::decodeFrame(input);
        const auto* frame = std::get_if<NativeMessaging::DecodedFrame>(&decoded);
        const NativeHostHandler handler(CredentialResolver(CLIClient(&scriptedTool)), [] {});
        const std::string_view request = frame ? std::string_view(frame->payload) : input;
        const auto reply = handler.handleRequestData(request);
        if (reply.size() > NativeMessaging::maximumReplySize || !isValidUTF8(reply)) {
            std::abort();
        }
        const auto replied = NativeHostResponse::fromJson(HostJson::parse(reply));
        if (replied.toText() != HostJson::dump(replied.toJson())) {
            std::abort();
        }
        if (!testing::readsAsParsed<NativeHostRequest>(
                request, &NativeHostRequest::fromText,
                [](const Json& document) { return NativeHostRequest::fromJson(document); })) {
            std::abort();
        }
        break;
    }
    case 1:
        if (!testing::readsAsParsed<std::vector<CLIAutofillMatch>>(
                input, &CLIAutofillMatch::listFromText,
                [](const Json& document) { return CLIAutofillMatch::listFromJson(document); })) {
            std::abort();
        }
        try {
            const auto matches = CLIAutofillMatch::listFromJson(HostJson::parse(input));
            for (const auto& match : matches) {
                if (CLIAutofillMatch::fromJson(match.toJson()) != match) {
                    std::abort();
                }
            }
        } catch (const HostJsonError&) {
        }
        break;
    case 2:
    case 3: {
        bool parsed = false;
        try {
            const auto document = HostJson::parse(input);
            parsed = true;
            if (data[0] % 4 == 2) {
                roundTrip<CLIGetOTPResult>(document);
            } else {
                roundTrip<CLIGetPasswordResult>(document);
            }
        } catch (const HostJsonError&) {
        }
        // The scanner the manifests are read with takes the same documents.
        if (HostJson::Scanner::isDocument(input) != parsed) {
            std::abort();
        }
        break;
    }
    }
    return 0;
}
