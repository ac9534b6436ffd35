/*
 * Turns the description of an item kind into the cards of a form, using two fixed tables for looks
 * and texts. layOutDescribedFields looks up each described field, gives it a card title and a
 * rank, sorts by rank and then walks the result once, opening a card whenever the title changes.
 * It makes no model-bound control itself but asks the caller's FieldControls for them, so the add
 * and edit sheets share one order of cards. The folder path is slipped in at the end of one card
 * as the walk leaves it.
 */
#include "KeysteadUI/VaultEditing/Widgets/VaultItemFieldLayout.hpp"

#include "KeysteadUI/Kit/Widgets/KitFormControls.hpp"
#include "KeysteadUI/Kit/Widgets/KitViews.hpp"

#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <stdexcept>
#include <vector>

namespace quorvel {

namespace {

// What the sheets show of each kind's described fields.
inline constexpr std::array formFieldLooks{
    FormFieldLook{.type = VaultItemType::password, .key = "name", .placeholder = "e.g. GitHub"},
    FormFieldLook{.type = VaultItemType::password,
                  .key = "username",
                  .placeholder = "name@example.com",
                  .label = "Username or Email"},
    FormFieldLook{.type = VaultItemType::password, .key = "password", .isGenerated = true},
    FormFieldLook{.type = VaultItemType::password,
                  .key = "website",
                  .placeholder = "example.com",
                  .label = "Website URL"},
    FormFieldLook{.type = VaultItemType::password, .key = "notes"},
    FormFieldLook{.type = VaultItemType::apiKey, .key = "name", .placeholder = "e.g. Stripe"},
    FormFieldLook{.type = VaultItemType::apiKey, .key = "key"},
    FormFieldLook{.type = VaultItemType::apiKey,
                  .key = "website",
                  .placeholder = "api.example.com",
                  .label = "Website URL"},
    FormFieldLook{.type = VaultItemType::apiKey, .key = "notes"},
    FormFieldLook{.type = VaultItemType::certificate, .key = "name", .placeholder = "Certificate name"},
    FormFieldLook{.type = VaultItemType::certificate,
                  .key = "certificate",
                  .label = "Certificate Data (PEM format)",
                  .addHeight = 180,
                  .editHeight = 100,
                  .isCode = true},
    FormFieldLook{.type = VaultItemType::certificate,
                  .key = "issuer",
                  .placeholder = "Issuer",
                  .label = "Issuer (optional)",
                  .card = "Details"},
    FormFieldLook{.type = VaultItemType::certificate,
                  .key = "subject",
                  .placeholder = "Subject",
                  .label = "Subject (optional)",
                  .card = "Details"},
    FormFieldLook{.type = VaultItemType::certificate,
                  .key = "expirationDate",
                  .card = "Expiration",
                  .dateToggle = "Has Expiration Date"},
    FormFieldLook{.type = VaultItemType::certificate, .key = "notes"},
    FormFieldLook{.type = VaultItemType::secureNote, .key = "title", .placeholder = "Note title"},
    FormFieldLook{.type = VaultItemType::secureNote, .key = "content", .addHeight = 240, .editHeight = 150},
    FormFieldLook{.type = VaultItemType::sshKey, .key = "name", .placeholder = "Key name"},
    FormFieldLook{.type = VaultItemType::sshKey,
                  .key = "publicKey",
                  .card = "Public Key",
                  .addHeight = 140,
                  .editHeight = 80,
                  .isCode = true},
    FormFieldLook{.type = VaultItemType::sshKey,
                  .key = "privateKey",
                  .addHeight = 240,
                  .editHeight = 140,
                  .isCode = true,
                  .isMasked = true},
    FormFieldLook{.type = VaultItemType::sshKey, .key = "comment", .placeholder = "Comment"},
    FormFieldLook{.type = VaultItemType::sshKey, .key = "fingerprint", .placeholder = "SHA256:…"},
};

// Entries are filled by position, so their order follows the members of KindSheetTexts. An entry
// that stops after the hide text takes the default folder card, "Optional"; the SSH key entry
// names "Details" instead.
inline constexpr std::array kindSheetTexts{
    KindSheetTexts{VaultItemType::password, "Edit Password", "Save Password",
                   "Update the sign-in details, secret, and access policy.", "Show password",
                   "Hide password"},
    KindSheetTexts{VaultItemType::apiKey, "Edit API Key", "Save API Key",
                   "Update the key, supporting details, and access policy.", "Show API key", "Hide API key"},
    KindSheetTexts{VaultItemType::certificate, "Edit Certificate", "Save Certificate",
                   "Update the certificate details, material, and access policy.", "Show certificate",
                   "Hide certificate"},
    KindSheetTexts{VaultItemType::secureNote, "Edit Secure Note", "Save Note",
                   "Update private content, organization, and access policy.", "Show note", "Hide note"},
    KindSheetTexts{VaultItemType::sshKey, "Edit SSH Key", "Save SSH Key",
                   "Update key material, metadata, and access policy.", "Show SSH key", "Hide SSH key",
                   "Details"},
};

} // namespace

// Both type and key are compared because keys such as "name" and "notes" recur across kinds. The
// pointer answered leads into a constant table, so callers may keep it, as LaidField does.
const FormFieldLook* formFieldLook(VaultItemType type, std::string_view key) {
    for (const FormFieldLook& look : formFieldLooks) {
        if (look.type == type && look.key == key) {
            return &look;
        }
    }
    return nullptr;
}

// Throws instead of answering a default, so a kind without an entry fails as soon as its sheet is
// built.
const KindSheetTexts& sheetTexts(VaultItemType type) {
    for (const KindSheetTexts& texts : kindSheetTexts) {
        if (texts.type == type) {
            return texts;
        }
    }
    throw std::logic_error("no sheet texts for the kind");
}

void layOutDescribedFields(const VaultItemKind& kind, FieldControls& controls, QVBoxLayout* cards) {
    struct Placed {
        LaidField laid;
        const VaultItemField* field;
        std::string card;
        int rank;
    };
    std::vector<Placed> placed;
    for (const VaultItemField& field : kind.fields) {
        const FormFieldLook* look = formFieldLook(kind.type, field.key);
        if (look == nullptr) {
            continue;
        }
        LaidField laid{.key = std::string(field.key),
                       .label = std::string(look->label.empty() ? field.label : look->label),
                       .placeholder = std::string(look->placeholder),
                       .look = look};
        std::string card(look->card);
        if (card.empty()) {
            // Secret is tested before required, so a required secret still gets a card titled with
            // its own label. The issuer's look names "Details" itself, so it joins that card even
            // when its field is optional.
            card = field.isSecret ? laid.label : field.isRequired ? "Details" : "Optional";
        }
        // Ranks order the cards: "Details" 0, other plain cards 1, secrets 2, "Optional" 3. Titles
        // are tested first, so the certificate's "Expiration" card gets 1 if its field is not
        // secret and stands ahead of a secret's 2.
        const int rank = card == "Details" ? 0 : card == "Optional" ? 3 : field.isSecret ? 2 : 1;
        placed.push_back({std::move(laid), &field, std::move(card), rank});
    }
    // Stability keeps the description's order within a rank. cardFor compares a title only with
    // the current one, so fields that share a card in one rank must be neighbours: titles A, B, A
    // would open three cards.
    std::stable_sort(placed.begin(), placed.end(),
                     [](const Placed& a, const Placed& b) { return a.rank < b.rank; });
    // The folder path ends its card: it is added when the next card begins,
    // so that Tab reaches it before the fields below.
    const std::string folderCard(sheetTexts(kind.type).folderCard);
    bool folderPlaced = false;
    FormCard* current = nullptr;
    std::string currentTitle;
    // Does nothing unless the open card is the folder card, and folderPlaced stops a second row
    // from being added.
    const auto placeFolder = [&] {
        if (current != nullptr && !folderPlaced && currentTitle == folderCard) {
            current->cardLayout()->addWidget(formRow("Folder Path", controls.folderPath()));
            folderPlaced = true;
        }
    };
    const auto cardFor = [&](const std::string& title) {
        if (current == nullptr || title != currentTitle) {
            // The folder row goes in before current moves on, while the card it belongs to is
            // still the open one.
            placeFolder();
            currentTitle = title;
            current = new FormCard(currentTitle);
            cards->addWidget(current);
        }
        return current->cardLayout();
    };
    for (const Placed& each : placed) {
        const LaidField& laid = each.laid;
        const VaultItemField& field = *each.field;
        QVBoxLayout* in = cardFor(each.card);
        // The order of these tests matters. A height in addHeight makes a text block for both
        // sheets and wins over isSecret, so a secret with a height does not reach secretLine.
        if (!laid.look->dateToggle.empty()) {
            controls.date(in, laid);
        } else if (laid.look->addHeight > 0) {
            controls.textBlock(in, laid);
        } else if (field.isSecret) {
            const KindSheetTexts& texts = sheetTexts(kind.type);
            const std::string hide(texts.hideSecret);
            QLineEdit* line = controls.secretLine(in, laid, std::string(texts.showSecret), hide);
            if (laid.look->isGenerated) {
                auto* generate = new KitButton(QStringLiteral("Generate Strong Password"), "wand.and.stars",
                                               KitButtonStyle::plain);
                // The click comes long after this function has returned and uses controls by
                // reference, so the controls must live as long as the button.
                QObject::connect(generate, &QPushButton::clicked, generate,
                                 [&controls, line, hide] { controls.generate(line, hide); });
                in->addWidget(generate, 0, Qt::AlignLeft);
            }
        } else {
            in->addWidget(
                formRow(laid.label, field.isMultiline ? controls.notes(laid) : controls.line(laid)));
        }
        controls.afterField(in, laid);
    }
    // Reached when the folder card was the last one open or never appeared. In the first case
    // cardFor answers the open card; in the second it opens a new one that holds just the folder
    // path.
    if (!folderPlaced) {
        cardFor(folderCard);
        placeFolder();
    }
}

} // namespace quorvel
