/*
 * Builds the scrolling detail pane of one account from its prepared content. The constructor
 * creates everything once: action buttons, the code card, the header that receives them, the
 * section of rows and the footer. Afterwards only the code and the time left change, through
 * setCode. The current code is kept in the pane as well as in the card, because the card's copy
 * callback reads it from the pane.
 */
#include "KeysteadUI/AccountDetail/Widgets/AccountDetailView.hpp"

#include "KeysteadUI/AccountDetail/Widgets/HeroCodeCard.hpp"
#include "KeysteadUI/Kit/Widgets/IssuerIcon.hpp"
#include "KeysteadUI/Kit/Widgets/KitControls.hpp"
#include "KeysteadUI/Kit/Widgets/KitMetrics.hpp"
#include "KeysteadUI/Kit/Widgets/KitPainting.hpp"
#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"
#include "KeysteadUI/Kit/Widgets/KitViews.hpp"

#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace quorvel {

namespace {

// The card behind a section's rows: the surface in a rounded rectangle of
// radius 20.
class SectionCard final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // The colour is looked up at each painting, so a repaint uses the theme current at that
    // moment.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(painting::roundedRect(QRectF(rect()), 20),
                         KitTheme::current().color(ColorToken::surfaceElevated));
    }
};

// The page inside the scroll area, which fills its whole rectangle so that gaps between the
// sections show the pane's background.
class PaneBackground final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), KitTheme::current().color(ColorToken::detailBackground));
    }
};

// A one-pixel line in a holder. The holder's left margin equals the horizontal inset of the rows,
// so the line starts level with their content and runs to the card's right edge.
QWidget* rowDivider() {
    auto* holder = new QWidget();
    auto* layout = new QHBoxLayout(holder);
    layout->setContentsMargins(space::lg, 0, 0, 0);
    auto* line = new QFrame();
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    QPalette palette = line->palette();
    // A plain QFrame line is drawn in the palette's WindowText colour, so that role is what tints
    // it.
    palette.setColor(QPalette::WindowText, KitTheme::current().color(ColorToken::separator));
    line->setPalette(palette);
    layout->addWidget(line);
    holder->setObjectName(QStringLiteral("DetailRowDivider"));
    return holder;
}

} // namespace

// Lays a heading above a card and returns the whole as one widget. Without a parent, the caller
// has to put it into a layout or otherwise take ownership. No rows leave an empty card under the
// heading.
QWidget* detailSection(const std::string& title, const std::vector<AccountDetailContent::Row>& rows,
                       QWidget* parent) {
    auto* section = new QWidget(parent);
    section->setObjectName(QStringLiteral("DetailSection"));
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(space::sm);
    auto* heading = makeLabel(title, Typography::caption, ColorToken::textSecondary);
    heading->setContentsMargins(space::margins(space::lg, 0));
    heading->setAccessibleName(QString::fromStdString(title));
    column->addWidget(heading);
    auto* card = new SectionCard();
    auto* cardColumn = new QVBoxLayout(card);
    cardColumn->setContentsMargins(0, 0, 0, 0);
    cardColumn->setSpacing(0);
    bool first = true;
    for (const auto& row : rows) {
        // Dividers go before every row but the first, so four rows get three and a single row gets
        // none.
        if (!first) {
            cardColumn->addWidget(rowDivider());
        }
        first = false;
        ValueFieldRow::Options options;
        options.placeholder = "\u2014";
        options.layout = ValueFieldRowLayout::inline_;
        options.valueFont = Typography::bodyMedium;
        options.valueLineLimit = 2;
        options.contentInsets = space::margins(space::lg, space::md);
        auto* field = new ValueFieldRow(row.label, row.value, options);
        field->setObjectName(QStringLiteral("DetailFieldRow"));
        cardColumn->addWidget(field);
    }
    column->addWidget(card);
    return section;
}

// The account is copied, so the caller's object may go away afterwards. The clipboard is held by
// reference in the copy callback and has to outlive the pane. The buttons and the code card are
// made before the header because its constructor takes them.
AccountDetailView::AccountDetailView(const Account& account, std::string code, double remaining,
                                     std::function<void()> onEdit, std::function<void()> onDelete,
                                     std::function<void()> onToggleFavorite, ClipboardWriting& clipboard,
                                     Scheduler& scheduler, QWidget* parent)
    : QScrollArea(parent), account_(account), content_(AccountDetailContent::make(account)),
      code_(std::move(code)) {
    setObjectName(QStringLiteral("AccountDetailView"));
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    auto* page = new PaneBackground();
    auto* column = new QVBoxLayout(page);
    column->setSpacing(space::xl);
    column->setContentsMargins(0, 0, 0, space::xxxl);

    favorite_ = detailFavoriteButton(account.isFavorite, std::move(onToggleFavorite));
    edit_ = new HoverGlassButton("pencil", QStringLiteral("Edit"));
    edit_->setFontToken(Typography::bodyMedium);
    edit_->setIconOnly(true);
    edit_->setAccessibleName(QStringLiteral("Edit account"));
    // The connection owns the moved callback and lasts as long as the button. The test allows for
    // a host that passes none, since an empty std::function throws when called.
    QObject::connect(edit_, &QAbstractButton::clicked, [onEdit = std::move(onEdit)] {
        if (onEdit) {
            onEdit();
        }
    });
    delete_ = new HoverGlassButton("trash", QStringLiteral("Delete"));
    delete_->setFontToken(Typography::bodyMedium);
    delete_->setIconOnly(true);
    delete_->setForeground(ColorToken::destructive);
    delete_->setAccessibleName(QStringLiteral("Delete account"));
    delete_->setAccessibleDescription(QStringLiteral("Permanently removes this account"));
    QObject::connect(delete_, &QAbstractButton::clicked, [onDelete = std::move(onDelete)] {
        if (onDelete) {
            onDelete();
        }
    });

    auto* icon = new IssuerIcon(account.issuer);
    icon->setFixedSize(64, 64);
    // The callback captures the pane, not the code's text, so a click copies what setCode stored
    // last and not the code the pane was opened with.
    card_ = new HeroCodeCard(
        code_, account.issuer, remaining, account.period, content_.showsCountdown, true,
        [this, &clipboard] { clipboard.copy(code_, false); }, scheduler);
    hero_ = new DetailHero(content_.title, content_.subtitle, icon, {favorite_, edit_, delete_}, card_);
    column->addWidget(hero_);

    auto* details = new QWidget();
    auto* detailsLayout = new QVBoxLayout(details);
    detailsLayout->setContentsMargins(space::margins(space::lg, 0));
    // Made without a parent; the layout gives it one when it is added.
    detailsLayout->addWidget(detailSection(AccountDetailContent::sectionTitle, content_.rows));
    column->addWidget(details);
    column->addWidget(vaultDetailMetadataFooterView(account.createdAt, std::nullopt, std::nullopt));
    // Takes up spare height, which keeps the sections at the top in a tall window.
    column->addStretch();
    // The scroll area takes ownership of the page here, and with it of the widgets laid out on it.
    // The pane's raw pointers to them are therefore not deleted by hand.
    setWidget(page);
}

void AccountDetailView::setCode(std::string code, double remaining) {
    // Copied first and moved second: the other way round, the pane would keep a moved-from string
    // and copying would no longer match the code on the card.
    code_ = code;
    card_->setCode(std::move(code), remaining);
}

} // namespace quorvel
