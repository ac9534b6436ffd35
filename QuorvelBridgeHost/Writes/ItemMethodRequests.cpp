#include "QuorvelBridgeHost/Writes/ItemMethodRequests.hpp"

#include "QuorvelBridgeHost/Query/BridgeQueryMatcher.hpp"
#include "QuorvelBridgeHost/Replies/BridgeFailureMapping.hpp"
#include "QuorvelBridgeHost/Replies/BridgeStepFailure.hpp"
#include "QuorvelBridgeHost/Vault/VaultItemKinds.hpp"
#include "QuorvelBridgeHost/Writes/VaultItemWrites.hpp"

#include "KeysteadBridge/Approval/ApprovalPromptText.hpp"
#include "KeysteadBridge/Settings/BridgeSettings.hpp"
#include "KeysteadBridgeIPC/Methods/BridgeRequestRoutes.hpp"
#include "KeysteadWire/Contract/BridgeRequestContract.hpp"
#include "KeysteadWire/Envelope/BridgeRequestTypeNames.hpp"
#include "KeysteadWire/Envelope/BridgeResponseBuilder.hpp"
#include "KeysteadWire/Records/VaultWritePayloads.hpp"

#include "KeysteadTerms/Vault/VaultFolderPath.hpp"
#include "KeysteadTerms/Vault/VaultItemKind.hpp"

#include "Platform/XPC/XPCConnection.hpp"

#include <array>
#include <chrono>
#include <exception>
#include <tuple>
#include <utility>

namespace quorvel {

namespace {

using platform::SecretBytes;
using Type = BridgeRequestType;

std::string describe(const std::exception_ptr& failure) {
    return BridgeFailureMapping::localizedDescription(failure);
}

std::string currentErrorDescription() {
    return describe(std::current_exception());
}

// What a caller reads of the step that failed with the error in flight.
std::string stepFailure(BridgeStepFailure::Case step) {
    return BridgeStepFailure(step, std::current_exception()).description();
}

// What the write flow needs beyond the repository access every kind shares:
// the payload and the request types, as the kind's description names them,
// the kind's words for messages, and how a query finds an item, what names a
// payload's item and how one is made.
template <class Vault, auto matcher, auto maker>
struct WriteKind : Vault {
    using typename Vault::Item;
    using typename Vault::Metadata;
    static constexpr const VaultItemKind& kind = vaultItemKind(Vault::type);
    static constexpr Type add = bridgeRequestTypeNamed(kind.addRequest).value();
    static constexpr Type update = bridgeRequestTypeNamed(kind.updateRequest).value();
    static constexpr Type remove = bridgeRequestTypeNamed(kind.deleteRequest).value();
    using Payload = typename BridgeRequestContract<add>::Body;
    static constexpr std::string_view word = kind.singularName;
    static constexpr std::string_view title = kind.singularTitle;

    static std::optional<Metadata> match(std::string_view query, const std::vector<Metadata>& records) {
        return matcher(query, records);
    }
    using Vault::label;
    static const std::optional<std::string>& label(const Payload& payload) {
        constexpr const auto& fields = std::get<vaultKindIndex(Vault::type)>(vault_write_fields::lists);
        return payload.*(std::get<record_fields::indexOfKey(fields, kind.labelKey)>(fields).member);
    }
    static Item make(const Payload& payload, const platform::Uuid& id, platform::Date now) {
        return maker(payload, id, now);
    }
};

// The kinds in their order.
using WriteKinds = std::tuple<
    WriteKind<VaultPasswordKind, &BridgeQueryMatcher::matchPasswords, &VaultItemWrites::newPassword>,
    WriteKind<VaultAPIKeyKind, &BridgeQueryMatcher::matchAPIKeys, &VaultItemWrites::newAPIKey>,
    WriteKind<VaultCertificateKind, &BridgeQueryMatcher::matchCertificates, &VaultItemWrites::newCertificate>,
    WriteKind<VaultNoteKind, &BridgeQueryMatcher::matchNotes, &VaultItemWrites::newNote>,
    WriteKind<VaultSSHKeyKind, &BridgeQueryMatcher::matchSSHKeys, &VaultItemWrites::newSSHKey>>;
template <VaultItemType Type>
using WriteKindOf = std::tuple_element_t<vaultKindIndex(Type), WriteKinds>;

using PasswordWrite = WriteKindOf<VaultItemType::password>;
using CertificateWrite = WriteKindOf<VaultItemType::certificate>;
using SSHKeyWrite = WriteKindOf<VaultItemType::sshKey>;

// Runs `serve` with the write traits of the kind whose request `words` names
// `type`; false, running nothing, when no kind's does.
template <class Serve>
bool servedByKind(BridgeRequestType type, std::string_view VaultItemKind::*words, Serve&& serve) {
    const auto kind = vaultItemTypeRequestedBy(type, words);
    if (kind) {
        withVaultItemType(*kind,
                          [&]<VaultItemType Each>() { serve.template operator()<WriteKindOf<Each>>(); });
    }
    return kind.has_value();
}

template <class Kind>
std::string notFoundMessage() {
    return "No matching " + std::string(Kind::word) + " found";
}

std::string cliDisabledMessage(std::string_view label) {
    return "CLI access is disabled for '" + std::string(label) + "'";
}

// Whether `type` comes by addItem for another family to serve: addItem
// itself adds the kinds' items, confirms folders and creates access.
bool carriedForAnotherFamily(BridgeRequestType type) {
    return bridgeRequestMethod(type) == BridgeXPCMethod::addItem &&
           !vaultItemTypeRequestedBy(type, &VaultItemKind::addRequest) && type != Type::ensureVaultFolder &&
           type != Type::createAccess;
}

// The kinds a folder delete goes through, in this order.
constexpr auto folderKinds = allVaultItemTypes;

} // namespace

struct ItemMethodRequests::Request {
    BridgeRequest request;
    std::optional<CallerIdentity> caller;
    Done done;
    // The call's connection, made current again where the approval waits on
    // the pool, so that the prompt names who asked and ends when that
    // connection does.
    std::shared_ptr<platform::XPCConnection> connection;

    void fail(BridgeErrorCode code, std::string message) const {
        done({BridgeResponseBuilder::failure(request.id, code, std::move(message)).toJson(), std::nullopt});
    }
    void succeed(std::string id, std::string message, WriteApproval approval) const {
        done(
            {BridgeResponseBuilder::success(request.id, WriteResultPayload{std::move(id), std::move(message)},
                                            std::move(approval.sessionToken), approval.sessionExpiresAt)
                 .toJson(),
             std::nullopt});
    }
};

ItemMethodRequests::ItemMethodRequests(const BridgeHandlerContext& context, Dependencies dependencies)
    : context_(context), dependencies_(std::move(dependencies)) {}

std::string ItemMethodRequests::notServedMessage(BridgeRequestType type) {
    return "This version of Quorvel does not answer " + std::string(rawValue(type)) + " requests";
}

void ItemMethodRequests::addItem(const BridgeCall& call, Done done) {
    enter(call, std::move(done),
          [this](std::shared_ptr<Request> request) { performAdd(std::move(request)); });
}

void ItemMethodRequests::updateItem(const BridgeCall& call, Done done) {
    enter(call, std::move(done),
          [this](std::shared_ptr<Request> request) { performUpdate(std::move(request)); });
}

void ItemMethodRequests::deleteItem(const BridgeCall& call, Done done) {
    enter(call, std::move(done),
          [this](std::shared_ptr<Request> request) { performDelete(std::move(request)); });
}

BridgeRequestChecks ItemMethodRequests::checks(Connection connection) {
    const bool withConnection = connection == Connection::current;
    return [this, withConnection](const BridgeCall& call, const BridgeRespond& respond,
                                  const BridgeAnswerHere& here, const BridgeServe& serve) {
        std::function<bool(const Request&)> first;
        if (here) {
            first = [this, &here, respond](const Request& request) {
                return !addable(request) || here(BridgeCall{request.request, request.caller}, respond);
            };
        }
        enter(
            call, [respond](AccessAnswer answer) { respond(BridgeRequestOutcome::of(std::move(answer))); },
            [this, serve, respond, withConnection](std::shared_ptr<Request> request) {
                if (!addable(*request)) {
                    return;
                }
                // Current where the handler asks the person, so that the
                // prompt names who asked and can tell when the asking agent
                // goes away.
                const platform::XPCConnection::CurrentScope asking(withConnection ? request->connection
                                                                                  : nullptr);
                // Nothing here reads the request again: the handler takes it.
                serve(BridgeCall{std::move(request->request), std::move(request->caller)}, respond);
            },
            first);
    };
}

void ItemMethodRequests::createAccess(const BridgeCall& call, Done done) {
    enter(call, std::move(done), [this](std::shared_ptr<Request> request) {
        if (!addable(*request)) {
            return;
        }
        if (!dependencies_.createAccess) {
            request->fail(BridgeErrorCode::appUnavailable, notServedMessage(request->request.type));
            return;
        }
        // Creating access asks the user every time, so it waits on the pool.
        context_.mainExecutor.runOnPool(
            [this, request] {
                const platform::XPCConnection::CurrentScope asking(request->connection);
                return dependencies_.createAccess(BridgeCall{request->request, request->caller});
            },
            [request](std::future<AccessAnswer> answer) {
                try {
                    request->done(answer.get());
                } catch (...) {
                    request->fail(BridgeErrorCode::appUnavailable, "Access credential could not be created");
                }
            });
    });
}

void ItemMethodRequests::enter(const BridgeCall& call, Done done,
                               std::function<void(std::shared_ptr<Request>)> step,
                               const std::function<bool(const Request&)>& here) {
    auto request = std::make_shared<Request>(
        Request{call.request, call.caller, std::move(done), platform::XPCConnection::current()});
    if (auto denial = context_.callers.agentCommandDenial(request->request, request->caller)) {
        request->fail(denial->code, std::move(denial->message));
        return;
    }
    if (here && here(*request)) {
        return;
    }
    context_.mainExecutor.post([request, step = std::move(step)] { step(request); });
}

bool ItemMethodRequests::addable(const Request& request) {
    if (!cliAccessEnabled(request)) {
        return false;
    }
    if (!request.request.body) {
        request.fail(BridgeErrorCode::invalidRequest, std::string(VaultWriteMessages::missingRequestBody));
        return false;
    }
    return true;
}

bool ItemMethodRequests::cliAccessEnabled(const Request& request) {
    if (BridgeSettings::isCLIAccessEnabled(context_.sharedDefaults)) {
        return true;
    }
    request.fail(BridgeErrorCode::policyDenied, "CLI access is disabled");
    return false;
}

bool ItemMethodRequests::reload(const Request& request) {
    try {
        context_.repository.reload();
        return true;
    } catch (...) {
        request.fail(BridgeErrorCode::invalidRequest, stepFailure(BridgeStepFailure::Case::loadItems));
        return false;
    }
}

void ItemMethodRequests::approveThen(std::shared_ptr<Request> request, std::string prompt,
                                     std::string itemName, std::function<void(WriteApproval)> then) {
    if (!dependencies_.approveWrite) {
        request->fail(BridgeErrorCode::notAuthorized,
                      std::string(AccessCredentialRequests::approvalUnavailableMessage));
        return;
    }
    context_.mainExecutor.runOnPool(
        [this, request, prompt = std::move(prompt), itemName = std::move(itemName)] {
            const platform::XPCConnection::CurrentScope asking(request->connection);
            return dependencies_.approveWrite(request->request, prompt, itemName, request->caller);
        },
        [request, then = std::move(then)](std::future<WriteApproval> answer) {
            WriteApproval approval;
            try {
                approval = answer.get();
            } catch (...) {
                approval.approved = false;
            }
            if (!approval.approved) {
                request->fail(BridgeErrorCode::notAuthorized, std::move(approval.refusal));
                return;
            }
            then(std::move(approval));
        });
}

void ItemMethodRequests::savePassphrase(const SecretBytes& passphrase, const platform::Uuid& keyID) {
    if (!dependencies_.saveSSHPassphrase) {
        throw std::runtime_error("SSH key passphrases cannot be stored");
    }
    dependencies_.saveSSHPassphrase(passphrase.span(), keyID);
}

// MARK: adding

void ItemMethodRequests::performAdd(std::shared_ptr<Request> request) {
    if (!addable(*request)) {
        return;
    }
    const auto type = request->request.type;
    if (carriedForAnotherFamily(type)) {
        request->fail(BridgeErrorCode::appUnavailable, notServedMessage(type));
        return;
    }
    if (!reload(*request)) {
        return;
    }
    if (servedByKind(type, &VaultItemKind::addRequest, [&]<class Kind>() { addItemOfKind<Kind>(request); })) {
        return;
    }
    if (type == Type::ensureVaultFolder) {
        ensureFolder(request);
    } else {
        request->fail(BridgeErrorCode::invalidRequest, "Unsupported add operation");
    }
}

namespace {

// The body of `request` as a request of `RequestType` carries it; none, answered,
// when it does not read as one.
template <BridgeRequestType RequestType, class Request>
auto decodedPayload(const Request& request) {
    using Payload = typename BridgeRequestContract<RequestType>::Body;
    auto decoded = BridgeRequestContract<RequestType>::decodeBody(request.request);
    if (!decoded) {
        request.fail(BridgeErrorCode::invalidRequest, std::string(Payload::invalidPayloadMessage));
        return std::shared_ptr<Payload>();
    }
    return std::make_shared<Payload>(std::move(decoded).value());
}

} // namespace

template <class Kind>
void ItemMethodRequests::addItemOfKind(std::shared_ptr<Request> request) {
    using Payload = typename Kind::Payload;
    const auto payload = decodedPayload<Kind::add>(*request);
    if (!payload) {
        return;
    }
    if (!payload->hasRequiredFieldsForAdd()) {
        request->fail(BridgeErrorCode::invalidRequest, std::string(Payload::missingRequiredFieldsMessage));
        return;
    }
    if constexpr (std::is_same_v<Kind, CertificateWrite>) {
        if (const auto refusal = VaultItemWrites::separatePrivateKey(*payload)) {
            request->fail(BridgeErrorCode::invalidRequest, *refusal);
            return;
        }
    }
    const std::string name = promptSafeText(*Kind::label(*payload));
    approveThen(request, "Allow CLI to add a new " + std::string(Kind::word) + " '" + name + "'", name,
                [this, request, payload](WriteApproval approval) {
                    auto& vault = context_.repository;
                    const auto item = Kind::make(*payload, platform::Uuid::random(), context_.clock.now());
                    const std::string failure = "Failed to add " + std::string(Kind::word) + ": ";
                    try {
                        Kind::store(vault, item);
                    } catch (...) {
                        request->fail(BridgeErrorCode::invalidRequest, failure + currentErrorDescription());
                        return;
                    }
                    if constexpr (std::is_same_v<Kind, SSHKeyWrite>) {
                        const auto& passphrase = payload->passphrase;
                        if (passphrase && !passphrase->empty()) {
                            try {
                                savePassphrase(*passphrase, item.id());
                            } catch (...) {
                                // A key whose passphrase is lost cannot be
                                // used: take it out again.
                                std::string description = currentErrorDescription();
                                try {
                                    Kind::erase(vault, item.id());
                                } catch (...) {
                                    description += "; the key without its passphrase could not be removed: " +
                                                   currentErrorDescription();
                                }
                                request->fail(BridgeErrorCode::invalidRequest, failure + description);
                                return;
                            }
                        }
                    }
                    request->succeed(item.id().uppercaseString(), std::string(Kind::title) + " added",
                                     std::move(approval));
                });
}

void ItemMethodRequests::ensureFolder(std::shared_ptr<Request> request) {
    const auto decoded = BridgeRequestContract<Type::ensureVaultFolder>::decodeBody(request->request);
    if (!decoded) {
        request->fail(BridgeErrorCode::invalidRequest,
                      std::string(VaultFolderWritePayload::invalidPayloadMessage));
        return;
    }
    const auto path = decoded.value().trimmedPath();
    if (!path) {
        request->fail(BridgeErrorCode::invalidRequest,
                      std::string(VaultFolderWritePayload::missingPathMessage));
        return;
    }
    const std::string shown = promptSafeText(*path);
    approveThen(request, "Allow CLI to create vault folder '" + shown + "'", shown,
                [request, path = *path](WriteApproval approval) {
                    request->succeed(path, "Vault folder ready", std::move(approval));
                });
}

// MARK: updating

void ItemMethodRequests::performUpdate(std::shared_ptr<Request> request) {
    if (!cliAccessEnabled(*request)) {
        return;
    }
    if (!request->request.body) {
        request->fail(BridgeErrorCode::invalidRequest, std::string(VaultWriteMessages::missingRequestBody));
        return;
    }
    if (!reload(*request)) {
        return;
    }
    const auto type = request->request.type;
    if (servedByKind(type, &VaultItemKind::updateRequest,
                     [&]<class Kind>() { updateItemOfKind<Kind>(request); })) {
        return;
    }
    if (type == Type::convertPasswordToAPIKey) {
        convertPassword(request);
    } else {
        request->fail(BridgeErrorCode::invalidRequest, "Unsupported update operation");
    }
}

template <class Kind>
void ItemMethodRequests::updateItemOfKind(std::shared_ptr<Request> request) {
    const auto payload = decodedPayload<Kind::update>(*request);
    if (!payload) {
        return;
    }
    bool givesField = payload->hasFieldsToUpdate();
    if constexpr (std::is_same_v<Kind, SSHKeyWrite>) {
        // The passphrase is kept beside the key, not in it: alone it
        // changes no field of the item.
        auto withoutPassphrase = *payload;
        withoutPassphrase.passphrase.reset();
        givesField = withoutPassphrase.hasFieldsToUpdate();
    }
    if (!givesField) {
        request->fail(BridgeErrorCode::invalidRequest, std::string(VaultWriteMessages::noFieldsToUpdate));
        return;
    }
    if constexpr (std::is_same_v<Kind, CertificateWrite>) {
        if (const auto refusal = VaultItemWrites::separatePrivateKey(*payload)) {
            request->fail(BridgeErrorCode::invalidRequest, *refusal);
            return;
        }
    }
    const auto matched = Kind::match(request->request.query, Kind::list(context_.repository));
    if (!matched) {
        request->fail(BridgeErrorCode::notFound, notFoundMessage<Kind>());
        return;
    }
    const std::string label = promptSafeText(Kind::label(*matched));
    if (!matched->common.isCliEnabled) {
        request->fail(BridgeErrorCode::policyDenied, cliDisabledMessage(label));
        return;
    }
    approveThen(
        request, "Allow CLI to update " + std::string(Kind::word) + " '" + label + "'", label,
        [this, request, payload, matched = *matched](WriteApproval approval) {
            auto& vault = context_.repository;
            const std::string failure = "Failed to update " + std::string(Kind::word) + ": ";
            // The item chosen before the approval, as it is listed now.
            const auto* listedNow = findListedItem(Kind::list(vault), matched.id());
            const auto current = listedNow != nullptr ? *listedNow : matched;
            std::optional<typename Kind::Item> stored;
            try {
                stored = Kind::read(vault, current);
            } catch (...) {
                request->fail(BridgeErrorCode::invalidRequest, failure + currentErrorDescription());
                return;
            }
            const auto updated = VaultItemWrites::merged(*stored, *payload, context_.clock.now());
            // Puts the stored item back over a half-done write, as a change
            // newer than the failed one.
            const auto restore = [&]() -> std::string {
                auto previous = *stored;
                previous.common.modifiedAt = updated.common.modifiedAt + std::chrono::seconds(1);
                try {
                    Kind::change(vault, previous);
                    return {};
                } catch (...) {
                    return "; the previous version could not be restored: " + currentErrorDescription();
                }
            };
            try {
                Kind::change(vault, updated);
            } catch (...) {
                std::string description = currentErrorDescription();
                request->fail(BridgeErrorCode::invalidRequest, failure + description + restore());
                return;
            }
            if constexpr (std::is_same_v<Kind, CertificateWrite>) {
                if (payload->clearPrivateKey.value_or(false)) {
                    vault.deleteCertificatePrivateKey(updated.id());
                }
            }
            if constexpr (std::is_same_v<Kind, SSHKeyWrite>) {
                if (payload->passphrase) {
                    try {
                        savePassphrase(*payload->passphrase, updated.id());
                    } catch (...) {
                        std::string description = currentErrorDescription();
                        request->fail(BridgeErrorCode::invalidRequest, failure + description + restore());
                        return;
                    }
                }
            }
            request->succeed(updated.id().uppercaseString(), std::string(Kind::title) + " updated",
                             std::move(approval));
        });
}

void ItemMethodRequests::convertPassword(std::shared_ptr<Request> request) {
    const auto decoded = BridgeRequestContract<Type::convertPasswordToAPIKey>::decodeBody(request->request);
    if (!decoded || !decoded.value().isAcceptedTarget()) {
        request->fail(BridgeErrorCode::invalidRequest,
                      std::string(PasswordConversionPayload::invalidPayloadMessage));
        return;
    }
    const auto matched = PasswordWrite::match(request->request.query, context_.repository.passwords());
    if (!matched) {
        request->fail(BridgeErrorCode::notFound, notFoundMessage<PasswordWrite>());
        return;
    }
    const std::string label = promptSafeText(matched->name);
    if (!matched->common.isCliEnabled) {
        request->fail(BridgeErrorCode::policyDenied, cliDisabledMessage(label));
        return;
    }
    approveThen(request, "Allow CLI to convert password '" + label + "' to an API key", label,
                [this, request, id = matched->id()](WriteApproval approval) {
                    std::optional<APIKeyItem> converted;
                    try {
                        converted = context_.repository.convertPasswordToAPIKey(id, context_.clock.now());
                    } catch (...) {
                        request->fail(BridgeErrorCode::invalidRequest,
                                      stepFailure(BridgeStepFailure::Case::convertPassword));
                        return;
                    }
                    if (!converted) {
                        request->fail(BridgeErrorCode::notFound, notFoundMessage<PasswordWrite>());
                        return;
                    }
                    request->succeed(converted->id().uppercaseString(), "Password converted to API key",
                                     std::move(approval));
                });
}

// MARK: deleting

void ItemMethodRequests::performDelete(std::shared_ptr<Request> request) {
    if (!cliAccessEnabled(*request) || !reload(*request)) {
        return;
    }
    const auto type = request->request.type;
    if (servedByKind(type, &VaultItemKind::deleteRequest,
                     [&]<class Kind>() { deleteItemOfKind<Kind>(request); })) {
        return;
    }
    if (type == Type::deleteVaultFolder) {
        deleteFolder(request);
    } else {
        request->fail(BridgeErrorCode::invalidRequest, "Unsupported delete operation");
    }
}

template <class Kind>
void ItemMethodRequests::deleteItemOfKind(std::shared_ptr<Request> request) {
    const auto matched = Kind::match(request->request.query, Kind::list(context_.repository));
    if (!matched) {
        request->fail(BridgeErrorCode::notFound, notFoundMessage<Kind>());
        return;
    }
    const std::string label = promptSafeText(Kind::label(*matched));
    if (!matched->common.isCliEnabled) {
        request->fail(BridgeErrorCode::policyDenied, cliDisabledMessage(label));
        return;
    }
    approveThen(request, "Allow CLI to delete " + std::string(Kind::word) + " '" + label + "'", label,
                [this, request, id = matched->id()](WriteApproval approval) {
                    try {
                        Kind::erase(context_.repository, id);
                    } catch (...) {
                        request->fail(BridgeErrorCode::invalidRequest, "Failed to delete " +
                                                                           std::string(Kind::word) + ": " +
                                                                           currentErrorDescription());
                        return;
                    }
                    request->succeed(id.uppercaseString(), std::string(Kind::title) + " deleted",
                                     std::move(approval));
                });
}

std::optional<std::string> ItemMethodRequests::cliDisabledItemIn(std::string_view path) const {
    const auto folder = VaultFolderPath::normalized(path);
    if (!folder) {
        return std::nullopt;
    }
    std::optional<std::string> found;
    const auto check = [&](const auto& records, auto label) {
        for (const auto& record : records) {
            if (found || record.common.isCliEnabled) {
                continue;
            }
            const auto itemFolder = VaultFolderPath::normalized(record.common.folderPath);
            if (itemFolder && VaultFolderPath::isAtOrUnder(*itemFolder, *folder)) {
                found = label(record);
            }
        }
    };
    forEachVaultItemType([&]<VaultItemType Kind>() {
        using Write = WriteKindOf<Kind>;
        check(Write::list(context_.repository),
              [](const typename Write::Metadata& record) { return Write::label(record); });
    });
    return found;
}

void ItemMethodRequests::deleteFolder(std::shared_ptr<Request> request) {
    std::optional<VaultFolderWritePayload> payload;
    if (request->request.body) {
        auto decoded = BridgeRequestContract<Type::deleteVaultFolder>::decodeBody(request->request);
        if (decoded) {
            payload = std::move(decoded).value();
        }
    }
    if (!payload) {
        request->fail(BridgeErrorCode::invalidRequest,
                      std::string(VaultFolderWritePayload::invalidPayloadMessage));
        return;
    }
    const auto path = payload->trimmedPath();
    if (!path) {
        request->fail(BridgeErrorCode::invalidRequest,
                      std::string(VaultFolderWritePayload::missingPathMessage));
        return;
    }
    // An item kept from the command line would go with its folder.
    if (const auto protectedItem = cliDisabledItemIn(*path)) {
        request->fail(BridgeErrorCode::policyDenied, cliDisabledMessage(promptSafeText(*protectedItem)));
        return;
    }
    const std::string shown = promptSafeText(*path);
    approveThen(request, "Allow CLI to delete vault folder '" + shown + "'", shown,
                [this, request, path = *path](WriteApproval approval) {
                    // The folder may have gained such an item while the user
                    // was asked.
                    if (!reload(*request)) {
                        return;
                    }
                    if (const auto protectedItem = cliDisabledItemIn(path)) {
                        request->fail(BridgeErrorCode::policyDenied,
                                      cliDisabledMessage(promptSafeText(*protectedItem)));
                        return;
                    }
                    deleteFolderKinds(request, path, 0, std::move(approval));
                });
}

void ItemMethodRequests::deleteFolderKinds(std::shared_ptr<Request> request, std::string path,
                                           std::size_t nextKind, WriteApproval approval) {
    if (nextKind == folderKinds.size()) {
        request->succeed(path, "Vault folder deleted", std::move(approval));
        return;
    }
    auto shared = std::make_shared<WriteApproval>(std::move(approval));
    const std::string folder = path;
    context_.repository.deleteFolder(
        folder, folderKinds[nextKind],
        [this, request, path = std::move(path), nextKind, shared](std::exception_ptr failure) mutable {
            if (failure) {
                request->fail(
                    BridgeErrorCode::invalidRequest,
                    BridgeStepFailure(BridgeStepFailure::Case::deleteVaultFolder, failure).description());
                return;
            }
            deleteFolderKinds(request, std::move(path), nextKind + 1, std::move(*shared));
        });
}

namespace {

BridgeRequestHandlers::Serve itemMethod(ItemMethodRequests& writes,
                                        void (ItemMethodRequests::*entry)(const BridgeCall&,
                                                                          ItemMethodRequests::Done)) {
    return [&writes, entry](const BridgeCall& call, const BridgeRequestHandlers::Respond& respond) {
        (writes.*entry)(call, BridgeRequestHandlers::answering(respond));
    };
}

} // namespace

void addItemMethodHandlers(BridgeRequestHandlers& handlers, ItemMethodRequests& writes) {
    const auto add = itemMethod(writes, &ItemMethodRequests::addItem);
    const auto update = itemMethod(writes, &ItemMethodRequests::updateItem);
    const auto remove = itemMethod(writes, &ItemMethodRequests::deleteItem);

    handlers.serve<Type::addPassword>(add);
    handlers.serve<Type::addAPIKey>(add);
    handlers.serve<Type::addCertificate>(add);
    handlers.serve<Type::addNote>(add);
    handlers.serve<Type::addSSH>(add);
    handlers.serve<Type::ensureVaultFolder>(add);
    handlers.serve<Type::createAccess>(itemMethod(writes, &ItemMethodRequests::createAccess));
    handlers.answerOtherTypes<Type::addPassword>(add);

    handlers.serve<Type::updatePassword>(update);
    handlers.serve<Type::updateAPIKey>(update);
    handlers.serve<Type::updateCertificate>(update);
    handlers.serve<Type::updateNote>(update);
    handlers.serve<Type::updateSSH>(update);
    handlers.serve<Type::convertPasswordToAPIKey>(update);
    handlers.answerOtherTypes<Type::updatePassword>(update);

    handlers.serve<Type::deletePassword>(remove);
    handlers.serve<Type::deleteAPIKey>(remove);
    handlers.serve<Type::deleteCertificate>(remove);
    handlers.serve<Type::deleteNote>(remove);
    handlers.serve<Type::deleteSSH>(remove);
    handlers.serve<Type::deleteVaultFolder>(remove);
    handlers.answerOtherTypes<Type::deletePassword>(remove);
}

} // namespace quorvel
