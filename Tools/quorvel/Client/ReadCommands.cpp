#include "QuorvelCLI/ReadCommands.hpp"

#include "QuorvelCLI/Commands.hpp"
#include "QuorvelCLI/ExecCommand.hpp"
#include "QuorvelCLI/KindReplies.hpp"
#include "QuorvelCLI/ListCommand.hpp"
#include "QuorvelCLI/ListedItemLookup.hpp"

#include "KeysteadBridgeIPC/Client/BridgeClientCall.hpp"
#include "KeysteadWire/Coding/BridgeCoder.hpp"
#include "KeysteadWire/Envelope/BridgeContext.hpp"

#include "Platform/Files/Json.hpp"

#include <set>
#include <utility>
#include <vector>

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

BridgeRequest readDraft(Verb verb, const ReadArguments& read, const ClientFacts& facts) {
    BridgeRequest draft;
    draft.id = platform::Uuid::random();
    draft.query = read.name;
    draft.options.copy = read.copy;
    draft.context =
        makeContext(facts, read.chromeNativeHost ? BridgeContext::chromeNativeHostCommand : verbName(verb));
    draft.context.browserSite = read.browserSite;
    draft.context.browserExtensionOrigin = read.browserExtensionOrigin;
    return draft;
}

template <BridgeRequestType Type>
int readSecret(Verb verb, const ReadArguments& read, OutputFormat format, BridgeClient& bridge,
               const ClientFacts& facts, SessionTools& session, const SecretCopier& copy, std::ostream& out,
               std::ostream& err) {
    using Call = BridgeClientCall<Type>;
    auto request = Call::request(readDraft(verb, read, facts));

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

// The vault's list as this caller may see it, asked for as `verb`, or none
// after saying why.
std::optional<BridgeListPayload> listForRead(Verb verb, BridgeClient& bridge, const ClientFacts& facts,
                                             SessionTools& session, std::ostream& err, int& status) {
    using Call = BridgeClientCall<BridgeRequestType::list>;
    BridgeRequest draft;
    draft.id = platform::Uuid::random();
    draft.context = makeContext(facts, verbName(verb));
    auto request = Call::request(std::move(draft));
    auto reply = sendPairingWhenAsked<BridgeRequestType::list>(bridge, request, approvalRequestTimeout,
                                                               session, err, status);
    if (!reply) {
        return std::nullopt;
    }
    return std::move(*reply->response.payload);
}

// A shell word that stands for `text` exactly: single-quoted, each "'" as
// '\''.
void writeQuoted(std::string_view text, std::ostream& out) {
    out << '\'';
    for (const char c : text) {
        if (c == '\'') {
            out << "'\\''";
        } else {
            out << c;
        }
    }
    out << '\'';
}

// load --folder: each item's secret, as export lines a shell evaluates
// (table) or as one JSON object by variable name, each variable named as
// exec names it after its item.
template <VaultItemType Kind>
int loadFolder(Verb verb, const ReadArguments& read, OutputFormat format, BridgeClient& bridge,
               const ClientFacts& facts, SessionTools& session, std::ostream& out, std::ostream& err) {
    constexpr auto ReadType = readRequestOf<Kind>();
    int status = ExitStatus::success;
    const auto list = listForRead(verb, bridge, facts, session, err, status);
    if (!list) {
        return status;
    }
    const auto items = listedItemsInFolder(*list, Kind, read.folder, read.allMachines, thisMachineID());
    if (items.empty()) {
        err << "quorvel: No " << vaultItemKind(Kind).singularName
            << " with CLI access is in the vault folder " << *read.folder << ".\n";
        return ExitStatus::failure;
    }
    std::vector<std::pair<std::string, platform::SecretBytes>> values;
    std::set<std::string> names;
    for (const auto& item : items) {
        auto variable = environmentVariableName(item.name);
        // Of two items with one variable, the first is used, as exec does.
        if (!names.insert(variable).second) {
            continue;
        }
        ReadArguments one = read;
        one.name = item.id.uppercaseString();
        auto request = BridgeClientCall<ReadType>::request(readDraft(verb, one, facts));
        const auto reply =
            sendPairingWhenAsked<ReadType>(bridge, request, approvalTimeout, session, err, status);
        if (!reply) {
            return status;
        }
        values.emplace_back(std::move(variable), secretOfReply<Kind>(*reply->response.payload));
    }
    if (format == OutputFormat::json) {
        Json document = Json::object();
        for (const auto& [name, value] : values) {
            document[platform::json::JsonString(name)] = platform::json::JsonString(value.view());
        }
        auto text = platform::json::dump(document);
        writeAndWipe(text, out);
    } else {
        for (const auto& [name, value] : values) {
            out << "export " << name << "=";
            writeQuoted(value.view(), out);
            out << "\n";
        }
    }
    out.flush();
    return ExitStatus::success;
}

} // namespace

int runRead(Verb verb, const ReadArguments& read, OutputFormat format, BridgeClient& bridge,
            const ClientFacts& facts, SessionTools& session, const SecretCopier& copy, std::ostream& out,
            std::ostream& err) {
    using Type = BridgeRequestType;
    if (read.type == Type::getOTP) {
        return readSecret<Type::getOTP>(verb, read, format, bridge, facts, session, copy, out, err);
    }
    const auto kind = vaultItemTypeReadBy(read.type).value_or(VaultItemType::password);
    if (read.readsFolder()) {
        return withVaultItemType(kind, [&]<VaultItemType Kind>() {
            return loadFolder<Kind>(verb, read, format, bridge, facts, session, out, err);
        });
    }
    // A name the folder picks among the items of that name is read by the
    // ID of the item it picks.
    ReadArguments picked = read;
    if (read.folder && !platform::Uuid::parse(read.name)) {
        int status = ExitStatus::success;
        const auto list = listForRead(verb, bridge, facts, session, err, status);
        if (!list) {
            return status;
        }
        auto found = findListedItem(*list, kind, read.name, read.folder);
        if (const auto* why = std::get_if<std::string>(&found)) {
            err << "quorvel: " << *why << "\n";
            return ExitStatus::failure;
        }
        picked.name = std::get<ListedItem>(found).id.uppercaseString();
    }
    return withVaultItemType(kind, [&]<VaultItemType Kind>() {
        return readSecret<readRequestOf<Kind>()>(verb, picked, format, bridge, facts, session, copy, out,
                                                 err);
    });
}

} // namespace quorvel::cli
