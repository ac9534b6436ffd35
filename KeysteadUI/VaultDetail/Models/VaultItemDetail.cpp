/*
 * Backs the detail pane of one vault item, from reading it to the texts, cards, alerts and
 * clipboard copies the pane asks for. The model starts from a listing record; load() has the
 * loader look that record up afresh, read the full item and keep either the item or an error text.
 * Most getters then prefer the loaded item, and some fall back to the listing where nothing is
 * loaded. State changes in the loader reach the pane through two chained onChange callbacks.
 * Delete and convert start from an alert's button and end by closing the pane, or by showing why
 * they failed.
 */
#include "KeysteadUI/VaultDetail/Models/VaultItemDetail.hpp"
#include "KeysteadUI/Kit/Models/FailureText.hpp"

#include "KeysteadUI/Kit/Models/BrowseTexts.hpp"

#include "Platform/Result/LocalizedError.hpp"
#include "Platform/UTF8/UTF8.hpp"

#include <array>
#include <utility>

namespace quorvel {

namespace {

// Sixteen and eight "•" (U+2022): the length of a secret is not told.
constexpr std::string_view sixteenBullets = "••••••••••••••••";
constexpr std::string_view eightBullets = "••••••••";

// Copies the bytes only if all of them are valid UTF-8; one bad sequence gives nullopt, so each
// caller picks its own fallback.
std::optional<std::string> validText(std::string_view bytes) {
    if (!platform::text::isValidUTF8(bytes)) {
        return std::nullopt;
    }
    return std::string(bytes);
}

// Borrows the vector's storage without copying, so the view ends when the vector is changed or
// destroyed.
std::string_view bytesView(const std::vector<std::uint8_t>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// decltype(auto) passes a visitor's reference result through unchanged; plain auto would turn it
// into a copy.
template <class Visit>
decltype(auto) visitItem(const VaultDetailItem& item, Visit&& visit) {
    return std::visit(std::forward<Visit>(visit), item);
}

// Returns a reference into the item itself. The lambda's spelled-out return type matters: without
// it the lambda would return a copy, and the reference handed back would dangle.
const VaultItemCommon& commonOf(const VaultDetailItem& item) {
    return visitItem(item, [](const auto& each) -> const VaultItemCommon& { return each.common; });
}

std::string nameOf(const VaultDetailItem& item) {
    return visitItem(item, [](const auto& each) { return std::string(vaultItemLabel(each)); });
}

bool presentAndNotEmpty(const std::optional<std::string>& text) {
    return text && !text->empty();
}

// What the pane shows of a kind beyond its description, in the kinds' order.
struct DetailLook {
    ColorToken color;
    // The secret as the reveal button names it; none where the pane shows
    // the secret as it is (a certificate's data).
    std::string_view revealedSecret;
};

// Rows must stand in the order of vaultItemKinds, because vaultDetailKindTexts picks one by
// vaultKindIndex. The assertion below compares the counts alone, so two swapped rows would still
// compile and give kinds each other's color and wording.
constexpr std::array<DetailLook, 5> detailLooks{{
    {ColorToken::password, "password"},
    {ColorToken::apiKey, "API key"},
    {ColorToken::certificate, ""},
    {ColorToken::note, "content"},
    {ColorToken::sshKey, "private key"},
}};
static_assert(detailLooks.size() == vaultItemKinds.size(), "one look per kind");

} // namespace

// Rethrows the stored exception so that its type selects the wording. The first matching handler
// wins, which is why the general std::exception handler follows the two specific ones. The pointer
// must hold an exception: rethrowing a null one is undefined.
std::string vaultDetailFailureText(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const VaultDetailFailure& error) {
        return error.description();
    } catch (const platform::LocalizedError& error) {
        return error.localizedDescription();
    } catch (const std::exception& error) {
        return untypedFailureText(error, "The item pane's work",
                                  "The item could not be read or saved. Try again, and restart Quorvel if it "
                                  "keeps failing.");
    } catch (...) {
        return "Unknown error";
    }
}

// Joins the shared kind table with the look at the same index. An SSH key gets "Show private key"
// and "Hide private key"; a certificate's empty revealedSecret leaves both reveal texts empty
// instead of producing "Show " with nothing after it.
VaultDetailKindTexts vaultDetailKindTexts(VaultItemType type) {
    const auto& kind = vaultItemKind(type);
    const auto& look = detailLooks[vaultKindIndex(kind.type)];
    const std::string revealed(look.revealedSecret);
    return {
        .navigationTitle = std::string(kind.kindLabel),
        .systemName = std::string(kind.iconName),
        .color = look.color,
        .deleteTitle = "Delete " + std::string(kind.kindLabel) + "?",
        .notFound = std::string(kind.singularTitle) + " item not found",
        .revealShow = revealed.empty() ? std::string() : "Show " + revealed,
        .revealHide = revealed.empty() ? std::string() : "Hide " + revealed,
        .copySecretLabel = "Copy " + std::string(kind.secretField().label),
    };
}

// Chosen by type alone: eight bullets for an SSH key, sixteen for the other kinds.
std::string vaultDetailMask(VaultItemType type) {
    return std::string(type == VaultItemType::sshKey ? eightBullets : sixteenBullets);
}

// Stores the two callbacks without calling them; nothing is read until load().
VaultItemDetailLoader::VaultItemDetailLoader(VaultItemType type, platform::Uuid itemID, Resolve resolve,
                                             Load load)
    : type_(type), itemID_(itemID), resolve_(std::move(resolve)), load_(std::move(load)) {}

void VaultItemDetailLoader::changed() {
    if (onChange) {
        onChange();
    }
}

// Replaces the error text and leaves the loaded item and the loading flag alone, so a failed
// favorite or delete shows its message beside the item. The next successful load clears it, unless
// that load was given a failure text of its own.
void VaultItemDetailLoader::setError(std::optional<std::string> error) {
    error_ = std::move(error);
    changed();
}

// Starts a read and marks the loader busy; the previous item and error stay in place until
// finish() replaces them. A given failure text is kept for finish(), which shows it whatever the
// read brings.
void VaultItemDetailLoader::load(std::optional<std::string> failure) {
    // Each call takes the next number, and an answer counts only if its number is still the
    // latest. If load 1 answers after load 2 has started, 1 no longer equals latestLoad_ and the
    // late result is dropped.
    const std::uint64_t load = ++latestLoad_;
    isLoading_ = true;
    // Withdrawn before listeners hear of the new load, so the last load's "not found" cannot keep
    // Delete enabled while the item is being looked up again.
    canDeleteStaleMetadata_ = false;
    changed();
    auto done = [this, alive = std::weak_ptr<bool>(alive_), load,
                 failure = std::move(failure)](const VaultItemDetailSource::Read& read) {
        // The weak pointer is tested first because latestLoad_ is read through this, which may be
        // gone when a late answer arrives.
        if (!alive.expired() && load == latestLoad_) {
            finish(read, failure);
        }
    };
    try {
        // done is passed as a copy, not moved, because the handler below still needs it and its
        // failure text.
        load_(resolve_(itemID_), done);
    } catch (...) {
        // An exception from resolving or from starting the read is wrapped as a read that throws
        // it again. It then takes the same route as a failed read: the load number is checked and
        // finish() sets the error and clears the loading flag.
        done([thrown = std::current_exception()]() -> VaultDetailItem { std::rethrow_exception(thrown); });
    }
}

// Runs the read inside the try block, since the read delivers either the item or its exception. On
// failure the old item is dropped, so stale content is not shown under the new error.
void VaultItemDetailLoader::finish(const VaultItemDetailSource::Read& read,
                                   const std::optional<std::string>& failure) {
    try {
        fullItem_ = read();
        error_.reset();
    } catch (const VaultDetailFailure& thrown) {
        fullItem_.reset();
        error_ = thrown.description();
        // The one place that can set this to true. Other kinds of failure leave it false, as
        // load() set it, because they do not tell that the item is missing.
        canDeleteStaleMetadata_ = thrown.isItemNotFound();
    } catch (...) {
        fullItem_.reset();
        error_ = vaultDetailFailureText(std::current_exception());
    }
    // Comes after the read's own outcome so that it wins: the item may have loaded well, yet the
    // text still tells why the earlier action failed.
    if (failure) {
        error_ = failure;
    }
    // Cleared before changed(), so listeners see the result and the end of loading together.
    isLoading_ = false;
    changed();
}

// The expired test must come first, as a past date also lies less than the limit ahead. The limit
// is 30 days (30 × 86,400 = 2,592,000 seconds). A date equal to now is expiringSoon, and one
// exactly 30 days ahead is already valid.
CertificateExpiryState certificateExpiryState(platform::Date expiration, platform::Date now) {
    if (expiration < now) {
        return CertificateExpiryState::expired;
    }
    if (expiration - now < std::chrono::seconds(2'592'000)) {
        return CertificateExpiryState::expiringSoon;
    }
    return CertificateExpiryState::valid;
}

ColorToken certificateExpiryColor(CertificateExpiryState state) {
    switch (state) {
    case CertificateExpiryState::expired:
        return ColorToken::destructive;
    case CertificateExpiryState::expiringSoon:
        return ColorToken::warning;
    case CertificateExpiryState::valid:
        break;
    }
    return ColorToken::textPrimary;
}

std::string vaultCLIDisabledHint(QuorvelCommandItemType type) {
    if (type == QuorvelCommandItemType::sshKey) {
        return "Enable this item in Edit to allow approved CLI access. The same switch lets the SSH agent "
               "offer "
               "this key to `ssh` and `git`: while it is off, the agent does not list it.";
    }
    return "Enable this item in Edit to allow approved CLI access.";
}

// The order here is the order of the result. Without cross-screen actions there are two rows; with
// them agentAccess follows, and workspace comes last if the folder path yields a badge text.
std::vector<VaultAccessCardRow> vaultAccessCardRows(const std::optional<std::string>& folderPath,
                                                    bool hasCrossScreenActions) {
    std::vector<VaultAccessCardRow> rows{VaultAccessCardRow::cliAccess, VaultAccessCardRow::recentAccess};
    if (hasCrossScreenActions) {
        rows.push_back(VaultAccessCardRow::agentAccess);
        if (folderPath && workspaceFolderBadgeText(std::string_view(*folderPath))) {
            rows.push_back(VaultAccessCardRow::workspace);
        }
    }
    return rows;
}

// Members are initialized in the order the class declares them, so metadata_ must be declared
// before texts_, and texts_ before loader_, whose resolver copies the notFound text. The
// initializers read metadata_, since the parameter has already been moved from.
VaultItemDetailModel::VaultItemDetailModel(Collaborators collaborators, VaultListItem metadata, bool embedded)
    : collaborators_(std::move(collaborators)), metadata_(std::move(metadata)), embedded_(embedded),
      texts_(vaultDetailKindTexts(metadata_.type)),
      loader_(
          metadata_.type, metadata_.id,
          [source = &collaborators_.source, type = metadata_.type,
           notFound = texts_.notFound](const platform::Uuid& id) -> VaultListItem {
              // Reloads before searching, so an item removed or changed since the pane opened is
              // noticed. The record found goes to the read; metadata_ itself changes only through
              // setMetadata().
              source->reload();
              for (auto& item : source->items(type)) {
                  if (item.id == id) {
                      return item;
                  }
              }
              throw VaultDetailFailure(notFound);
          },
          [source = &collaborators_.source](const VaultListItem& record,
                                            std::function<void(VaultItemDetailSource::Read)> done) {
              source->load(record, std::move(done));
          }) {
    // The callback holds this, so the model must stay at its address for as long as the loader can
    // call it.
    loader_.onChange = [this] { changed(); };
}

void VaultItemDetailModel::changed() {
    if (onChange) {
        onChange();
    }
}

// Accepts a newer record of the same item and ignores any other, because texts_ and the loader
// were built for this id and type. The full item is not read again.
void VaultItemDetailModel::setMetadata(VaultListItem metadata) {
    if (metadata.id != metadata_.id || metadata.type != metadata_.type) {
        return;
    }
    metadata_ = std::move(metadata);
    changed();
}

void VaultItemDetailModel::load() {
    loader_.load();
}

// Takes title and date from the loaded item, else from the listing, so the header has content
// before the first load ends. The favorite mark comes from the listing either way.
VaultDetailHeaderInputs VaultItemDetailModel::header() {
    const auto& full = loader_.fullItem();
    VaultDetailHeaderInputs inputs;
    inputs.title = full ? nameOf(*full) : metadata_.name();
    inputs.systemName = texts_.systemName;
    inputs.color = texts_.color;
    // Disabled during a reload too, even though the earlier item is still held.
    inputs.editDisabled = loader_.isLoading() || !full;
    // Delete is enabled with a loaded item, or without one when the load found that the item no
    // longer exists, so that its leftover listing can be removed.
    inputs.deleteDisabled = !full && !loader_.canDeleteStaleMetadata();
    // Set for passwords alone, the one type performConvert() accepts.
    if (type() == VaultItemType::password) {
        inputs.onConvertToAPIKey = [] {};
    }
    inputs.subtitle = vaultDetailUpdatedSubtitle(vaultItemKind(type()).kindLabel,
                                                 full ? commonOf(*full).modifiedAt : metadata_.modifiedAt());
    inputs.usageItemID = metadata_.id;
    inputs.isFavorite = metadata_.isFavorite();
    inputs.onToggleFavorite = [this] { toggleFavorite(); };
    return inputs;
}

std::optional<VaultDetailErrorBlock> VaultItemDetailModel::errorBlock() const {
    if (!loader_.error()) {
        return std::nullopt;
    }
    // Retry is offered only if loading again could help: not while a load runs, not when an item
    // is loaded and the error came from an action, and not when the item is gone and Delete is the
    // way on.
    return VaultDetailErrorBlock{.text = *loader_.error(),
                                 .showsRetry = !loader_.isLoading() && !loader_.fullItem() &&
                                               !loader_.canDeleteStaleMetadata()};
}

bool VaultItemDetailModel::showsAdoptedBadge() const {
    if (type() != VaultItemType::sshKey) {
        return false;
    }
    return loader_.fullItem() ? commonOf(*loader_.fullItem()).isScraped : metadata_.common.isScraped;
}

// A certificate's data is not masked; toggleRawData() and toggleDecodedData() control its display
// instead.
void VaultItemDetailModel::toggleReveal() {
    if (type() == VaultItemType::certificate) {
        return;
    }
    revealed_ = !revealed_;
    changed();
}

// The view points into the loader's item and ends when a finished load replaces it, so callers
// must use or copy it at once.
std::optional<std::string_view> VaultItemDetailModel::secretBytes() const {
    const auto& full = loader_.fullItem();
    if (!full) {
        return std::nullopt;
    }
    return visitItem(*full, [](const auto& item) -> std::string_view {
        using Item = std::decay_t<decltype(item)>;
        if constexpr (std::is_same_v<Item, PasswordItem>) {
            return item.password.view();
        } else if constexpr (std::is_same_v<Item, APIKeyItem>) {
            return item.key.view();
        } else if constexpr (std::is_same_v<Item, CertificateItem>) {
            return item.certificateData.view();
        } else if constexpr (std::is_same_v<Item, SecureNoteItem>) {
            return item.content.view();
        } else {
            // Reached by the SSH key. A new kind without a privateKey would fail to compile here,
            // which forces a decision on what its secret is.
            return item.privateKey.view();
        }
    });
}

std::string VaultItemDetailModel::shownSecret() const {
    const auto bytes = secretBytes();
    if (!bytes || type() == VaultItemType::certificate) {
        return {};
    }
    if (!revealed_) {
        return vaultDetailMask(type());
    }
    // Decides what a revealed secret shows when its bytes are not valid UTF-8: an SSH key is
    // sanitized, a note shows empty, and a password or API key shows "***".
    switch (type()) {
    case VaultItemType::sshKey:
        return platform::text::sanitizeUTF8(*bytes);
    case VaultItemType::secureNote:
        return validText(*bytes).value_or(std::string());
    default:
        return validText(*bytes).value_or("***");
    }
}

// Works whether or not the secret is revealed, and copies the real bytes, not the mask. Invalid
// UTF-8 in a password, API key or note copies nothing, so the "***" placeholder does not reach the
// clipboard. These copies pass true to the clipboard; certificates, usernames, websites and public
// keys pass false.
void VaultItemDetailModel::copySecret() {
    if (type() == VaultItemType::certificate) {
        copyCertificateData();
        return;
    }
    const auto bytes = secretBytes();
    if (!bytes) {
        return;
    }
    if (type() == VaultItemType::sshKey) {
        collaborators_.clipboard.copy(platform::text::sanitizeUTF8(*bytes), true);
    } else if (auto text = validText(*bytes)) {
        collaborators_.clipboard.copy(*text, true);
    }
}

std::optional<std::string> VaultItemDetailModel::username() const {
    const auto& full = loader_.fullItem();
    if (!full || !std::holds_alternative<PasswordItem>(*full)) {
        return std::nullopt;
    }
    return std::get<PasswordItem>(*full).username;
}

std::optional<std::string> VaultItemDetailModel::website() const {
    const auto& full = loader_.fullItem();
    if (!full) {
        return std::nullopt;
    }
    return visitItem(*full, [](const auto& item) -> std::optional<std::string> {
        // Tests at compile time whether the kind has a website field, so a kind that gains one is
        // picked up without a change here. An empty website counts as none, which also makes
        // copyWebsite() do nothing.
        if constexpr (requires { item.website; }) {
            return presentAndNotEmpty(item.website) ? item.website : std::nullopt;
        } else {
            return std::nullopt;
        }
    });
}

void VaultItemDetailModel::copyUsername() {
    if (const auto text = username()) {
        collaborators_.clipboard.copy(*text, false);
    }
}

void VaultItemDetailModel::copyWebsite() {
    if (const auto text = website()) {
        collaborators_.clipboard.copy(*text, false);
    }
}

// For a certificate the loaded notes win over the listing whenever they are present, even if
// empty: loaded "" with listed "old" gives nothing, not "old". Other kinds have no notes until
// loaded.
std::optional<std::string> VaultItemDetailModel::notes() const {
    const auto& full = loader_.fullItem();
    std::optional<std::string> text;
    if (type() == VaultItemType::certificate) {
        if (full && std::get<CertificateItem>(*full).notes) {
            text = std::get<CertificateItem>(*full).notes;
        } else if (const auto* listed = metadata_.text("notes")) {
            text = *listed;
        }
    } else if (full) {
        text = visitItem(*full, [](const auto& item) -> std::optional<std::string> {
            if constexpr (requires { item.notes; }) {
                return item.notes;
            } else {
                return std::nullopt;
            }
        });
    }
    return presentAndNotEmpty(text) ? text : std::nullopt;
}

std::optional<std::string> VaultItemDetailModel::publicKeyText() const {
    const auto& full = loader_.fullItem();
    if (!full || !std::holds_alternative<SSHKeyItem>(*full)) {
        return std::nullopt;
    }
    return platform::text::sanitizeUTF8(bytesView(std::get<SSHKeyItem>(*full).publicKey));
}

void VaultItemDetailModel::copyPublicKey() {
    if (const auto text = publicKeyText()) {
        collaborators_.clipboard.copy(*text, false);
    }
}

std::optional<std::string> VaultItemDetailModel::comment() const {
    const auto& full = loader_.fullItem();
    if (!full || !std::holds_alternative<SSHKeyItem>(*full)) {
        return std::nullopt;
    }
    return std::get<SSHKeyItem>(*full).comment;
}

std::optional<std::string> VaultItemDetailModel::fingerprint() const {
    const auto& full = loader_.fullItem();
    if (!full || !std::holds_alternative<SSHKeyItem>(*full)) {
        return std::nullopt;
    }
    return std::get<SSHKeyItem>(*full).fingerprint;
}

// A certificate has a footer before loading, with the listing's dates, and its expiry is left to
// certificateDetails(). Other kinds wait for showsContent(), which must imply a loaded item
// because full is dereferenced right after it.
std::optional<VaultItemDetailModel::Footer> VaultItemDetailModel::footer() const {
    const auto& full = loader_.fullItem();
    if (type() == VaultItemType::certificate) {
        if (full) {
            const auto& common = commonOf(*full);
            return Footer{common.createdAt, common.modifiedAt, std::nullopt};
        }
        return Footer{metadata_.createdAt(), metadata_.modifiedAt(), std::nullopt};
    }
    if (!showsContent()) {
        return std::nullopt;
    }
    const auto& common = commonOf(*full);
    // std::visit needs one return type for all kinds, so those without expiresAt return an empty
    // optional of the same type.
    return Footer{common.createdAt, common.modifiedAt, visitItem(*full, [](const auto& item) {
                      if constexpr (requires { item.expiresAt; }) {
                          return item.expiresAt;
                      } else {
                          return std::optional<platform::Date>();
                      }
                  })};
}

// Falls back field by field, not card by card: a loaded certificate without an issuer still shows
// the listed issuer beside its own subject.
CertificateDetailsCard VaultItemDetailModel::certificateDetails() const {
    const CertificateItem* full = nullptr;
    if (loader_.fullItem() && std::holds_alternative<CertificateItem>(*loader_.fullItem())) {
        full = &std::get<CertificateItem>(*loader_.fullItem());
    }
    // A null pointer means no certificate is loaded, an empty optional that the loaded one lacks
    // the field; both lead to the listing.
    const auto pick = [&](const std::optional<std::string>* loaded,
                          std::string_view key) -> std::optional<std::string> {
        if (loaded && *loaded) {
            return **loaded;
        }
        if (const auto* listed = metadata_.text(key)) {
            return *listed;
        }
        return std::nullopt;
    };
    CertificateDetailsCard card;
    card.issuer = pick(full ? &full->issuer : nullptr, "issuer");
    card.subject = pick(full ? &full->subject : nullptr, "subject");
    card.expiration = full && full->expirationDate ? full->expirationDate : metadata_.expirationDate;
    return card;
}

// Raw and decoded views exclude each other. With decoded open, the first call shows raw and closes
// decoded; a second call leaves both closed.
void VaultItemDetailModel::toggleRawData() {
    showRawData_ = !showRawData_;
    showDecodedData_ = false;
    changed();
}

void VaultItemDetailModel::toggleDecodedData() {
    showDecodedData_ = !showDecodedData_;
    showRawData_ = false;
    changed();
}

// Copies each line into its own string, so the result outlives the loaded item. Invalid UTF-8
// gives no lines, the same as no item.
std::vector<std::string> VaultItemDetailModel::certificateLines() const {
    const auto bytes = secretBytes();
    if (type() != VaultItemType::certificate || !bytes || !platform::text::isValidUTF8(*bytes)) {
        return {};
    }
    std::vector<std::string> lines;
    for (const auto line : certificateTextLines(*bytes)) {
        lines.emplace_back(line);
    }
    return lines;
}

void VaultItemDetailModel::copyCertificateData() {
    const auto bytes = secretBytes();
    if (type() != VaultItemType::certificate || !bytes) {
        return;
    }
    if (auto text = validText(*bytes)) {
        collaborators_.clipboard.copy(*text, false);
    }
}

// Decodes again on each call and keeps no result. The bytes go in as they are, without the UTF-8
// check that certificateLines() makes.
std::optional<DecodedCertificate> VaultItemDetailModel::decodedCertificate() const {
    const auto bytes = secretBytes();
    if (type() != VaultItemType::certificate || !bytes) {
        return std::nullopt;
    }
    return DecodedCertificate::decode(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
}

// Name and folder come from the listing, so no loaded item is needed. The id is random, so two
// requests for the same item differ. An item scraped on another machine asks for commands that
// include all machines.
VaultItemCommandRequest VaultItemDetailModel::commandRequest() const {
    const auto itemType = commandItemType(type());
    return {.id = platform::Uuid::random(),
            .title = "Generate Command",
            .itemTypes = {itemType},
            .selectedType = itemType,
            .scope = {.itemName = metadata_.name(), .folderPath = metadata_.folderPath()},
            .includeAllMachines = QuorvelCommandMachineIdentity::isOtherMachine(
                metadata_.common.isScraped, metadata_.common.scrapeMachineName,
                metadata_.common.scrapeMachineId, collaborators_.machine)};
}

// Waits for content because the CLI switch is read from the loaded item; the name and folder still
// come from the listing.
std::optional<VaultItemAccessCardInputs> VaultItemDetailModel::accessCard() const {
    if (!showsContent()) {
        return std::nullopt;
    }
    return VaultItemAccessCardInputs{.itemID = metadata_.id,
                                     .itemName = metadata_.name(),
                                     .folderPath = metadata_.folderPath(),
                                     .isCLIEnabled = commonOf(*loader_.fullItem()).isCliEnabled,
                                     .commandRequest = commandRequest()};
}

std::vector<std::string> VaultItemDetailModel::environments() const {
    return loader_.fullItem() ? commonOf(*loader_.fullItem()).environments : std::vector<std::string>();
}

// Uses the listing's name, so it also works for an item that could not be loaded. The button's
// action holds this, so the model must outlive the alert.
AlertContent VaultItemDetailModel::deleteAlert() {
    return {.title = texts_.deleteTitle,
            .message = "Permanently delete \"" + metadata_.name() + "\"? This cannot be undone.",
            .buttons = {{"Cancel", AlertButton::Role::cancel, {}},
                        {"Delete", AlertButton::Role::destructive, [this] { performDelete(); }}},
            .onDismiss = {}};
}

// Builds the question for whatever type the model has; performConvert() checks the type once more
// before acting.
AlertContent VaultItemDetailModel::convertAlert() {
    return {.title = "Convert to API Key?",
            .message =
                "Create an API key item from \"" + metadata_.name() + "\" and remove the password item?",
            .buttons = {{"Cancel", AlertButton::Role::cancel, {}},
                        {"Convert", AlertButton::Role::destructive, [this] { performConvert(); }}},
            .onDismiss = {}};
}

// Success changes nothing here: the new mark arrives with a fresh record through setMetadata().
void VaultItemDetailModel::toggleFavorite() {
    try {
        collaborators_.source.toggleFavorite(type(), metadata_.id);
    } catch (...) {
        loader_.setError(vaultDetailFailureText(std::current_exception()));
    }
}

// Ends both deletion and conversion. An embedded pane reports through onDeleted and does not fall
// back to dismiss if that is unset.
void VaultItemDetailModel::close() {
    if (embedded_) {
        if (onDeleted) {
            onDeleted();
        }
    } else if (dismiss) {
        dismiss();
    }
}

void VaultItemDetailModel::performDelete() {
    try {
        collaborators_.source.deleteItem(type(), metadata_.id);
    } catch (...) {
        loader_.setError(vaultDetailFailureText(std::current_exception()));
        // Leaves the pane open with the error; going on to close() would report a deletion that
        // did not happen.
        return;
    }
    close();
}

void VaultItemDetailModel::performConvert() {
    if (type() != VaultItemType::password) {
        return;
    }
    try {
        (void)collaborators_.source.convertPasswordToAPIKey(metadata_.id, collaborators_.now());
    } catch (...) {
        // Handed to load() and not to setError(), whose text a successful re-read would clear in
        // finish().
        const auto failure = vaultDetailFailureText(std::current_exception());
        // A conversion can stop halfway, with the key stored beside the
        // password: reading the item again shows where it stopped, and a
        // second attempt starts from there.
        loader_.load(failure);
        return;
    }
    close();
}

} // namespace quorvel
