/*
 * Builds a window-modal dialog that turns a type, an action and a scope into a command line,
 * previews it and copies it. The selection lives in selectedType_ and selectedAction_; the text is
 * not stored but generated from them by commandText, for the preview and for the clipboard alike.
 * A click in a picker goes through selectType or selectAction, which change the selection and then
 * call refresh. The actions on offer depend on the type, so a change of type also replaces the
 * whole action picker. The factory at the end decides the machine reach before it builds the
 * sheet.
 */
#include "KeysteadUI/VaultDetail/Widgets/CommandGeneratorSheet.hpp"

#include "KeysteadUI/Kit/Widgets/KitControls.hpp"
#include "KeysteadUI/Kit/Widgets/KitFormControls.hpp"
#include "KeysteadUI/Kit/Widgets/KitMetrics.hpp"
#include "KeysteadUI/Kit/Widgets/KitPainting.hpp"
#include "KeysteadUI/Kit/Widgets/KitServices.hpp"
#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"
#include "KeysteadUI/Kit/Widgets/KitViews.hpp"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

namespace quorvel {

namespace {

// The preview's box: the inset surface inside a hairline outline.
class PreviewBox final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const auto& theme = KitTheme::current();
        // Half a pixel in on each side puts the one-pixel outline on pixel centres, so it stays
        // sharp and is not cut off at the widget's edge.
        const auto shape =
            painting::roundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), DesignSystem::Radius::md);
        painter.fillPath(shape, theme.color(ColorToken::surfaceInset));
        painter.setPen(QPen(theme.color(ColorToken::separator), 1));
        painter.drawPath(shape);
    }
};

// Raw values that name no known type are dropped, so the list can be shorter than the request's,
// or empty. Order and duplicates are kept; a picker button's id is an index into this list.
std::vector<QuorvelCommandItemType> requestTypes(const QuorvelCommandGeneratorRequest& request) {
    std::vector<QuorvelCommandItemType> types;
    for (const auto& raw : request.itemTypes) {
        if (const auto type = commandItemTypeFromRawValue(raw)) {
            types.push_back(*type);
        }
    }
    return types;
}

QuorvelCommandScope requestScope(const QuorvelCommandGeneratorRequest& request) {
    return request.isFolderScope ? QuorvelCommandScope::folder(request.itemScope)
                                 : QuorvelCommandScope::item(request.itemScope, request.itemFolderPath);
}

} // namespace

// The initializers lean on each other: request_ feeds the types and the scope, ownClipboard_ must
// exist before clipboard_ binds to it, and itemTypes_ before selectedType_ falls back to its
// front. The members must therefore stay declared in this order. A clipboard passed in is only
// referenced and has to outlive the sheet. Without a single readable type the selection is otp.
CommandGeneratorSheet::CommandGeneratorSheet(QuorvelCommandGeneratorRequest request,
                                             ClipboardWriting* clipboard, QWidget* parent)
    : QDialog(parent), request_(std::move(request)),
      ownClipboard_(clipboard ? nullptr : std::make_unique<ClipboardManager>()),
      clipboard_(clipboard ? *clipboard : *ownClipboard_), itemTypes_(requestTypes(request_)),
      scope_(requestScope(request_)),
      selectedType_(commandItemTypeFromRawValue(request_.selectedItemType)
                        .value_or(itemTypes_.empty() ? QuorvelCommandItemType::otp : itemTypes_.front())) {
    setWindowTitle(plainText(request_.title));
    setWindowModality(Qt::WindowModal);
    // Closing frees the sheet, so a caller must not hold a bare pointer to it past that.
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedWidth(sheetWidth);
    const auto offered = offeredActions();
    selectedAction_ = offered.empty() ? QuorvelCommandAction::list : offered.front();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(space::margins(space::xl));
    layout->setSpacing(space::lg);
    layout->addWidget(makeLabel(request_.title, Typography::bodySemibold, ColorToken::textPrimary));

    pickers_ = new QVBoxLayout();
    pickers_->setSpacing(space::md);
    if (itemTypes_.size() >= 2) {
        typePicker_ = new KitSegmentedPicker();
        typePicker_->setAccessibleName(QStringLiteral("Type"));
        for (std::size_t index = 0; index < itemTypes_.size(); ++index) {
            auto* segment = typePicker_->addSegment(QString::fromUtf8(label(itemTypes_[index]).data()),
                                                    static_cast<int>(index), 1);
            segment->setChecked(itemTypes_[index] == selectedType_);
        }
        QObject::connect(typePicker_->group(), &QButtonGroup::idClicked, this,
                         [this](int id) { selectType(itemTypes_.at(static_cast<std::size_t>(id))); });
        pickers_->addWidget(typePicker_);
    }
    layout->addLayout(pickers_);
    rebuildActionPicker();

    auto* previewStack = new QVBoxLayout();
    previewStack->setSpacing(space::sm);
    previewStack->addWidget(makeLabel("Preview", Typography::bodyMedium, ColorToken::textSecondary));
    auto* box = new PreviewBox();
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(space::margins(space::md));
    preview_ = makeLabel("", Typography::monoBody, ColorToken::textPrimary);
    preview_->setWordWrap(true);
    // Plain text keeps a command that holds angle brackets from being taken for rich text.
    preview_->setTextFormat(Qt::PlainText);
    preview_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    preview_->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
    boxLayout->addWidget(preview_);
    previewStack->addWidget(box);
    layout->addLayout(previewStack);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    cancel_ = new KitButton(QStringLiteral("Cancel"));
    // In a dialog a focused auto-default button takes over Return. Turning that off here leaves
    // Return with Copy.
    cancel_->setAutoDefault(false);
    copy_ = new KitButton(QStringLiteral("Copy"), "doc.on.doc", KitButtonStyle::primary);
    copy_->setDefault(true);
    buttons->addWidget(cancel_);
    buttons->addWidget(copy_);
    layout->addLayout(buttons);
    QObject::connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });
    QObject::connect(copy_, &QPushButton::clicked, this, [this] { copyCommand(); });
    refresh();
}

CommandGeneratorSheet::~CommandGeneratorSheet() = default;

std::vector<QuorvelCommandAction> CommandGeneratorSheet::offeredActions() const {
    return availableCommandActions(selectedType_, scope_);
}

std::string CommandGeneratorSheet::commandText() const {
    return generatedCommandText(selectedType_, selectedAction_, scope_, request_.includeAllMachines);
}

// Keeps the chosen action if the new type offers it too, else takes the first one offered, or list
// if there is none. Choosing the current type again returns early and leaves the action picker
// alone.
void CommandGeneratorSheet::selectType(QuorvelCommandItemType type) {
    if (type == selectedType_) {
        return;
    }
    selectedType_ = type;
    const auto offered = offeredActions();
    if (std::find(offered.begin(), offered.end(), selectedAction_) == offered.end()) {
        selectedAction_ = offered.empty() ? QuorvelCommandAction::list : offered.front();
    }
    if (typePicker_) {
        const auto at = std::find(itemTypes_.begin(), itemTypes_.end(), type);
        // A click has already checked its segment; this serves calls from code. For a type outside
        // itemTypes_ the index equals the list's size, no button has that id and nothing is
        // checked. setChecked does not emit idClicked, so this cannot loop back.
        if (auto* button = typePicker_->group()->button(static_cast<int>(at - itemTypes_.begin()))) {
            button->setChecked(true);
        }
    }
    rebuildActionPicker();
    refresh();
}

void CommandGeneratorSheet::selectAction(QuorvelCommandAction action) {
    selectedAction_ = action;
    // Segment ids are positions in offeredActions, as rebuildActionPicker dealt them, so the same
    // list is asked for again to find the segment.
    const auto offered = offeredActions();
    const auto at = std::find(offered.begin(), offered.end(), action);
    if (at != offered.end() && actionPicker_) {
        if (auto* button = actionPicker_->group()->button(static_cast<int>(at - offered.begin()))) {
            button->setChecked(true);
        }
    }
    refresh();
}

void CommandGeneratorSheet::copyCommand() {
    clipboard_.copy(commandText(), false);
    accept();
}

void CommandGeneratorSheet::rebuildActionPicker() {
    // The old picker leaves the layout at once, but the event loop deletes it later, so no widget
    // dies while one of its signals is still being handled.
    if (actionPicker_) {
        pickers_->removeWidget(actionPicker_);
        actionPicker_->deleteLater();
    }
    auto* picker = new KitSegmentedPicker();
    picker->setAccessibleName(QStringLiteral("Action"));
    const auto offered = offeredActions();
    for (std::size_t index = 0; index < offered.size(); ++index) {
        auto* segment =
            picker->addSegment(QString::fromUtf8(label(offered[index]).data()), static_cast<int>(index), 1);
        segment->setChecked(offered[index] == selectedAction_);
    }
    // The handler keeps its own copy of the list the ids were dealt from, so an id fits its picker
    // even after the type has changed.
    QObject::connect(picker->group(), &QButtonGroup::idClicked, this,
                     [this, offered](int id) { selectAction(offered.at(static_cast<std::size_t>(id))); });
    pickers_->addWidget(picker);
    actionPicker_ = picker;
}

void CommandGeneratorSheet::refresh() {
    if (preview_) {
        preview_->setText(QString::fromStdString(commandText()));
    }
}

QDialog* commandGeneratorSheet(const QuorvelCommandGeneratorRequest& request, QWidget* window) {
    auto shown = request;
    if (shown.isScraped) {
        // Only a scraped item is looked at here. One from another machine switches
        // includeAllMachines on; a request that already has it on keeps it.
        shown.includeAllMachines =
            shown.includeAllMachines || QuorvelCommandMachineIdentity::isOtherMachine(
                                            shown.isScraped, shown.scrapeMachineName, shown.scrapeMachineId,
                                            QuorvelCommandMachineIdentity::current());
    }
    return new CommandGeneratorSheet(std::move(shown), nullptr, window);
}

} // namespace quorvel
