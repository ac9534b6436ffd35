#include "QuorvelCLI/ReadCommands.hpp"

#include "QuorvelCLI/Commands.hpp"
#include "QuorvelCLI/KindReplies.hpp"

#include "KeysteadBridgeIPC/Client/BridgeClientCall.hpp"
#include "KeysteadWire/Coding/BridgeCoder.hpp"
#include "KeysteadWire/Envelope/BridgeContext.hpp"

#include "Platform/Files/Json.hpp"

namespace quorvel::cli {

namespace {

// What a person asks each kind for: the code, or the secret the kind's
// description names.
template <BridgeRequestType Read, class Payload>
const platform::SecretBytes& secretOf(const Payload& payload) {
    constexpr auto kind = vaultItemTypeReadBy(Read);
    if constexpr (!kind) {
        return payload.code;
    } else {
        return secretOfReply<*kind>(payload);
    }
}

// The record the browser's native host reads: for a password its id, name,
// username, password and website; for an OTP account its id, issuer, label,
// code, the seconds it has left, when it expires (whole seconds) and
// whether it is a favourite.
Json nativeHostRecord(const PasswordPayload& payload) {
    using platform::json::JsonString;
    Json record = Json::object();
    record[JsonString("id")] = JsonString(payload.id.uppercaseString());
    record[JsonString("name")] = JsonString(payload.name);
    record[JsonString("username")] = JsonString(payload.username);
    record[JsonString("password")] = JsonString(payload.password.view());
    if (payload.website) {
        record[JsonString("website")] = JsonString(*payload.website);
    }
    return record;
}

Json nativeHostRecord(const OTPPayload& payload) {
    using platform::json::JsonString;
    Json record = Json::object();
    record[JsonString("id")] = JsonString(payload.accountId.uppercaseString());
    record[JsonString("issuer")] = JsonString(payload.issuer);
    record[JsonString("label")] = JsonString(payload.label);
    record[JsonString("code")] = JsonString(payload.code.view());
    record[JsonString("remaining")] = payload.remaining;
    record[JsonString("expiresAt")] = JsonString(platform::formatISO8601(payload.expiresAt));
    record[JsonString("isFavorite")] = payload.isFavorite;
    return record;
}

// The record printed for --format json: the one the native host reads when
// it asks, otherwise the payload as the bridge wrote it, without the
// envelope and its session token.
template <BridgeRequestType Type>
Json jsonRecord(const ReadArguments& read, const BridgeAnswer<Type>& reply) {
    if constexpr (Type == BridgeRequestType::getPassword || Type == BridgeRequestType::getOTP) {
        if (read.chromeNativeHost) {
            return nativeHostRecord(*reply.response.payload);
        }
    }
    return BridgeCoder::decodeValue(reply.document.view()).at("payload");
}

template <BridgeRequestType Type>
int readSecret(Verb verb, const ReadArguments& read, OutputFormat format, BridgeClient& bridge,
               const ClientFacts& facts, SessionTools& session, const SecretCopier& copy, std::ostream& out,
               std::ostream& err) {
    using Call = BridgeClientCall<Type>;
    BridgeRequest draft;
    draft.id = platform::Uuid::random();
    draft.query = read.name;
    draft.options.copy = read.copy;
    draft.context =
        makeContext(facts, read.chromeNativeHost ? BridgeContext::chromeNativeHostCommand : verbName(verb));
    draft.context.browserSite = read.browserSite;
    draft.context.browserExtensionOrigin = read.browserExtensionOrigin;
    auto request = Call::request(std::move(draft));

    int status = ExitStatus::success;
    const auto reply = sendPairingWhenAsked<Type>(bridge, request, approvalTimeout, session, err, status);
    if (!reply) {
        return status;
    }
    const auto& secret = secretOf<Type>(*reply->response.payload);
    if (read.copy) {
        if (const auto error =
                copy ? copy(secret) : std::make_error_code(std::errc::function_not_supported)) {
            err << "quorvel: The secret could not be copied to the clipboard: " << error.message() << "\n";
            status = ExitStatus::failure;
        } else {
            out << "Copied to the clipboard.\n";
        }
    } else if (format == OutputFormat::json) {
        auto text = platform::json::dump(jsonRecord(read, *reply));
        writeAndWipe(text, out);
    } else {
        out << secret.view() << "\n";
    }
    out.flush();
    return status;
}

} // namespace

int runRead(Verb verb, const ReadArguments& read, OutputFormat format, BridgeClient& bridge,
            const ClientFacts& facts, SessionTools& session, const SecretCopier& copy, std::ostream& out,
            std::ostream& err) {
    using Type = BridgeRequestType;
    if (read.type == Type::getOTP) {
        return readSecret<Type::getOTP>(verb, read, format, bridge, facts, session, copy, out, err);
    }
    std::optional<int> status;
    forEachVaultItemType([&]<VaultItemType Kind>() {
        if (read.type == readRequestOf<Kind>()) {
            status =
                readSecret<readRequestOf<Kind>()>(verb, read, format, bridge, facts, session, copy, out, err);
        }
    });
    if (status) {
        return *status;
    }
    return readSecret<Type::getPassword>(verb, read, format, bridge, facts, session, copy, out, err);
}

} // namespace quorvel::cli
