#include "KeysteadUI/Kit/Widgets/CardListView.hpp"

#include "KeysteadUI/Kit/Widgets/KitPainting.hpp"
#include "KeysteadUI/Kit/Widgets/KitServices.hpp"
#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"
#include "KeysteadUI/Kit/Widgets/SymbolIcons.hpp"

#include <QCursor>
#include <QDateTime>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStringList>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolTip>

#include <algorithm>

namespace quorvel {

namespace {

// Previews carry agents' commands: each line is plain text, escaped, and the
// lines are kept apart as lines.
QString previewMarkup(const std::string& preview) {
    QStringList lines;
    std::size_t start = 0;
    while (start <= preview.size()) {
        const auto end = std::min(preview.find('\n', start), preview.size());
        lines.push_back(plainText(preview.substr(start, end - start)).toHtmlEscaped());
        start = end + 1;
    }
    return QStringLiteral("<qt>") + lines.join(QStringLiteral("<br>")) + QStringLiteral("</qt>");
}

using Spacing = DesignSystem::Spacing;
using Radius = DesignSystem::Radius;

constexpr double symbolSize = 28;
constexpr double disclosureSize = 16;
constexpr double actionHeight = 24;
// The most of a header row a title claims from its badges, and the least a
// shortened badge keeps.
constexpr double titleShare = 0.45;
constexpr double shortestBadge = 48;

QFontMetricsF metrics(const FontToken& token) {
    return QFontMetricsF(KitTheme::current().font(token));
}

double textWidth(const std::string& text, const FontToken& token) {
    return painting::textWidth(QString::fromStdString(text), KitTheme::current().font(token));
}

double headerHeight(const CardDescription& card) {
    double text = metrics(Typography::rowTitle).height();
    if (!card.subtitle.empty()) {
        text += Spacing::xs / 2 + metrics(Typography::rowSubtitle).height();
    }
    return std::max(symbolSize, text);
}

// A client whose symbol this platform's set lacks shows its initial
// instead, so the badge never stands empty.
QString platformBadgeText(const CardPlatformBadge& badge) {
    if (!badge.monogram.empty() || symbols::hasSymbol(badge.symbol)) {
        return plainText(badge.monogram);
    }
    return plainText(badge.label).left(1).toUpper();
}

double platformBadgeWidth(const CardPlatformBadge& badge) {
    const double icon = symbols::hasSymbol(badge.symbol) ? metrics(Typography::badge).height() : 0;
    const QString text = platformBadgeText(badge);
    const double monogram = text.isEmpty()
                                ? 0
                                : (icon > 0 ? Spacing::xs : 0) +
                                      painting::textWidth(text, KitTheme::current().font(Typography::badge));
    return icon + monogram + 2 * Spacing::sm;
}

double detailLineHeight() {
    return metrics(Typography::settingCaption).height() + Spacing::xs / 2;
}

} // namespace

double cardHeight(const CardDescription& card, const CardViewState& state) {
    double height = Spacing::md + headerHeight(card) + Spacing::md;
    if (state.isExpanded && card.isExpandable()) {
        std::size_t shown = 0;
        for (std::size_t line = 0; line < card.detailLines.size(); ++line) {
            shown += detailLineShown(card, state, line) ? 1 : 0;
        }
        height += static_cast<double>(shown) * detailLineHeight() + Spacing::sm;
        if (card.hasEmbeddedDetails) {
            height += card.embeddedHeight + Spacing::sm;
        }
    }
    if (!card.actions.empty()) {
        height += actionHeight + Spacing::md;
    }
    return height + Spacing::sm;
}

namespace {

// The title keeps its own width, up to a share of the row, and the
// badges shorten (their texts end in an ellipsis) to leave it: a short
// command beside long findings stays readable.
std::vector<double> fittedBadgeWidths(const CardDescription& card, double row) {
    std::vector<double> badgeWidths;
    double badgesWidth = 0;
    for (const auto& badge : card.badges) {
        badgeWidths.push_back(textWidth(badge.text, Typography::badge) + 2 * Spacing::sm);
        badgesWidth += badgeWidths.back() + Spacing::xs;
    }
    const double titleWanted = std::min(textWidth(card.title, Typography::rowTitle), row * titleShare);
    const double badgeRoom = row - titleWanted;
    if (badgesWidth > badgeRoom && !badgeWidths.empty()) {
        // The widest badges give way first: one cap for all, as high as
        // the room allows and no lower than the shortest a badge keeps.
        const double room = std::max(0.0, badgeRoom - Spacing::xs * static_cast<double>(badgeWidths.size()));
        std::vector<double> sorted = badgeWidths;
        std::ranges::sort(sorted);
        double cap = sorted.back();
        double below = 0;
        for (std::size_t index = 0; index < sorted.size(); ++index) {
            const double remaining = static_cast<double>(sorted.size() - index);
            const double fair = (room - below) / remaining;
            if (fair <= sorted[index]) {
                cap = fair;
                break;
            }
            below += sorted[index];
        }
        cap = std::max(cap, shortestBadge);
        for (auto& width : badgeWidths) {
            width = std::min(width, cap);
        }
    }
    return badgeWidths;
}

} // namespace

CardGeometry cardGeometry(const QRectF& rect, const CardDescription& card, const CardViewState& state) {
    CardGeometry geometry;
    geometry.card = rect.adjusted(0, Spacing::xs, 0, -Spacing::xs);
    const QRectF content = geometry.card.adjusted(Spacing::lg, Spacing::md, -Spacing::lg, -Spacing::md);
    const double header = headerHeight(card);
    double left = content.left();
    if (!card.symbol.empty()) {
        geometry.symbol = QRectF(left, content.top() + (header - symbolSize) / 2, symbolSize, symbolSize);
        left = geometry.symbol.right() + Spacing::md;
    }
    double right = content.right();
    if (card.isExpandable()) {
        geometry.disclosure = QRectF(right - disclosureSize, content.top() + (header - disclosureSize) / 2,
                                     disclosureSize, disclosureSize);
        right = geometry.disclosure.left() - Spacing::sm;
    }
    if (card.ring) {
        geometry.ring =
            QRectF(right - symbolSize, content.top() + (header - symbolSize) / 2, symbolSize, symbolSize);
        right = geometry.ring.left() - Spacing::sm;
    }
    const auto badgeMetrics = metrics(Typography::badge);
    const double badgeHeight = badgeMetrics.height() + Spacing::xs;
    const std::vector<double> badgeWidths = fittedBadgeWidths(card, std::max(0.0, right - left));
    std::size_t badgeIndex = card.badges.size();
    for (auto badge = card.badges.rbegin(); badge != card.badges.rend(); ++badge) {
        const double width = badgeWidths[--badgeIndex];
        geometry.badges.insert(
            geometry.badges.begin(),
            QRectF(right - width, content.top() + (header - badgeHeight) / 2, width, badgeHeight));
        right -= width + Spacing::xs;
    }
    const double titleHeight = metrics(Typography::rowTitle).height();
    const double textTop =
        content.top() + (header - (card.subtitle.empty() ? titleHeight
                                                         : titleHeight + Spacing::xs / 2 +
                                                               metrics(Typography::rowSubtitle).height())) /
                            2;
    if (card.platformBadge) {
        const double height = metrics(Typography::badge).height() + Spacing::xs;
        const double width = std::min(platformBadgeWidth(*card.platformBadge), std::max(0.0, right - left));
        geometry.platformBadge = QRectF(left, textTop + (titleHeight - height) / 2, width, height);
        left = geometry.platformBadge.right() + Spacing::sm;
    }
    geometry.title = QRectF(left, textTop, std::max(0.0, right - left), titleHeight);
    if (!card.subtitle.empty()) {
        geometry.subtitle = QRectF(left, geometry.title.bottom() + Spacing::xs / 2,
                                   std::max(0.0, right - left), metrics(Typography::rowSubtitle).height());
    }
    double y = content.top() + header;
    if (state.isExpanded && card.isExpandable()) {
        y += Spacing::sm;
        for (std::size_t line = 0; line < card.detailLines.size(); ++line) {
            // A line a fold hides keeps an empty place: nothing paints or
            // hits there.
            if (!detailLineShown(card, state, line)) {
                geometry.details.emplace_back();
                continue;
            }
            geometry.details.emplace_back(left, y, std::max(0.0, content.right() - left), detailLineHeight());
            y += detailLineHeight();
        }
        if (card.hasEmbeddedDetails) {
            y += Spacing::sm;
            geometry.embedded = QRectF(content.left(), y, content.width(), card.embeddedHeight);
            y += card.embeddedHeight;
        }
    }
    if (!card.actions.empty()) {
        y += Spacing::md;
        // Leading actions from the start, the others from the end, each in
        // the card's order.
        geometry.actions.resize(card.actions.size());
        double x = content.left();
        for (std::size_t index = 0; index < card.actions.size(); ++index) {
            if (card.actions[index].leading) {
                const double width =
                    textWidth(card.actions[index].title, Typography::settingCaption) + 2 * Spacing::md;
                geometry.actions[index] = QRectF(x, y, width, actionHeight);
                x += width + Spacing::sm;
            }
        }
        x = content.right();
        for (std::size_t index = card.actions.size(); index-- > 0;) {
            if (!card.actions[index].leading) {
                const double width =
                    textWidth(card.actions[index].title, Typography::settingCaption) + 2 * Spacing::md;
                geometry.actions[index] = QRectF(x - width, y, width, actionHeight);
                x -= width + Spacing::sm;
            }
        }
    }
    return geometry;
}

namespace {

// The link on detail line `line`, if it is one.
const CardDetailLink* linkOf(const CardDescription& card, std::size_t line) {
    const auto found = std::find_if(card.detailLinks.begin(), card.detailLinks.end(),
                                    [&](const CardDetailLink& link) { return link.line == line; });
    return found == card.detailLinks.end() ? nullptr : &*found;
}

// Where a link's text lies on its line: the text alone is pressable.
QRectF linkArea(const QRectF& line, const std::string& text) {
    return QRectF(line.left(), line.top(),
                  std::min(line.width(), textWidth(text, Typography::settingCaption)), line.height());
}

// A fold's toggle: its line's text and the chevron after it.
QRectF foldChevron(const QRectF& line, const std::string& text) {
    const double size = std::min(line.height(), disclosureSize * 0.75);
    const double x = std::min(line.right() - size,
                              line.left() + textWidth(text, Typography::settingCaption) + Spacing::xs);
    return QRectF(x, line.center().y() - size / 2, size, size);
}

QRectF foldToggleArea(const QRectF& line, const std::string& text) {
    const auto chevron = foldChevron(line, text);
    return QRectF(line.left(), line.top(), chevron.right() - line.left(), line.height());
}

} // namespace

std::optional<std::string> cardHelpAt(const CardGeometry& geometry, const CardDescription& card,
                                      const QPointF& point) {
    for (const auto& help : card.detailHelps) {
        if (help.line < geometry.details.size() && !geometry.details[help.line].isEmpty() &&
            linkArea(geometry.details[help.line], help.label).contains(point)) {
            return help.help;
        }
    }
    return std::nullopt;
}

CardHit cardHitTest(const CardGeometry& geometry, const CardDescription& card, const QPointF& point) {
    if (!geometry.card.contains(point)) {
        return {};
    }
    for (std::size_t line = 0; line < geometry.details.size() && line < card.detailLines.size(); ++line) {
        if (const auto* link = linkOf(card, line);
            link != nullptr && linkArea(geometry.details[line], card.detailLines[line]).contains(point)) {
            return {CardHit::Kind::action, link->id};
        }
        if (const auto* fold = card.foldAt(line);
            fold != nullptr &&
            foldToggleArea(geometry.details[line], card.detailLines[line]).contains(point)) {
            return {CardHit::Kind::fold, fold->id};
        }
    }
    for (std::size_t index = 0; index < geometry.actions.size() && index < card.actions.size(); ++index) {
        if (geometry.actions[index].contains(point)) {
            if (!card.actions[index].enabled) {
                return {CardHit::Kind::card, {}};
            }
            return {CardHit::Kind::action, card.actions[index].id};
        }
    }
    if (card.isExpandable() &&
        geometry.disclosure.adjusted(-Spacing::xs, -Spacing::xs, Spacing::xs, Spacing::xs).contains(point)) {
        return {CardHit::Kind::disclosure, {}};
    }
    return {CardHit::Kind::card, {}};
}

void paintCard(QPainter& painter, const CardGeometry& geometry, const CardDescription& card,
               const CardViewState& state) {
    const auto& theme = KitTheme::current();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painting::rowBackground(painter, geometry.card, securityRowBackground(false, false, state.isHovered));
    if (!card.symbol.empty()) {
        painting::iconTile(painter, geometry.symbol, card.symbol, theme.color(card.symbolColor));
    }
    if (card.platformBadge) {
        const QRectF& bounds = geometry.platformBadge;
        painter.fillPath(painting::roundedRect(bounds, bounds.height() / 2),
                         theme.color(ColorToken::textSecondary, 0.12));
        const QColor foreground = theme.color(ColorToken::textSecondary);
        const QRectF inner = bounds.adjusted(Spacing::sm, 0, -Spacing::sm, 0);
        double textLeft = inner.left();
        if (symbols::hasSymbol(card.platformBadge->symbol)) {
            const double icon = metrics(Typography::badge).height();
            symbols::paint(painter, QRectF(inner.left(), inner.center().y() - icon / 2, icon, icon),
                           card.platformBadge->symbol, foreground);
            textLeft += icon + Spacing::xs;
        }
        if (const QString text = platformBadgeText(*card.platformBadge); !text.isEmpty()) {
            painting::text(painter, QRectF(textLeft, inner.top(), inner.right() - textLeft, inner.height()),
                           Qt::AlignLeft | Qt::AlignVCenter, text, theme.font(Typography::badge), foreground);
        }
    }
    painting::text(painter, geometry.title, Qt::AlignLeft | Qt::AlignVCenter, plainText(card.title),
                   theme.font(Typography::rowTitle), theme.color(ColorToken::textPrimary));
    if (!card.subtitle.empty()) {
        const auto subtitle =
            paintedSubtitle(card, static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000);
        painting::text(painter, geometry.subtitle, Qt::AlignLeft | Qt::AlignVCenter, plainText(subtitle),
                       theme.font(card.countdown ? Typography::monoCaption : Typography::rowSubtitle),
                       theme.color(card.subtitleColor));
    }
    if (card.ring) {
        const auto ring =
            geometry.ring.adjusted(Spacing::xs / 2, Spacing::xs / 2, -Spacing::xs / 2, -Spacing::xs / 2);
        QPen track(theme.color(ColorToken::textSecondary, 0.22), 3);
        painter.setPen(track);
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(ring);
        const double fraction = std::clamp(card.ring->fraction, 0.0, 1.0);
        if (fraction > 0) {
            QPen arc(theme.color(card.ring->color), 3, Qt::SolidLine, Qt::RoundCap);
            painter.setPen(arc);
            // Qt counts sixteenths of a degree from three o'clock, counter-clockwise.
            painter.drawArc(ring, 90 * 16, -static_cast<int>(std::lround(fraction * 360 * 16)));
        }
        painter.setPen(Qt::NoPen);
    }
    for (std::size_t index = 0; index < geometry.badges.size() && index < card.badges.size(); ++index) {
        const auto& badge = card.badges[index];
        const auto& rect = geometry.badges[index];
        painter.fillPath(painting::roundedRect(rect, rect.height() / 2), theme.color(badge.color, 0.14));
        painting::text(painter, rect, Qt::AlignCenter, plainText(badge.text), theme.font(Typography::badge),
                       theme.color(badge.color));
    }
    if (card.isExpandable()) {
        symbols::paint(painter, geometry.disclosure, state.isExpanded ? "chevron.down" : "chevron.right",
                       theme.color(ColorToken::textSecondary));
    }
    for (std::size_t index = 0; index < geometry.details.size() && index < card.detailLines.size(); ++index) {
        if (geometry.details[index].isEmpty()) {
            continue;
        }
        const bool link = linkOf(card, index) != nullptr;
        const bool fold = card.foldAt(index) != nullptr;
        auto font = theme.font(Typography::settingCaption);
        font.setUnderline(link);
        painting::text(painter, geometry.details[index], Qt::AlignLeft | Qt::AlignVCenter,
                       plainText(card.detailLines[index]), font,
                       theme.color(link   ? ColorToken::brand
                                   : fold ? ColorToken::textPrimary
                                          : ColorToken::textSecondary));
        if (fold) {
            const bool open = state.openFolds.contains(card.foldAt(index)->id);
            symbols::paint(painter, foldChevron(geometry.details[index], card.detailLines[index]),
                           open ? "chevron.down" : "chevron.right", theme.color(ColorToken::textPrimary));
        }
    }
    for (std::size_t index = 0; index < geometry.actions.size() && index < card.actions.size(); ++index) {
        const auto& action = card.actions[index];
        const auto& rect = geometry.actions[index];
        const bool pressed = state.pressedAction == action.id;
        const auto tint =
            action.color.value_or(action.destructive ? ColorToken::destructive : ColorToken::textPrimary);
        painter.fillPath(painting::roundedRect(rect, action.color ? rect.height() / 2 : Radius::sm),
                         action.color
                             ? theme.color(*action.color, 0.12)
                             : theme.color(pressed ? ColorToken::surfaceHover : ColorToken::controlFill));
        painting::text(painter, rect, Qt::AlignCenter, plainText(action.title),
                       theme.font(action.color ? Typography::badge : Typography::settingCaption),
                       action.enabled ? theme.color(tint) : theme.color(ColorToken::textTertiary));
    }
    painter.restore();
}

std::string paintedSubtitle(const CardDescription& card, double nowSeconds) {
    if (!card.countdown) {
        return card.subtitle;
    }
    return card.countdown->prefix + " " + countdownText(card.countdown->endsAt - nowSeconds);
}

// MARK: the model

int CardListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(cards_.size());
}

QVariant CardListModel::data(const QModelIndex& index, int role) const {
    const auto* shown = card(index.row());
    if (shown == nullptr) {
        return {};
    }
    switch (role) {
    case Qt::DisplayRole:
        return plainText(shown->title);
    case Qt::AccessibleTextRole:
        return plainText(shown->accessibilityLabel.empty() ? shown->title : shown->accessibilityLabel);
    case Qt::AccessibleDescriptionRole: {
        // The painted badges and buttons are read with the card.
        std::string described = shown->subtitle;
        if (shown->platformBadge) {
            described += ". " + shown->platformBadge->label;
        }
        for (const auto& badge : shown->badges) {
            described += ". " + (badge.accessibilityLabel.empty() ? badge.text : badge.accessibilityLabel);
        }
        for (const auto& action : shown->actions) {
            described +=
                ". " + (action.accessibilityLabel.empty() ? action.title : action.accessibilityLabel);
            if (!action.accessibilityHint.empty()) {
                described += ", " + action.accessibilityHint;
            }
        }
        const auto state = states_ != nullptr ? states_->state(shown->id) : CardViewState{};
        for (const auto& fold : shown->detailFolds) {
            described += ". " + fold.accessibilityLabel + ", " +
                         (state.openFolds.contains(fold.id) ? fold.expandedValue : fold.collapsedValue);
        }
        return plainText(described);
    }
    default:
        return {};
    }
}

void CardListModel::setCards(std::vector<CardDescription> cards) {
    beginResetModel();
    cards_ = std::move(cards);
    endResetModel();
}

int CardListModel::updateCards(std::vector<CardDescription> cards) {
    const bool sameCards = cards.size() == cards_.size() &&
                           std::equal(cards.begin(), cards.end(), cards_.begin(),
                                      [](const auto& a, const auto& b) { return a.id == b.id; });
    if (!sameCards) {
        setCards(std::move(cards));
        return -1;
    }
    int replaced = 0;
    for (std::size_t row = 0; row < cards.size(); ++row) {
        if (!(cards[row] == cards_[row])) {
            cards_[row] = std::move(cards[row]);
            const auto at = index(static_cast<int>(row));
            emit dataChanged(at, at);
            ++replaced;
        }
    }
    return replaced;
}

const CardDescription* CardListModel::card(int row) const {
    return row >= 0 && row < static_cast<int>(cards_.size()) ? &cards_[static_cast<std::size_t>(row)]
                                                             : nullptr;
}

std::optional<int> CardListModel::rowOf(const std::string& id) const {
    const auto found =
        std::find_if(cards_.begin(), cards_.end(), [&](const auto& card) { return card.id == id; });
    return found == cards_.end() ? std::nullopt
                                 : std::optional<int>(static_cast<int>(found - cards_.begin()));
}

void CardListModel::cardChanged(const std::string& id) {
    if (const auto row = rowOf(id)) {
        const auto at = index(*row);
        emit dataChanged(at, at);
    }
}

// MARK: the view

namespace {

class CardDelegate final : public QStyledItemDelegate {
public:
    CardDelegate(const CardListModel& model, const CardListViewState& states, QObject* parent)
        : QStyledItemDelegate(parent), model_(model), states_(states) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const auto* card = model_.card(index.row());
        return card == nullptr
                   ? QSize(option.rect.width(), 0)
                   : QSize(option.rect.width(),
                           static_cast<int>(std::ceil(cardHeight(*card, states_.state(card->id)))));
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        if (const auto* card = model_.card(index.row())) {
            const auto state = states_.state(card->id);
            paintCard(*painter, cardGeometry(QRectF(option.rect), *card, state), *card, state);
        }
    }

private:
    const CardListModel& model_;
    const CardListViewState& states_;
};

} // namespace

CardListView::CardListView(QWidget* parent) : QListView(parent), model_(new CardListModel(this)) {
    model_->setViewState(&viewState_);
    setModel(model_);
    setItemDelegate(new CardDelegate(*model_, viewState_, this));
    setSelectionMode(QAbstractItemView::NoSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setMouseTracking(true);
    setUniformItemSizes(false);
    setResizeMode(QListView::Adjust);
    const int margin = static_cast<int>(Spacing::sm);
    setViewportMargins(margin, margin, margin, margin);
    viewport()->setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    setPalette(palette);
}

void CardListView::setCards(std::vector<CardDescription> cards) {
    viewState_.retain(cards);
    if (pressedCard_ && !model_->rowOf(*pressedCard_)) {
        pressedCard_.reset();
    }
    model_->setCards(std::move(cards));
    followCountdowns();
    placeEmbeddedWidgets();
}

void CardListView::followCountdowns() {
    const auto& shown = model_->cards();
    const bool counting =
        std::any_of(shown.begin(), shown.end(), [](const auto& card) { return card.countdown.has_value(); });
    if (!counting) {
        if (countdownTimer_ != nullptr) {
            countdownTimer_->stop();
        }
        return;
    }
    if (countdownTimer_ == nullptr) {
        countdownTimer_ = new QTimer(this);
        countdownTimer_->setInterval(1000);
        connect(countdownTimer_, &QTimer::timeout, viewport(), [this] { viewport()->update(); });
    }
    if (!countdownTimer_->isActive()) {
        countdownTimer_->start();
    }
}

int CardListView::updateCards(std::vector<CardDescription> cards) {
    viewState_.retain(cards);
    if (pressedCard_ && std::none_of(cards.begin(), cards.end(),
                                     [&](const auto& card) { return card.id == *pressedCard_; })) {
        pressedCard_.reset();
    }
    const int replaced = model_->updateCards(std::move(cards));
    if (replaced > 0) {
        // A card that changed may have changed its height.
        doItemsLayout();
    }
    followCountdowns();
    placeEmbeddedWidgets();
    return replaced;
}

void CardListView::setExpanded(const std::string& id, bool expanded) {
    auto& state = viewState_.mutableState(id);
    if (state.isExpanded != expanded) {
        state.isExpanded = expanded;
        model_->cardChanged(id);
        doItemsLayout();
    }
    placeEmbeddedWidgets();
}

void CardListView::setEmbeddedWidget(const std::string& id, QWidget* widget) {
    if (const auto found = embedded_.find(id); found != embedded_.end() && found->second != widget) {
        if (found->second) {
            found->second->hide();
            found->second->deleteLater();
        }
        embedded_.erase(found);
    }
    if (widget != nullptr) {
        widget->setParent(viewport());
        embedded_[id] = widget;
    }
    placeEmbeddedWidgets();
}

QWidget* CardListView::embeddedWidget(const std::string& id) const {
    const auto found = embedded_.find(id);
    return found == embedded_.end() ? nullptr : found->second.data();
}

double CardListView::embeddedWidth() const {
    return std::max(0.0, static_cast<double>(viewport()->width()) - 2 * Spacing::lg);
}

void CardListView::placeEmbeddedWidgets() {
    for (auto& [id, widget] : embedded_) {
        if (!widget) {
            continue;
        }
        const auto row = model_->rowOf(id);
        const auto* card = row ? model_->card(*row) : nullptr;
        const auto state = viewState_.state(id);
        if (card == nullptr || !card->hasEmbeddedDetails || !state.isExpanded) {
            widget->hide();
            continue;
        }
        const auto geometry = cardGeometry(QRectF(visualRect(model_->index(*row))), *card, state);
        widget->setGeometry(geometry.embedded.toAlignedRect());
        widget->show();
    }
}

void CardListView::updateGeometries() {
    QListView::updateGeometries();
    placeEmbeddedWidgets();
}

void CardListView::scrollContentsBy(int dx, int dy) {
    QListView::scrollContentsBy(dx, dy);
    placeEmbeddedWidgets();
}

std::optional<CardGeometry> CardListView::geometryOf(const std::string& id) const {
    const auto row = model_->rowOf(id);
    if (!row) {
        return std::nullopt;
    }
    const auto* card = model_->card(*row);
    return cardGeometry(QRectF(visualRect(model_->index(*row))), *card, viewState_.state(id));
}

CardListView::Pointed CardListView::pointed(const QPoint& position) const {
    const auto at = indexAt(position);
    const auto* card = model_->card(at.row());
    if (card == nullptr) {
        return {};
    }
    const auto geometry = cardGeometry(QRectF(visualRect(at)), *card, viewState_.state(card->id));
    return {card, cardHitTest(geometry, *card, QPointF(position))};
}

void CardListView::setPressed(const std::optional<std::string>& card,
                              const std::optional<std::string>& action) {
    if (pressedCard_) {
        viewState_.mutableState(*pressedCard_).pressedAction.reset();
        model_->cardChanged(*pressedCard_);
    }
    pressedCard_ = card;
    if (card) {
        viewState_.mutableState(*card).pressedAction = action;
        model_->cardChanged(*card);
    }
}

void CardListView::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    const auto at = pointed(event->position().toPoint());
    if (event->button() == Qt::LeftButton && at.card != nullptr && at.hit.kind == CardHit::Kind::action) {
        setPressed(at.card->id, at.hit.actionID);
    }
    event->accept();
}

void CardListView::mouseMoveEvent(QMouseEvent* event) {
    const auto at = pointed(event->position().toPoint());
    for (const auto& id :
         viewState_.setHovered(at.card != nullptr ? std::optional(at.card->id) : std::nullopt)) {
        model_->cardChanged(id);
    }
    const auto previewed =
        at.card != nullptr && !at.card->preview.empty() ? std::optional(at.card->id) : std::nullopt;
    if (previewed != previewCard_) {
        previewCard_ = previewed;
        QToolTip::hideText();
        if (previewCard_) {
            if (previewTimer_ == nullptr) {
                previewTimer_ = new QTimer(this);
                previewTimer_->setSingleShot(true);
                previewTimer_->setInterval(2000);
                connect(previewTimer_, &QTimer::timeout, this, [this] {
                    const auto row = previewCard_ ? model_->rowOf(*previewCard_) : std::nullopt;
                    const auto* shown = row ? model_->card(*row) : nullptr;
                    if (shown != nullptr && !shown->preview.empty()) {
                        QToolTip::showText(QCursor::pos(), previewMarkup(shown->preview), viewport());
                    }
                });
            }
            previewTimer_->start();
        } else if (previewTimer_ != nullptr) {
            previewTimer_->stop();
        }
    }
    event->accept();
}

void CardListView::leaveEvent(QEvent* event) {
    QListView::leaveEvent(event);
    for (const auto& id : viewState_.setHovered(std::nullopt)) {
        model_->cardChanged(id);
    }
    if (previewCard_) {
        previewCard_.reset();
        if (previewTimer_ != nullptr) {
            previewTimer_->stop();
        }
        QToolTip::hideText();
    }
}

void CardListView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    const auto pressedCard = pressedCard_;
    const auto pressedAction = pressedCard ? viewState_.state(*pressedCard).pressedAction : std::nullopt;
    setPressed(std::nullopt, std::nullopt);
    const auto at = pointed(event->position().toPoint());
    if (at.card == nullptr) {
        return;
    }
    // Copies: the screen may rebuild the cards from the callbacks.
    const auto card = *at.card;
    switch (at.hit.kind) {
    case CardHit::Kind::action:
        // Only a release over the button that went down acts.
        if (pressedCard == card.id && pressedAction == at.hit.actionID && onAction) {
            onAction(card.id, at.hit.actionID);
        }
        break;
    case CardHit::Kind::disclosure:
        if (onDisclosure) {
            onDisclosure(card.id);
        } else if (viewState_.toggleExpanded(card)) {
            model_->cardChanged(card.id);
            doItemsLayout();
        }
        break;
    case CardHit::Kind::fold:
        if (viewState_.toggleFold(card, at.hit.actionID)) {
            model_->cardChanged(card.id);
            doItemsLayout();
        }
        break;
    case CardHit::Kind::card:
        if (onActivate) {
            onActivate(card.id);
        }
        break;
    case CardHit::Kind::none:
        break;
    }
    event->accept();
}

bool CardListView::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        const auto at = pointed(help->pos());
        if (at.card != nullptr && at.hit.kind == CardHit::Kind::action) {
            const auto& actions = at.card->actions;
            const auto& links = at.card->detailLinks;
            const auto found = std::find_if(actions.begin(), actions.end(),
                                            [&](const auto& action) { return action.id == at.hit.actionID; });
            const auto link = std::find_if(links.begin(), links.end(),
                                           [&](const auto& each) { return each.id == at.hit.actionID; });
            const std::string text = found != actions.end() ? found->help
                                     : link != links.end()  ? link->help
                                                            : std::string();
            if (!text.empty()) {
                // Help texts may carry names from projects: never markup.
                QToolTip::showText(help->globalPos(), plainText(text).toHtmlEscaped(), viewport());
                return true;
            }
        }
        if (at.card != nullptr) {
            const auto row = model_->rowOf(at.card->id);
            const auto geometry = cardGeometry(QRectF(visualRect(model_->index(*row))), *at.card,
                                               viewState_.state(at.card->id));
            if (const auto text = cardHelpAt(geometry, *at.card, QPointF(help->pos()))) {
                QToolTip::showText(help->globalPos(), plainText(*text).toHtmlEscaped(), viewport());
                return true;
            }
        }
        if (at.card == nullptr || at.card->preview.empty()) {
            QToolTip::hideText();
        }
        event->ignore();
        return true;
    }
    return QListView::viewportEvent(event);
}

void CardListView::mouseDoubleClickEvent(QMouseEvent* event) {
    // A double click is two single clicks to the cards.
    mousePressEvent(event);
}

} // namespace quorvel
