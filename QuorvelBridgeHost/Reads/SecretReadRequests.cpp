#include "QuorvelBridgeHost/Reads/SecretReadRequests.hpp"

#include "QuorvelBridgeHost/Access/AccessCredentialRequests.hpp"
#include "QuorvelBridgeHost/Access/AutomationCredentialCheck.hpp"
#include "QuorvelBridgeHost/Caller/CallerIdentityExtractor.hpp"
#include "QuorvelBridgeHost/Decisions/BridgeRequestDecisions.hpp"
#include "QuorvelBridgeHost/Query/BridgeQueryIndex.hpp"
#include "QuorvelBridgeHost/Query/BridgeQueryMatcher.hpp"
#include "QuorvelBridgeHost/Replies/BridgeFailureMapping.hpp"
#include "QuorvelBridgeHost/Vault/BridgeSecretReplies.hpp"

#include "KeysteadBridge/Approval/ApprovalPromptText.hpp"
#include "KeysteadBridge/Audit/BridgeAuditRecord.hpp"
#include "KeysteadBridge/Autofill/ChromeNativeHostLocation.hpp"
#include "KeysteadBridge/RemoteApproval/RemoteJITApprovalAuthorizationPolicy.hpp"
#include "KeysteadBridge/RequestPolicy/NativeHost.hpp"
#include "KeysteadBridge/Settings/BridgeSettings.hpp"
#include "KeysteadWire/Contract/BridgeRequestContract.hpp"
#include "KeysteadWire/Envelope/BridgeRequestTypeNames.hpp"
#include "KeysteadWire/Envelope/BridgeResponseBuilder.hpp"
#include "KeysteadWire/Records/BridgeSecretPayloads.hpp"

#include "KeysteadCore/OTP/OTPGenerator.hpp"
#include "KeysteadData/Vault/VaultMetadataCoding.hpp"

#include "KeysteadTerms/Vault/VaultItemKind.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <tuple>
#include <type_traits>
#include <unordered_set>

namespace quorvel {

using platform::SecretBytes;
using platform::Uuid;

// What tells the six reads apart, besides how they find and read their item.
struct SecretReadRequests::KindDescription {
    BridgeRequestType type;
    // For the automation check and the decision's refusals.
    std::string_view kindWord;
    // The type of the item the read decision is asked about; none for the
    // reads that decide before they look at the vault.
    std::optional<std::string_view> itemType;
    std::string_view retrieveFailurePrefix;
    std::string_view noMatchMessage;
    std::string_view promptPrefix;
    // What of the item the read hands out, for the approval panel.
    std::string_view fieldWord;
    bool nativeHostException;
};

// The item a query named, and how its secret becomes the reply.
struct SecretReadRequests::Target {
    Uuid id;
    std::string name;
    std::optional<std::string> folderPath;
    std::vector<std::string> environments;
    bool isCliEnabled = true;
    // Why the item is found but has nothing a read can hand out.
    std::optional<std::string> refusal;
    // Reads the secret and encodes the reply with the session given; throws
    // when the keychain cannot give it.
    std::function<BridgeRequestOutcome(const Uuid& requestID, const std::optional<BridgeSession>& session)>
        reply;
    // The secret the reply handed out, which its audit record masks in the
    // command lines it keeps.
    std::shared_ptr<InjectedValues> handedOut = std::make_shared<InjectedValues>();
};

namespace {

using Kind = SecretReadRequests::KindDescription;

const Kind otpKind{BridgeRequestType::getOTP,
                   "otp",
                   std::nullopt,
                   "Failed to retrieve account: ",
                   "No matching account found",
                   "Allow CLI to access OTP code for ",
                   "otp",
                   true};
// A read of a vault item's secret: its request, kind word, item type and
// field word are the kind's own.
Kind vaultRead(VaultItemType itemType, std::string_view retrieveFailurePrefix,
               std::string_view noMatchMessage, std::string_view promptPrefix, bool nativeHostException) {
    const VaultItemKind& kind = vaultItemKind(itemType);
    return {bridgeRequestTypeNamed(kind.readRequest).value(),
            kind.typeWord,
            kind.typeWord,
            retrieveFailurePrefix,
            noMatchMessage,
            promptPrefix,
            kind.fieldWord,
            nativeHostException};
}

const Kind passwordKind =
    vaultRead(VaultItemType::password, "Failed to retrieve password: ", "No matching password found",
              "Allow CLI to access password for ", true);
const Kind apiKeyKind =
    vaultRead(VaultItemType::apiKey, "Failed to retrieve API key: ", "No matching API key found",
              "Allow CLI to access API key for ", true);
const Kind certificateKind =
    vaultRead(VaultItemType::certificate, "Failed to retrieve certificate: ", "No matching certificate found",
              "Allow CLI to access certificate for ", false);
const Kind noteKind =
    vaultRead(VaultItemType::secureNote, "Failed to retrieve note: ", "No matching note found",
              "Allow CLI to access secure note for ", false);
// The SSH read decides before it looks at the vault, and names its kind in
// two words.
const Kind sshKind{readRequestOf<VaultItemType::sshKey>(),
                   "ssh key",
                   std::nullopt,
                   "Failed to retrieve SSH key: ",
                   "No matching SSH key found",
                   "Allow CLI to access SSH key for ",
                   vaultItemKind(VaultItemType::sshKey).fieldWord,
                   false};

// The vault's reads in the kinds' order.
const std::array<const Kind*, allVaultItemTypes.size()> vaultReads{&passwordKind, &apiKeyKind,
                                                                   &certificateKind, &noteKind, &sshKind};

const Kind& describe(BridgeRequestType type) {
    if (type == BridgeRequestType::getOTP) {
        return otpKind;
    }
    if (const auto kind = vaultItemTypeReadBy(type)) {
        return *vaultReads[vaultKindIndex(*kind)];
    }
    throw std::invalid_argument("Not a secret read");
}

std::string hotpReadRefusal(const std::string& issuer) {
    return "'" + issuer +
           "' is a counter-based (HOTP) account, whose codes are not read here: a read moves no counter. "
           "Its next code is shown in the Quorvel app.";
}

BridgeRequestOutcome failure(const BridgeRequest& request, BridgeErrorCode code, std::string message) {
    return BridgeRequestOutcome::failure(request.id, code, std::move(message));
}

template <class Payload>
BridgeRequestOutcome success(const Uuid& requestID, Payload payload,
                             const std::optional<BridgeSession>& session) {
    std::optional<SecretBytes> token;
    std::optional<platform::Date> expiry;
    if (session) {
        token = session->sessionToken();
        expiry = session->expiresAt();
    }
    return BridgeRequestOutcome::reply(
        BridgeResponseBuilder::success(requestID, std::move(payload), std::move(token), expiry));
}

// What a read that could not find or read its item answers: notFound,
// with the kind's words and the error's text.
BridgeRequestOutcome retrieveFailure(const Kind& kind, const BridgeRequest& request) {
    const auto mapped = BridgeFailureMapping::payload(std::current_exception(), BridgeErrorCode::notFound,
                                                      kind.retrieveFailurePrefix);
    return failure(request, mapped.code, mapped.message);
}

// Symbolic links resolved and the path standardised; the path as given when
// that fails.
std::filesystem::path resolved(const std::filesystem::path& path) {
    std::error_code error;
    auto out = std::filesystem::weakly_canonical(path, error);
    return error ? path.lexically_normal() : out;
}

// Where each kind's records and matcher are, in the kinds' order; the
// command line's snapshot fills the gaps of the kinds whose list it has.
constexpr auto listedRecords =
    std::make_tuple(&BridgeSecretVault::sharedPasswords, &BridgeSecretVault::sharedAPIKeys,
                    &BridgeSecretVault::sharedCertificates, &BridgeSecretVault::sharedNotes,
                    &BridgeSecretVault::sharedSSHKeys);
constexpr auto snapshotGapFills =
    std::make_tuple(&VaultCLIMetadataSnapshot::passwordSummaries, &VaultCLIMetadataSnapshot::apiKeySummaries,
                    nullptr, nullptr, nullptr);
constexpr auto matchers =
    std::make_tuple(&BridgeQueryMatcher::matchPasswords, &BridgeQueryMatcher::matchAPIKeys,
                    &BridgeQueryMatcher::matchCertificates, &BridgeQueryMatcher::matchNotes,
                    &BridgeQueryMatcher::matchSSHKeys);

// A kind's records as a read made them, with the matcher's index over
// them, and the names of the list and snapshot they were made from.
template <VaultItemType Type>
struct KeptList {
    VaultListStamp stamp;
    std::optional<VaultCLIMetadataSnapshotStore::Revision> snapshot;
    std::shared_ptr<const std::vector<VaultMetadataOf<Type>>> records;
    std::shared_ptr<const BridgeQueryIndex> index;
};

} // namespace

// A read finds its item in what an earlier read made while the vault names
// the same records: the lists and the snapshot are neither read nor matched
// again record by record.
struct SecretReadRequests::KeptLists {
    std::mutex mutex;
    std::tuple<KeptList<VaultItemType::password>, KeptList<VaultItemType::apiKey>,
               KeptList<VaultItemType::certificate>, KeptList<VaultItemType::secureNote>,
               KeptList<VaultItemType::sshKey>>
        lists;
};

namespace {

// Whether `snapshot` holds a record that `list` has none of, which filling
// the list's gaps from it would add.
template <class Record, class Metadata>
bool addsToList(const std::vector<Record>& snapshot, const std::vector<Metadata>& list) {
    std::unordered_set<Uuid> ids;
    ids.reserve(list.size());
    for (const auto& metadata : list) {
        ids.insert(metadata.id());
    }
    return std::ranges::any_of(snapshot, [&](const Record& record) { return !ids.contains(record.id); });
}

// The item of the kind a query names.
template <VaultItemType Type, class Snapshot>
std::optional<VaultMetadataOf<Type>> matchedItem(std::string_view query, BridgeSecretVault& vault,
                                                 const Snapshot& snapshot,
                                                 SecretReadRequests::KeptLists& kept) {
    using Metadata = VaultMetadataOf<Type>;
    constexpr auto index = vaultKindIndex(Type);
    constexpr auto gapFill = std::get<index>(snapshotGapFills);
    constexpr bool fillsGaps = !std::is_null_pointer_v<decltype(gapFill)>;

    // The names before what they name.
    const VaultListStamp stamp = vault.listStamp(Type);
    std::optional<VaultCLIMetadataSnapshotStore::Revision> revision;
    if constexpr (fillsGaps) {
        revision = vault.cliSnapshotRevision();
    }
    bool keepable = stamp && (!fillsGaps || revision);
    auto& list = std::get<KeptList<Type>>(kept.lists);
    if (keepable) {
        const std::lock_guard lock(kept.mutex);
        if (list.records && list.stamp == stamp && list.snapshot == revision) {
            const auto found = list.index->matchIndex(query);
            return found ? std::optional<Metadata>((*list.records)[*found]) : std::nullopt;
        }
    }

    // Kept as the vault shares it unless the snapshot adds to it.
    std::shared_ptr<const std::vector<Metadata>> made = (vault.*std::get<index>(listedRecords))();
    if constexpr (fillsGaps) {
        const auto stored = snapshot();
        // A snapshot there that could not be read is met again by the next
        // read, as before.
        keepable = keepable && (stored || !revision->exists);
        if (stored && addsToList(std::get<index>(stored->lists()), *made)) {
            made = std::make_shared<const std::vector<Metadata>>(
                gapFill(*made, &std::get<index>(stored->lists())));
        }
    }
    if (!keepable) {
        return std::get<index>(matchers)(query, *made);
    }
    auto madeIndex = std::make_shared<const BridgeQueryIndex>(BridgeQueryIndex::of<Metadata>(
        *made, [](const Metadata& record) { return BridgeQueryMatcher::candidateTexts(record); }));
    const auto found = madeIndex->matchIndex(query);
    auto item = found ? std::optional<Metadata>((*made)[*found]) : std::nullopt;
    const std::lock_guard lock(kept.mutex);
    list = {stamp, revision, std::move(made), std::move(madeIndex)};
    return item;
}

// The reply of a read of `item`: its fields as listed, its secrets as read
// now.
template <VaultItemType Type>
auto replyOf(BridgeSecretVault& vault, const VaultMetadataOf<Type>& item) {
    constexpr auto index = vaultKindIndex(Type);
    BridgeSecretReplyOf<Type> reply{};
    record_fields::copyShared<std::get<index>(bridge_secret_fields::lists),
                              vaultRecordFields<Type, VaultRecordForm::storedMetadata>()>(reply, item);
    record_fields::copyShared<bridge_secret_fields::commonFields, vault_record_coding::commonFields>(
        reply.common, item.common);
    reply.id = item.id();
    std::get<index>(bridgeSecretFills)(vault, reply);
    return reply;
}

template <class Metadata>
SecretReadRequests::Target vaultTarget(const Metadata& metadata, std::string name) {
    SecretReadRequests::Target target;
    target.id = metadata.id();
    target.name = std::move(name);
    target.folderPath = metadata.common.folderPath;
    target.environments = metadata.common.environments;
    target.isCliEnabled = metadata.common.isCliEnabled;
    return target;
}

} // namespace

SecretReadRequests::SecretReadRequests(const BridgeHandlerContext& context, Dependencies dependencies)
    : context_(context), dependencies_(std::move(dependencies)), kept_(std::make_shared<KeptLists>()) {
    if (!dependencies_.kindDecision || !dependencies_.itemDecision) {
        throw std::invalid_argument("Secret reads need the read decisions");
    }
}

// A decision that read the grant found its scope: asking the grant store
// for it again would read the whole store once more.
SecretReadRequests::GrantOfRead SecretReadRequests::GrantOfRead::of(const Decision& decision) {
    return {decision.agentJITGrantID, decision.agentJITGrantID && decision.agentJITEnvironmentScopeKnown,
            decision.agentJITEnvironmentScope};
}

BridgeRequestOutcome SecretReadRequests::read(BridgeRequestType type, const BridgeCall& call) {
    auto begun = begin(type, call);
    return begun.outcome ? std::move(*begun.outcome) : begun.rest();
}

BegunOutcome SecretReadRequests::begin(BridgeRequestType type, const BridgeCall& call) {
    return run(describe(type), call);
}

BegunOutcome SecretReadRequests::approvalFirst(const Kind& kind, const BridgeCall& call, Target target,
                                               GrantOfRead grant) {
    return BegunOutcome([this, &kind, call, target = std::move(target), grant = std::move(grant)] {
        return approveThenRead(kind, call.request, call.caller, target, grant);
    });
}

BegunOutcome SecretReadRequests::pairingFirst(const BridgeCall& call) {
    return BegunOutcome([this, call] { return pairingChallenge(call.request, call.caller); });
}

bool SecretReadRequests::isBundledNativeHost(const BridgeRequest& request, const Caller& caller) const {
    if (request.context.requestedCommand != BridgeContext::chromeNativeHostCommand) {
        return false;
    }
    if (!caller || !caller->parentProcess || !isNativeHostProcessName(caller->parentProcess->processName)) {
        return false;
    }
    const auto& parent = *caller->parentProcess;
    if (!parent.executablePath) {
        return false;
    }
    const auto bundled = ChromeNativeHostLocation::executableURL(dependencies_.appBundlePath);
    if (!bundled || resolved(*parent.executablePath) != resolved(*bundled)) {
        return false;
    }
    const auto team = dependencies_.currentSigningTeamIdentifier
                          ? dependencies_.currentSigningTeamIdentifier()
                          : std::nullopt;
    return team && parent.signingTeamId && *team == *parent.signingTeamId;
}

BegunOutcome SecretReadRequests::run(const Kind& kind, const BridgeCall& call) {
    const BridgeRequest& request = call.request;
    const Caller& caller = call.caller;

    if (!BridgeSettings::isCLIAccessEnabled(context_.sharedDefaults)) {
        return failure(request, BridgeErrorCode::policyDenied, std::string(cliAccessDisabledMessage));
    }

    const bool decidesFirst = !kind.itemType;
    if (decidesFirst) {
        // Agents never read OTP codes or SSH keys, whatever the query names.
        const auto decision = dependencies_.kindDecision(request, kind.kindWord, caller);
        if (decision.kind == Decision::Kind::denied) {
            return failure(request, decision.code, decision.message);
        }
        if (decision.kind == Decision::Kind::needsPairing) {
            return pairingFirst(call);
        }
    }

    std::optional<Target> target;
    try {
        target = find(kind, request);
    } catch (const std::exception&) {
        return retrieveFailure(kind, request);
    }
    if (!target) {
        return failure(request, BridgeErrorCode::notFound, std::string(kind.noMatchMessage));
    }
    if (!target->isCliEnabled && !(kind.nativeHostException && isBundledNativeHost(request, caller))) {
        return failure(request, BridgeErrorCode::policyDenied,
                       "CLI access is disabled for '" + target->name +
                           "'. Enable it in the Quorvel app under item settings.");
    }
    if (target->refusal) {
        return failure(request, BridgeErrorCode::policyDenied, *target->refusal);
    }

    const auto automation = evaluateAutomationCredential(
        request, {target->folderPath, target->environments, std::string(kind.kindWord)},
        dependencies_.automationCredentialValidationProvider, context_.machineID, context_.clock);
    if (automation.decision.kind == AutomationAuthorizationDecision::Kind::deny) {
        return failure(request, BridgeErrorCode::policyDenied, automation.decision.message);
    }
    const bool automationAllowed =
        automation.decision.kind == AutomationAuthorizationDecision::Kind::allowWithoutApproval;

    if (decidesFirst) {
        if (automationAllowed) {
            return readNow(kind, request, caller, *target, "automation", {});
        }
        const auto& token = request.sessionToken;
        if (token && context_.sessions.validate(token->view(), request.id, request.context.sessionScope,
                                                context_.callers.sessionOrigin(request, caller))) {
            const bool paired =
                dependencies_.terminalPairing && dependencies_.terminalPairing(request, caller);
            return readNow(kind, request, caller, *target, paired ? "paired-human" : "session", {});
        }
        return approvalFirst(kind, call, std::move(*target), {});
    }

    const ItemReference item{std::string(*kind.itemType), target->id, target->folderPath,
                             target->environments};
    const auto decision = dependencies_.itemDecision(item, request, automation.decision, caller);
    switch (decision.kind) {
    case Decision::Kind::denied:
        return failure(request, decision.code, decision.message);
    case Decision::Kind::needsPairing:
        return pairingFirst(call);
    case Decision::Kind::allowed:
        break;
    }
    if (!decision.needsApproval) {
        return readNow(kind, request, caller, *target, decision.approvedBy, GrantOfRead::of(decision));
    }
    return approvalFirst(kind, call, std::move(*target), GrantOfRead::of(decision));
}

std::optional<SecretReadRequests::Target> SecretReadRequests::find(const Kind& kind,
                                                                   const BridgeRequest& request) {
    auto& vault = dependencies_.vault;
    // The snapshot only adds what the keychain does not list yet: one that
    // cannot be read is as good as none.
    const auto snapshot = [&]() -> std::optional<VaultCLIMetadataSnapshot> {
        try {
            return vault.cliSnapshot();
        } catch (const std::exception&) {
            return std::nullopt;
        }
    };

    if (const auto vaultKind = vaultItemTypeReadBy(kind.type)) {
        return withVaultItemType(*vaultKind, [&]<VaultItemType Type>() -> std::optional<Target> {
            const auto found = matchedItem<Type>(request.query, vault, snapshot, *kept_);
            if (!found) {
                return std::nullopt;
            }
            auto target = vaultTarget(*found, vaultItemLabel(*found));
            target.reply = [&vault, item = *found, handed = target.handedOut](
                               const Uuid& requestID, const std::optional<BridgeSession>& session) {
                auto payload = replyOf<Type>(vault, item);
                handed->add(handedOutSecret<Type>(payload));
                return success(requestID, std::move(payload), session);
            };
            return target;
        });
    }
    switch (kind.type) {
    case BridgeRequestType::getOTP: {
        const auto account = matchAccountQuery(request.query, vault.otpAccounts());
        if (!account) {
            return std::nullopt;
        }
        Target target;
        target.id = account->id();
        target.name = account->issuer;
        target.isCliEnabled = account->isCliEnabled;
        if (account->type == OTPType::hotp) {
            // A counter-based code is good once, in order: the time-based code
            // of its secret is no code any server takes, and a read that moved
            // the counter would skip the code the app shows.
            target.refusal = hotpReadRefusal(account->issuer);
            return target;
        }
        target.reply = [this, account = *account](const Uuid& requestID,
                                                  const std::optional<BridgeSession>& session) {
            const SecretBytes secret = dependencies_.vault.otpSecret(account.id());
            const platform::Date now = context_.clock.now();
            // A period that is not a positive number has no time left to tell.
            const OTPTiming timing = otpTiming(now, account.period);
            OTPPayload payload{account.id(),
                               account.issuer,
                               account.label,
                               SecretBytes(OTPGenerator::generateTOTP(secret.span(), now, account.period,
                                                                      account.digits, account.algorithm)),
                               timing.remaining,
                               timing.expiresAt,
                               account.isFavorite};
            return success(requestID, std::move(payload), session);
        };
        return target;
    }
    default:
        return std::nullopt;
    }
}

namespace {

std::string joinedWords(const std::vector<std::string>& words) {
    std::string line;
    for (const std::string& word : words) {
        if (!line.empty()) {
            line += ' ';
        }
        line += word;
    }
    return line;
}

std::vector<std::string> blankSeparatedWords(const std::string& line) {
    std::vector<std::string> words;
    std::size_t start = 0;
    while (start < line.size()) {
        const std::size_t end = std::min(line.find(' ', start), line.size());
        if (end > start) {
            words.push_back(line.substr(start, end - start));
        }
        start = end + 1;
    }
    return words;
}

// The words of an exec's command line, as the bridge read them from the
// caller's process (the line the caller sends joins them with blanks, which
// a word may hold), the values handed out masked. Only without them, or
// where a value spans two of them, the line the caller sent.
std::vector<std::string> execCommandOf(const BridgeRequest& request, const SecretReadRequests::Caller& caller,
                                       const InjectedValues& handedOut) {
    std::vector<std::string> words;
    if (caller && caller->hostCommand) {
        words = CallerIdentityExtractor::shellWords(*caller->hostCommand);
    }
    for (std::string& word : words) {
        handedOut.mask(word);
    }
    std::string across = joinedWords(words);
    if (words.empty() || handedOut.mask(across)) {
        std::string line = request.context.fullCommand.value_or("");
        handedOut.mask(line);
        return blankSeparatedWords(line);
    }
    return words;
}

} // namespace

BridgeRequestOutcome SecretReadRequests::readNow(const Kind& kind, const BridgeRequest& request,
                                                 const Caller& caller, const Target& target,
                                                 const std::string& approvedBy, const GrantOfRead& grant,
                                                 const std::optional<BridgeSession>& session) {
    BridgeRequestOutcome reply;
    try {
        reply = target.reply(request.id, session);
    } catch (const std::exception&) {
        return retrieveFailure(kind, request);
    }
    const InjectedValues handedOut = valuesHandedOut(request, caller, target, grant);
    audit(kind, request, caller, target, approvedBy, grant, handedOut);
    if (grant.id && dependencies_.grantedExecRead && request.context.requestedCommand == "exec") {
        dependencies_.grantedExecRead(BridgeCall{request, caller}, *grant.id,
                                      execCommandOf(request, caller, handedOut));
    }
    return reply;
}

BridgeRequestOutcome SecretReadRequests::approveThenRead(const Kind& kind, const BridgeRequest& request,
                                                         const Caller& caller, const Target& target,
                                                         const GrantOfRead& grant) {
    if (!context_.approver) {
        // Without a display nobody can approve: recorded as the denial a
        // panel nobody answers gives.
        audit(kind, request, caller, target, RemoteJITApprovalAuthorizationPolicy::nobodyApproved(), {},
              *target.handedOut);
        return failure(request, BridgeErrorCode::notAuthorized,
                       std::string(AccessCredentialRequests::approvalUnavailableMessage));
    }
    // Item names can come from pages the browser scraped.
    const std::string name = promptSafeText(target.name);
    const std::string prompt = std::string(kind.promptPrefix) + name;
    // The browser's own host names the page and the extension for the
    // panel; a program that only claims to be it gets the terminal's panel.
    const auto outcome =
        context_.callers.isNativeHostRequest(request, caller)
            ? context_.approver->approveForBrowser(prompt, kind.type, name, std::string(kind.fieldWord),
                                                   BrowserApprovalAsker::of(request.context))
            : context_.approver->approve(prompt, kind.type, name, std::string(kind.fieldWord));
    const auto decision = RemoteJITApprovalAuthorizationPolicy::evaluate(outcome, kind.type);
    if (!decision.isAllowed()) {
        audit(kind, request, caller, target, decision.text, {}, *target.handedOut);
        return failure(request, BridgeErrorCode::notAuthorized,
                       RemoteJITApprovalAuthorizationPolicy::refusalMessage(decision, accessDeniedMessage));
    }

    std::optional<BridgeSession> session;
    if (context_.callers.opensSession(request, caller)) {
        BridgeSessionManager::SessionDetails details;
        details.workingDirectory = request.context.workingDirectory;
        details.origin = context_.callers.sessionOrigin(request, caller);
        session = context_.sessions.createSessionIfPossible(
            request.context.sessionScope, BridgeSettings::cliSessionTTL(context_.sharedDefaults), details);
        if (!session) {
            return failure(request, BridgeErrorCode::appUnavailable,
                           std::string(sessionCreationFailedMessage));
        }
    }
    return readNow(kind, request, caller, target, decision.text, grant, session);
}

BridgeRequestOutcome SecretReadRequests::pairingChallenge(const BridgeRequest& request,
                                                          const Caller& caller) {
    if (!dependencies_.requireTerminalPairing) {
        return failure(request, BridgeErrorCode::notAuthorized,
                       std::string(AccessCredentialRequests::approvalUnavailableMessage));
    }
    return dependencies_.requireTerminalPairing(request, caller);
}

InjectedValues SecretReadRequests::valuesHandedOut(const BridgeRequest& request, const Caller& caller,
                                                   const Target& target, const GrantOfRead& grant) {
    InjectedValues handedOut;
    handedOut.add(*target.handedOut);
    if (grant.id && dependencies_.callerGrants) {
        std::vector<AgentJITGrantItemReference> items;
        try {
            for (const AgentJITGrant& held : dependencies_.callerGrants(request, caller)) {
                items.insert(items.end(), held.requestedItems.begin(), held.requestedItems.end());
            }
        } catch (const std::exception&) {
            // The grant of this read was read a moment ago: its own value
            // is masked all the same.
        }
        handedOut.add(handedOutValues(dependencies_.vault, items));
    }
    return handedOut;
}

void SecretReadRequests::audit(const Kind& kind, const BridgeRequest& request, const Caller& caller,
                               const Target& target, const std::string& approvedBy, const GrantOfRead& grant,
                               const InjectedValues& handedOut) {
    BridgeAuditRecord record;
    record.command = kind.type;
    record.itemId = target.id.uppercaseString();
    record.itemName = target.name;
    record.approvedBy = approvedBy;
    record.timestamp = context_.clock.now();
    record.caller = caller;
    record.requestedCommand = request.context.requestedCommand;
    record.fullCommand = request.context.fullCommand;
    record.agentJITGrantID = grant.id;
    if (approvedBy == "paired-human" && dependencies_.terminalPairing) {
        record.terminalPairingID = dependencies_.terminalPairing(request, caller);
    }
    record.agentRuntimeContext = agentRuntimeContextOf(request.context);
    record.workspaceContext = request.context.workspaceContext;
    if (grant.environmentScopeKnown) {
        record.environmentScope = grant.environmentScope;
    } else if (grant.id && dependencies_.environmentScopeOfGrant) {
        record.environmentScope = dependencies_.environmentScopeOfGrant(*grant.id);
    }
    // An agent that put the value on its own command line finds it masked
    // there, with every other value its grants hand out.
    if (auto masked = record.maskedForLog(handedOut)) {
        record = std::move(*masked);
    }
    appendAuditRecord(context_.audit, record, false, context_.auditFailureOutput);
}

namespace {

template <BridgeRequestType Read>
void addRead(BridgeRequestHandlers& handlers, SecretReadRequests& reads) {
    // A read its grant or session covers is answered on the connection's
    // thread: only one that asks a person first takes the hop to a task.
    handlers.beginServe<Read>([&reads](const BridgeCall& call) { return reads.begin(Read, call); },
                              BridgeRequestHandlers::ownMethod());
}

} // namespace

void addSecretReadHandlers(BridgeRequestHandlers& handlers, SecretReadRequests& reads) {
    using Type = BridgeRequestType;
    addRead<Type::getOTP>(handlers, reads);
    addRead<Type::getPassword>(handlers, reads);
    addRead<Type::getAPIKey>(handlers, reads);
    addRead<Type::getCertificate>(handlers, reads);
    addRead<Type::getNote>(handlers, reads);
    addRead<Type::getSSH>(handlers, reads);
}

} // namespace quorvel
