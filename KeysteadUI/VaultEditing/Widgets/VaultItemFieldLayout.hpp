#pragma once

#include "KeysteadTerms/Vault/VaultItemKind.hpp"

#include <string>
#include <string_view>

class QLineEdit;
class QVBoxLayout;
class QWidget;

// The one editor of the vault's item kinds: it lays out the fields a kind's
// description lists, in cards, for the add and the edit sheets alike, which
// supply the controls bound to their own models.
namespace quorvel {

// What the sheets show of a described field besides its description: the
// hint inside it, their own label where it is not the detail panes' one,
// the card it stands in where it is not the one of its sort, and for a
// block of text how tall its editor starts in the add and in the edit
// sheet. A described field with none is not in the sheets.
struct FormFieldLook {
    VaultItemType type;
    std::string_view key;
    std::string_view placeholder{};
    std::string_view label{};
    std::string_view card{};
    // For a date: the check box that says whether it is set.
    std::string_view dateToggle{};
    int addHeight = 0;
    int editHeight = 0;
    // The add sheet shows it monospaced.
    bool isCode = false;
    // The edit sheet shows it masked until asked.
    bool isMasked = false;
    // The password generator can fill it.
    bool isGenerated = false;
};

// What the sheets show of the field `key` of a kind; none when the sheets
// leave it out.
const FormFieldLook* formFieldLook(VaultItemType type, std::string_view key);

// The texts of a kind's sheets that speak of the kind, each whole.
struct KindSheetTexts {
    VaultItemType type;
    std::string_view editTitle;
    std::string_view saveTitle;
    std::string_view editSubtitle;
    // What the button beside a masked secret says.
    std::string_view showSecret;
    std::string_view hideSecret;
    // The card that ends with the folder path.
    std::string_view folderCard = "Optional";
};

// The texts of a kind's sheets.
const KindSheetTexts& sheetTexts(VaultItemType type);

// A described field as a sheet lays it out.
struct LaidField {
    std::string key;
    std::string label;
    std::string placeholder;
    const FormFieldLook* look;
};

// What a sheet puts in place of a described field: the add forms bind
// their controls to the form's model; the edit sheets also show again what
// the read of the stored item filled in.
class FieldControls {
public:
    virtual ~FieldControls() = default;
    virtual QWidget* line(const LaidField& field) = 0;
    virtual QWidget* notes(const LaidField& field) = 0;
    // Adds the secret's row to `card`; answers its field.
    virtual QLineEdit* secretLine(QVBoxLayout* card, const LaidField& field, const std::string& show,
                                  const std::string& hide) = 0;
    // Adds the editor of a block of text to `card`; answers it.
    virtual QWidget* textBlock(QVBoxLayout* card, const LaidField& field) = 0;
    // Adds the date's check box and row to `card`.
    virtual void date(QVBoxLayout* card, const LaidField& field) = 0;
    // Fills the secret with a generated password.
    virtual void generate(QLineEdit* field, const std::string& hide) = 0;
    virtual QWidget* folderPath() = 0;
    // What a sheet adds to `card` after the field's row.
    virtual void afterField(QVBoxLayout* card, const LaidField& field) {
        (void)card;
        (void)field;
    }
};

// Lays out a kind's described fields in cards: "Details" with its required
// plain fields, then the cards of its other plain fields, each secret's
// card named as the secret, and "Optional" with the optional fields; the
// folder path ends the kind's folder card. In each card the fields keep the
// description's order.
void layOutDescribedFields(const VaultItemKind& kind, FieldControls& controls, QVBoxLayout* cards);

} // namespace quorvel
