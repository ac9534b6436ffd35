#include "QuorvelCLI/WriteCommands.hpp"
#include "QuorvelCLI/Commands.hpp"

#include "KeysteadWire/Coding/BridgeCoder.hpp"
#include "KeysteadWire/Contract/BridgeRequestContract.hpp"
#include "KeysteadWire/Records/VaultWritePayloads.hpp"

#include "Platform/SecretBytes/WipingAllocator.hpp"

#include <chrono>
#include <iostream>
#include <termios.h>
#include <unistd.h>

namespace quorvel::cli {

// Every buffer a growing secret outgrows is wiped as it is let go.
using WipingBytes = std::vector<std::uint8_t, platform::WipingAllocator<std::uint8_t>>;

namespace {

using platform::SecretBytes;
using Type = BridgeRequestType;

struct KindTypes {
    Type add;
    Type update;
    Type remove;
    std::string_view secretName;
};

KindTypes typesOf(ItemKind kind) {
    switch (kind) {
    case ItemKind::password:
        return {Type::addPassword, Type::updatePassword, Type::deletePassword, "Password"};
    case ItemKind::apiKey:
        return {Type::addAPIKey, Type::updateAPIKey, Type::deleteAPIKey, "API key"};
    case ItemKind::certificate:
        return {Type::addCertificate, Type::updateCertificate, Type::deleteCertificate, "Certificate (PEM)"};
    case ItemKind::note:
        return {Type::addNote, Type::updateNote, Type::deleteNote, "Note"};
    case ItemKind::sshKey:
        return {Type::addSSH, Type::updateSSH, Type::deleteSSH, "Private key"};
    }
    return {Type::addPassword, Type::updatePassword, Type::deletePassword, "Password"};
}

// A one-line secret ends where the line does: the newline that `echo` or a
// file adds is not part of it.
SecretBytes withoutFinalNewline(const SecretBytes& secret) {
    auto bytes = secret.span();
    if (!bytes.empty() && bytes.back() == '\n') {
        bytes = bytes.first(bytes.size() - 1);
        if (!bytes.empty() && bytes.back() == '\r') {
            bytes = bytes.first(bytes.size() - 1);
        }
    }
    return SecretBytes(bytes);
}

bool isOneLineSecret(ItemKind kind) {
    return kind == ItemKind::password || kind == ItemKind::apiKey;
}

// The request body of adding `kind`, or of updating it when `update`; the
// secret only when given.
std::string body(ItemKind kind, const WriteArguments& arguments, std::optional<SecretBytes> secret,
                 bool update) {
    VaultWriteCommon common;
    if (arguments.folder) {
        common.folderPath = arguments.folder;
    }
    const auto name = update ? std::nullopt : arguments.name;
    switch (kind) {
    case ItemKind::password: {
        PasswordWritePayload payload;
        payload.name = name;
        if (!update) {
            payload.username = "";
        }
        payload.password = std::move(secret);
        payload.common = common;
        return BridgeCoder::encode(payload);
    }
    case ItemKind::apiKey: {
        APIKeyWritePayload payload;
        payload.name = name;
        payload.key = std::move(secret);
        payload.common = common;
        return BridgeCoder::encode(payload);
    }
    case ItemKind::certificate: {
        CertificateWritePayload payload;
        payload.name = name;
        payload.certificate = std::move(secret);
        payload.common = common;
        return BridgeCoder::encode(payload);
    }
    case ItemKind::note: {
        NoteWritePayload payload;
        payload.title = name;
        payload.content = std::move(secret);
        payload.common = common;
        return BridgeCoder::encode(payload);
    }
    case ItemKind::sshKey: {
        SSHKeyWritePayload payload;
        payload.privateKey = std::move(secret);
        payload.common = common;
        return BridgeCoder::encode(payload);
    }
    }
    return "{}";
}

BridgeRequest request(Type type, const ClientFacts& facts, Verb verb, std::string query,
                      std::optional<std::string> document) {
    BridgeRequest made;
    made.id = platform::Uuid::random();
    made.type = type;
    made.query = std::move(query);
    made.context = makeContext(facts, verbName(verb));
    if (document) {
        made.body = SecretBytes(*document);
        platform::secureWipe(*document);
    }
    return made;
}

} // namespace

std::optional<SecretBytes> readSecretFromStandardInput(const std::string& prompt) {
    if (::isatty(STDIN_FILENO) == 1) {
        termios original{};
        if (::tcgetattr(STDIN_FILENO, &original) != 0) {
            return std::nullopt;
        }
        termios silent = original;
        silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // Echo goes off before the prompt invites typing, and a terminal
        // that cannot stop echoing is not asked at all: the secret would
        // show on the screen.
        if (::tcsetattr(STDIN_FILENO, TCSAFLUSH, &silent) != 0) {
            return std::nullopt;
        }
        std::cerr << prompt << std::flush;
        // Straight from the terminal, a byte at a time: a stream's buffer
        // would keep a copy that nothing wipes.
        WipingBytes line;
        bool ended = false;
        std::uint8_t byte = 0;
        for (;;) {
            const auto count = ::read(STDIN_FILENO, &byte, 1);
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count <= 0 || byte == '\n') {
                // A last line without its newline counts too.
                ended = count > 0 || !line.empty();
                break;
            }
            line.push_back(byte);
        }
        platform::secureWipe(&byte, sizeof byte);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &original);
        std::cerr << "\n";
        if (!ended) {
            return std::nullopt;
        }
        return SecretBytes{std::span<const std::uint8_t>(line)};
    }
    WipingBytes bytes;
    std::uint8_t chunk[4096];
    for (;;) {
        const auto count = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            break;
        }
        bytes.insert(bytes.end(), chunk, chunk + count);
    }
    platform::secureWipe(chunk, sizeof chunk);
    return SecretBytes{std::span<const std::uint8_t>(bytes)};
}

int runWrite(Verb verb, const WriteArguments& arguments, OutputFormat format, BridgeClient& bridge,
             const ClientFacts& facts, const SecretSource& secrets, SessionTools& session, std::ostream& out,
             std::ostream& err) {
    const auto readSecret = [&](ItemKind kind) -> std::optional<SecretBytes> {
        auto secret =
            secrets(std::string(typesOf(kind).secretName) + " for " + arguments.name.value_or("") + ": ");
        if (secret && isOneLineSecret(kind)) {
            return withoutFinalNewline(*secret);
        }
        return secret;
    };

    BridgeRequest message;
    BridgeXPCMethod method = BridgeXPCMethod::addItem;
    if (!arguments.kind) {
        VaultFolderWritePayload folder{arguments.folder.value_or("")};
        message = request(Type::deleteVaultFolder, facts, verb, "", BridgeCoder::encode(folder));
        method = BridgeXPCMethod::deleteItem;
    } else {
        const ItemKind kind = *arguments.kind;
        const auto types = typesOf(kind);
        const std::string name = arguments.name.value_or("");
        switch (verb) {
        case Verb::add: {
            if (kind == ItemKind::sshKey) {
                err << "quorvel: SSH keys are added in the Quorvel app, which keeps their public key and "
                       "fingerprint with them.\n";
                return ExitStatus::usage;
            }
            auto secret = readSecret(kind);
            if (!secret) {
                err << "quorvel: No secret could be read from standard input.\n";
                return ExitStatus::failure;
            }
            message = request(types.add, facts, verb, "", body(kind, arguments, std::move(secret), false));
            break;
        }
        case Verb::edit: {
            // Only a piped secret replaces the stored one: a terminal has
            // nothing to say unless asked, and edit moves items too.
            std::optional<SecretBytes> secret;
            if (!facts.standardInputIsTerminal) {
                secret = readSecret(kind);
                if (secret && secret->empty()) {
                    secret.reset();
                }
            }
            message =
                request(types.update, facts, verb, name, body(kind, arguments, std::move(secret), true));
            method = BridgeXPCMethod::updateItem;
            break;
        }
        case Verb::convert:
            message = request(Type::convertPasswordToAPIKey, facts, verb, name,
                              BridgeCoder::encode(PasswordConversionPayload{
                                  std::string(PasswordConversionPayload::acceptedTargetType)}));
            method = BridgeXPCMethod::updateItem;
            break;
        default:
            message = request(types.remove, facts, verb, name, std::nullopt);
            method = BridgeXPCMethod::deleteItem;
            break;
        }
    }

    int status = ExitStatus::success;
    auto document = sendPairingWhenAsked(bridge, method, message, approvalTimeout, session, err, status);
    if (!document) {
        return status;
    }
    const auto reply = readPayloadReply<WriteResultPayload>(*document, message.id, err, status);
    platform::secureWipe(*document);
    if (!reply) {
        return status;
    }
    // The reply may hand out a CLI session token: that is for the client to
    // keep, never to print.
    if (format == OutputFormat::json) {
        out << BridgeCoder::encode(*reply->payload) << "\n";
    } else {
        printTable({{"ID", reply->payload->id}, {"Result", reply->payload->message}}, out);
    }
    return ExitStatus::success;
}

} // namespace quorvel::cli
