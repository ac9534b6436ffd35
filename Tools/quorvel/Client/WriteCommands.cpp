#include "QuorvelCLI/WriteCommands.hpp"
#include "QuorvelCLI/Commands.hpp"

#include "KeysteadBridgeIPC/Client/BridgeClientCall.hpp"
#include "KeysteadWire/Coding/BridgeCoder.hpp"
#include "KeysteadWire/Contract/BridgeRequestContract.hpp"
#include "KeysteadWire/Envelope/BridgeRequestTypeNames.hpp"
#include "KeysteadWire/Records/VaultWritePayloads.hpp"

#include "KeysteadTerms/Vault/VaultItemKind.hpp"

#include "Platform/SecretBytes/WipingAllocator.hpp"

#include <array>
#include <chrono>
#include <iostream>
#include <string_view>
#include <termios.h>
#include <type_traits>
#include <unistd.h>

namespace quorvel::cli {

// Every buffer a growing secret outgrows is wiped as it is let go.
using WipingBytes = std::vector<std::uint8_t, platform::WipingAllocator<std::uint8_t>>;

namespace {

using platform::SecretBytes;
using Type = BridgeRequestType;

// What the command line asks for the secret of each kind, in the kinds'
// order.
constexpr std::array<std::string_view, allVaultItemTypes.size()> secretPrompts{
    "Password", "API key", "Certificate (PEM)", "Note", "Private key"};

// The requests of a kind and its body, as the kind's description names them:
// the field that takes the name the person gives and the one that takes the
// secret.
template <VaultItemType Kind>
struct KindWrite {
    static constexpr const VaultItemKind& kind = vaultItemKind(Kind);
    static constexpr Type add = bridgeRequestTypeNamed(kind.addRequest).value();
    static constexpr Type update = bridgeRequestTypeNamed(kind.updateRequest).value();
    static constexpr Type remove = bridgeRequestTypeNamed(kind.deleteRequest).value();
    using Payload = typename BridgeRequestContract<add>::Body;
    static constexpr const auto& fields = std::get<vaultKindIndex(Kind)>(vault_write_fields::lists);
    static constexpr auto nameField =
        std::get<record_fields::indexOfKey(fields, kind.labelKey)>(fields).member;
    static constexpr auto secretField =
        std::get<record_fields::indexOfKey(fields, kind.secretKey)>(fields).member;
    static constexpr bool oneLineSecret = !kind.secretField().isMultiline;
    static constexpr std::string_view secretName = secretPrompts[vaultKindIndex(Kind)];

    // The body of adding, or of updating when `update`; the name and the
    // secret only when given.
    static Payload body(std::optional<std::string> name, std::optional<SecretBytes> secret, bool update) {
        Payload payload;
        payload.*nameField = std::move(name);
        payload.*secretField = std::move(secret);
        if (!update) {
            // A new item has its other required texts (a password's user
            // name), empty until the person sets them in the app.
            record_fields::forEach(fields, [&](const auto& field) {
                auto& value = payload.*(field.member);
                if constexpr (std::is_same_v<std::remove_cvref_t<decltype(value)>,
                                             std::optional<std::string>>) {
                    const auto described = kind.field(field.key);
                    if (described && described->isRequired && !described->isSecret &&
                        field.key != kind.labelKey) {
                        value = "";
                    }
                }
            });
        }
        return payload;
    }
};

// The kind the command line cannot add: the app derives the public half of
// an SSH key and its fingerprint.
constexpr VaultItemType addedInTheAppOnly = VaultItemType::sshKey;

// What every write of one run shares.
struct WriteRun {
    Verb verb;
    const WriteArguments& arguments;
    OutputFormat format;
    BridgeClient& bridge;
    const ClientFacts& facts;
    const SecretSource& secrets;
    SessionTools& session;
    std::ostream& out;
    std::ostream& err;

    BridgeRequest draft(std::string query) const {
        BridgeRequest made;
        made.id = platform::Uuid::random();
        made.query = std::move(query);
        made.context = makeContext(facts, verbName(verb));
        return made;
    }
};

// Sends `request`, made by BridgeClientCall<RequestType>::request, and prints what
// the bridge wrote.
template <Type RequestType>
int sendWrite(const WriteRun& run, BridgeRequest request) {
    int status = ExitStatus::success;
    const auto reply =
        sendPairingWhenAsked<RequestType>(run.bridge, request, approvalTimeout, run.session, run.err, status);
    if (!reply) {
        return status;
    }
    const auto& payload = *reply->response.payload;
    // The reply may hand out a CLI session token: that is for the client to
    // keep, never to print.
    if (run.format == OutputFormat::json) {
        auto text = BridgeCoder::encode(payload);
        writeAndWipe(text, run.out);
    } else {
        printTable({{"ID", payload.id}, {"Result", payload.message}}, run.out);
    }
    return ExitStatus::success;
}

template <VaultItemType Kind>
int writeItem(const WriteRun& run) {
    using Write = KindWrite<Kind>;
    const auto& arguments = run.arguments;
    const auto readSecret = [&]() -> std::optional<SecretBytes> {
        auto secret =
            run.secrets(std::string(Write::secretName) + " for " + arguments.name.value_or("") + ": ");
        if (secret && Write::oneLineSecret) {
            return withoutFinalNewline(*secret);
        }
        return secret;
    };
    const auto withFolder = [&](auto payload) {
        if (arguments.folder) {
            payload.common.folderPath = arguments.folder;
        }
        return payload;
    };
    const std::string name = arguments.name.value_or("");
    switch (run.verb) {
    case Verb::add: {
        if constexpr (Kind == addedInTheAppOnly) {
            run.err
                << "quorvel: SSH keys are not added from the command line: add them in the Quorvel app "
                   "(Vault > SSH Keys, File > New Item), which reads the public key and fingerprint from the "
                   "private key. quorvel add takes password, api-key, certificate and note.\n";
            return ExitStatus::usage;
        } else {
            auto secret = readSecret();
            if (!secret) {
                run.err << "quorvel: No secret could be read from standard input.\n";
                return ExitStatus::failure;
            }
            const auto body = withFolder(Write::body(arguments.name, std::move(secret), false));
            return sendWrite<Write::add>(run, BridgeClientCall<Write::add>::request(run.draft(""), body));
        }
    }
    case Verb::edit: {
        // Only a piped secret replaces the stored one: a terminal has
        // nothing to say unless asked, and edit moves items too.
        std::optional<SecretBytes> secret;
        if (!run.facts.standardInputIsTerminal) {
            secret = readSecret();
            if (secret && secret->empty()) {
                secret.reset();
            }
        }
        const auto body = withFolder(Write::body(std::nullopt, std::move(secret), true));
        return sendWrite<Write::update>(run, BridgeClientCall<Write::update>::request(run.draft(name), body));
    }
    case Verb::convert: {
        using Call = BridgeClientCall<Type::convertPasswordToAPIKey>;
        const PasswordConversionPayload body{std::string(PasswordConversionPayload::acceptedTargetType)};
        return sendWrite<Call::type>(run, Call::request(run.draft(name), body));
    }
    default:
        return sendWrite<Write::remove>(run, BridgeClientCall<Write::remove>::request(run.draft(name)));
    }
}

} // namespace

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
    const WriteRun run{verb, arguments, format, bridge, facts, secrets, session, out, err};
    if (!arguments.kind) {
        using Call = BridgeClientCall<Type::deleteVaultFolder>;
        const VaultFolderWritePayload folder{arguments.folder.value_or("")};
        return sendWrite<Call::type>(run, Call::request(run.draft(""), folder));
    }
    return withVaultItemType(*arguments.kind, [&]<VaultItemType Kind>() { return writeItem<Kind>(run); });
}

} // namespace quorvel::cli
