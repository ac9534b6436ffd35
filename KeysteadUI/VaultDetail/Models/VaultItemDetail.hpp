#pragma once

#include "KeysteadUI/Kit/Models/ClipboardWriting.hpp"
#include "KeysteadUI/Kit/Models/DesignSystem.hpp"
#include "KeysteadUI/Kit/Models/DetailHeroModel.hpp"
#include "KeysteadUI/Kit/Models/MenuContent.hpp"
#include "KeysteadUI/Vault/Models/VaultListRepository.hpp"
#include "KeysteadUI/VaultDetail/Models/CertificateDecoder.hpp"
#include "KeysteadUI/VaultDetail/Models/VaultItemCommands.hpp"

#include "KeysteadCore/Vault/VaultItems.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/Files/Uuid.hpp"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The detail pane of one vault item, whatever its kind: the loader that
// reads the full item with its secret, the pane's own state, and what the
// pane shows and does, free of any widget. Secrets are read from the loaded
// item each time they are shown or copied and never kept apart from it.
namespace quorvel {

using VaultDetailItem = std::variant<PasswordItem, APIKeyItem, CertificateItem, SecureNoteItem, SSHKeyItem>;

// A failure of the vault, with the text the pane shows for it; a secret the
// keychain does not hold says so.
class VaultDetailFailure : public std::exception {
public:
    explicit VaultDetailFailure(std::string description, bool isItemNotFound = false)
        : description_(std::move(description)), isItemNotFound_(isItemNotFound) {}
    const std::string& description() const noexcept { return description_; }
    bool isItemNotFound() const noexcept { return isItemNotFound_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    std::string description_;
    bool isItemNotFound_;
};

// The vault as a detail pane reaches it. The app implements it over the
// vault repository; every call runs on the main thread and throws
// VaultDetailFailure.
class VaultItemDetailSource {
public:
    virtual ~VaultItemDetailSource() = default;
    // Reads the stored lists again.
    virtual void reload() = 0;
    // The listed records of a kind after the last reload.
    virtual std::vector<VaultListItem> items(VaultItemType type) = 0;
    // A finished read: gives the item or throws VaultDetailFailure.
    using Read = std::function<VaultDetailItem()>;
    // Reads the full item behind a listed record, its secret from the
    // keychain, without holding up the main thread; `done` runs on the main
    // thread once the read is in.
    virtual void load(const VaultListItem& metadata, std::function<void(Read)> done) = 0;
    virtual void toggleFavorite(VaultItemType type, const platform::Uuid& id) = 0;
    virtual void deleteItem(VaultItemType type, const platform::Uuid& id) = 0;
    // False when no password has that identifier any more.
    virtual bool convertPasswordToAPIKey(const platform::Uuid& id, platform::Date now) = 0;
};

// The text of a failure thrown by the source or anything under it.
std::string vaultDetailFailureText(const std::exception_ptr& failure);

// The kind's own values in the pane.
struct VaultDetailKindTexts {
    std::string navigationTitle; // "API Key"
    std::string systemName;      // the header's symbol
    ColorToken color;            // the header's colour
    std::string deleteTitle;     // "Delete API Key?"
    std::string notFound;        // "API key item not found"
    std::string revealShow;      // the reveal button's label while masked
    std::string revealHide;      // and while shown
    std::string copySecretLabel; // "Copy API Key"
};
VaultDetailKindTexts vaultDetailKindTexts(VaultItemType type);

// What a masked secret shows: sixteen bullets, eight for a private key.
std::string vaultDetailMask(VaultItemType type);

// Reads the full item with its secret and tells the pane how that went.
class VaultItemDetailLoader {
public:
    using Resolve = std::function<VaultListItem(const platform::Uuid&)>;
    using Load = std::function<void(const VaultListItem&, std::function<void(VaultItemDetailSource::Read)>)>;

    VaultItemDetailLoader(VaultItemType type, platform::Uuid itemID, Resolve resolve, Load load);
    VaultItemDetailLoader(const VaultItemDetailLoader&) = delete;
    VaultItemDetailLoader& operator=(const VaultItemDetailLoader&) = delete;

    const std::optional<VaultDetailItem>& fullItem() const noexcept { return fullItem_; }
    bool isLoading() const noexcept { return isLoading_; }
    const std::optional<std::string>& error() const noexcept { return error_; }
    bool canDeleteStaleMetadata() const noexcept { return canDeleteStaleMetadata_; }
    const platform::Uuid& itemID() const noexcept { return itemID_; }

    // Starts a read: `isLoading` turns true and is told at once, so the pane
    // shows its skeleton while the read runs; the item or the error follows
    // when it is in. Only the latest load's read is taken: one overtaken by
    // a later load, or still out when the loader goes, is dropped.
    // `failure`, when given, is the error shown once the read is in.
    void load(std::optional<std::string> failure = std::nullopt);
    void setError(std::optional<std::string> error);
    std::function<void()> onChange;

private:
    void changed();
    void finish(const VaultItemDetailSource::Read& read, const std::optional<std::string>& failure);

    VaultItemType type_;
    platform::Uuid itemID_;
    Resolve resolve_;
    Load load_;
    std::optional<VaultDetailItem> fullItem_;
    bool isLoading_ = true;
    std::optional<std::string> error_;
    bool canDeleteStaleMetadata_ = false;
    std::uint64_t latestLoad_ = 0;
    // Held while the loader lives; a read that comes back finds it gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

enum class CertificateExpiryState { expired, expiringSoon, valid };
CertificateExpiryState certificateExpiryState(platform::Date expiration, platform::Date now);
ColorToken certificateExpiryColor(CertificateExpiryState state);

// The error block under the pane's content.
struct VaultDetailErrorBlock {
    std::string text;
    bool showsRetry = false;
};

// The access card's inputs.
struct VaultItemAccessCardInputs {
    platform::Uuid itemID;
    std::string itemName;
    std::optional<std::string> folderPath;
    bool isCLIEnabled = false;
    VaultItemCommandRequest commandRequest;
};

// The access card's line under "Disabled": the same switch decides whether
// the SSH agent offers a key, so a key's line says that too.
std::string vaultCLIDisabledHint(QuorvelCommandItemType type);

// The access card's rows, top to bottom.
enum class VaultAccessCardRow { cliAccess, recentAccess, agentAccess, workspace };
std::vector<VaultAccessCardRow> vaultAccessCardRows(const std::optional<std::string>& folderPath,
                                                    bool hasCrossScreenActions);

// The certificate pane's details card, each part only when its value is
// there: the loaded item's value, else the listed record's.
struct CertificateDetailsCard {
    std::optional<std::string> issuer;
    std::optional<std::string> subject;
    std::optional<platform::Date> expiration;
};

class VaultItemDetailModel {
public:
    struct Collaborators {
        VaultItemDetailSource& source;
        ClipboardWriting& clipboard;
        std::function<platform::Date()> now;
        QuorvelCommandMachineIdentity machine;
    };

    VaultItemDetailModel(Collaborators collaborators, VaultListItem metadata, bool embedded);

    VaultItemType type() const noexcept { return metadata_.type; }
    const VaultListItem& metadata() const noexcept { return metadata_; }
    // The browser's newer record of the same item.
    void setMetadata(VaultListItem metadata);
    bool embedded() const noexcept { return embedded_; }
    const VaultItemDetailLoader& loader() const noexcept { return loader_; }
    const VaultDetailKindTexts& texts() const noexcept { return texts_; }

    // Called after every change of what the pane shows.
    std::function<void()> onChange;
    // Called once the item is gone (deleted or converted): the embedding
    // browser's handler, or the pane's own dismissal.
    std::function<void()> onDeleted;
    std::function<void()> dismiss;

    // Loads: at first appearance, after the edit sheet closed or saved, and
    // on "Retry".
    void load();
    void editSheetClosed() { load(); }
    void editSaved() { load(); }

    // The header and the body.
    VaultDetailHeaderInputs header();
    bool showsSkeleton() const noexcept { return loader_.isLoading(); }
    bool showsContent() const noexcept { return !loader_.isLoading() && loader_.fullItem().has_value(); }
    std::optional<VaultDetailErrorBlock> errorBlock() const;
    // Whether the SSH key's Adopted badge stands under the header.
    bool showsAdoptedBadge() const;

    // The kind's reveal flag (none for certificates).
    bool isRevealed() const noexcept { return revealed_; }
    void toggleReveal();
    // The secret as the pane shows it now: masked, the text, or its stand-in
    // for bytes that are not UTF-8.
    std::string shownSecret() const;
    // Copies the whole secret, masked or not; bytes that are not UTF-8 copy
    // nothing (an SSH key's are copied with replacement characters).
    void copySecret();
    void copyUsername();
    void copyWebsite();
    void copyPublicKey();
    void copyCertificateData();

    // Loaded texts, none while nothing is loaded.
    std::optional<std::string> username() const;
    std::optional<std::string> website() const;
    std::optional<std::string> notes() const;
    std::optional<std::string> publicKeyText() const;
    std::optional<std::string> comment() const;
    std::optional<std::string> fingerprint() const;

    // The dates footer: the loaded item's, for a certificate the listed
    // record's until it loads; expiry for passwords and API keys only.
    struct Footer {
        platform::Date createdAt;
        std::optional<platform::Date> modifiedAt;
        std::optional<platform::Date> expiresAt;
    };
    std::optional<Footer> footer() const;

    // Certificates.
    CertificateDetailsCard certificateDetails() const;
    bool showsRawData() const noexcept { return showRawData_; }
    bool showsDecodedData() const noexcept { return showDecodedData_; }
    void toggleRawData();
    void toggleDecodedData();
    std::vector<std::string> certificateLines() const;
    std::optional<DecodedCertificate> decodedCertificate() const;

    // The access card, for loaded content.
    std::optional<VaultItemAccessCardInputs> accessCard() const;
    VaultItemCommandRequest commandRequest() const;
    std::vector<std::string> environments() const;

    // The confirmations: "Delete" runs performDelete, "Convert" performConvert.
    AlertContent deleteAlert();
    AlertContent convertAlert();
    void toggleFavorite();
    void performDelete();
    void performConvert();

private:
    void changed();
    void close();
    std::optional<std::string_view> secretBytes() const;

    Collaborators collaborators_;
    VaultListItem metadata_;
    bool embedded_;
    VaultDetailKindTexts texts_;
    VaultItemDetailLoader loader_;
    bool revealed_ = false;
    bool showRawData_ = false;
    bool showDecodedData_ = false;
};

} // namespace quorvel
