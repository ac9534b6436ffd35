/*
 * Shows cards in a list view, painted by a delegate, and answers the mouse and assistive
 * technology for them. The model owns the card descriptions; what the user changed (open, hovered,
 * pressed, open folds) lives apart in the view state, keyed by card id, so it can outlive a
 * refresh. Painting, hit tests, tooltips, embedded widgets and accessible rectangles all derive
 * from cardGeometry with the same card, state and rectangle, so they agree on where each piece
 * stands. A change of state must be followed by cardChanged to repaint, and by doItemsLayout when
 * it can alter a height.
 */
#include "KeysteadUI/Kit/Widgets/CardListView.hpp"

#include "KeysteadUI/Kit/Widgets/KitPainting.hpp"
#include "KeysteadUI/Kit/Widgets/KitServices.hpp"
#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"
#include "KeysteadUI/Kit/Widgets/SymbolIcons.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCursor>
#include <QDateTime>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStringList>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QTimer>
#include <QToolTip>

#include <algorithm>
#include <tuple>

namespace quorvel {

namespace {

using Spacing = DesignSystem::Spacing;

// Previews carry agents' commands: each line is plain text, escaped, and the
// lines are kept apart as lines.
QString previewMarkup(const std::string& preview) {
    // Cuts at each newline. For "a\nb" the first pass finds 1 and takes "a", the second starts at
    // 2, finds no newline and takes "b", and start becomes 4, past the size of 3, which ends the
    // loop. The bound is inclusive so that an empty preview still gives one empty line and a
    // trailing newline gives an empty last one.
    QStringList lines;
    std::size_t start = 0;
    while (start <= preview.size()) {
        // A failed find gives npos; clamping it to the size keeps the length of the substring and
        // the step to the next start from overflowing.
        const auto end = std::min(preview.find('\n', start), preview.size());
        // Escaping happens per line and before the join, because the breaks added afterwards are
        // real markup and must survive.
        lines.push_back(plainText(preview.substr(start, end - start)).toHtmlEscaped());
        start = end + 1;
    }
    return QStringLiteral("<qt>") + lines.join(QStringLiteral("<br>")) + QStringLiteral("</qt>");
}

} // namespace

// MARK: the model

int CardListModel::rowCount(const QModelIndex& parent) const {
    // A flat list: a valid parent is itself a card, and cards have no children in the model.
    return parent.isValid() ? 0 : static_cast<int>(cards_.size());
}

QVariant CardListModel::data(const QModelIndex& index, int role) const {
    // An invalid index has row -1, which card() turns into null, so no separate validity check is
    // needed.
    const auto* shown = card(index.row());
    if (shown == nullptr) {
        return {};
    }
    switch (role) {
    case Qt::DisplayRole:
        return plainText(shown->title);
    case Qt::AccessibleTextRole:
        return plainText(shown->accessibilityLabel.empty() ? shown->title : shown->accessibilityLabel);
    // Joins the parts with ". " in a fixed order: subtitle, status line, hint, platform badge,
    // badges, banners, actions, folds. A subtitle "Idle" with a status line "2 files" reads "Idle.
    // 2 files"; with no subtitle the status line stands first without the separator.
    case Qt::AccessibleDescriptionRole: {
        // The painted badges and buttons are read with the card.
        std::string described = shown->subtitle;
        if (!shown->statusLine.empty()) {
            described += described.empty() ? shown->statusLine : ". " + shown->statusLine;
        }
        if (!shown->accessibilityHint.empty()) {
            described += described.empty() ? shown->accessibilityHint : ". " + shown->accessibilityHint;
        }
        if (shown->platformBadge) {
            described += ". " + shown->platformBadge->label;
        }
        for (const auto& badge : shown->badges) {
            described += ". " + (badge.accessibilityLabel.empty() ? badge.text : badge.accessibilityLabel);
        }
        for (const auto& banner : shown->banners) {
            described += ". " + banner.text;
            if (banner.action) {
                described +=
                    ". " + (banner.action->accessibilityLabel.empty() ? banner.action->title
                                                                      : banner.action->accessibilityLabel);
            }
            if (!banner.dismissID.empty()) {
                described += ". " + banner.dismissAccessibilityLabel;
            }
        }
        for (const auto& action : shown->actions) {
            described +=
                ". " + (action.accessibilityLabel.empty() ? action.title : action.accessibilityLabel);
            if (!action.accessibilityHint.empty()) {
                described += ", " + action.accessibilityHint;
            }
        }
        // Whether a fold is open is known only to the view state, so the same card can read
        // differently before and after a toggle. Without a view state a default one stands in.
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

// A full reset: every index handed out before is invalid afterwards and the attached view lays its
// rows out anew. updateCards avoids this when the same cards come back.
void CardListModel::setCards(std::vector<CardDescription> cards) {
    beginResetModel();
    cards_ = std::move(cards);
    endResetModel();
}

// Returns how many rows were replaced, or -1 when the ids differ in number or order and the model
// was reset instead. With ids a, b, c and only b changed, one dataChanged goes out for row 1 and
// the result is 1; with ids b, a, c the whole list is reset.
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
        // An equal card is left alone and sends no signal, so refreshing with unchanged data costs
        // no repaint.
        if (!(cards[row] == cards_[row])) {
            cards_[row] = std::move(cards[row]);
            const auto at = index(static_cast<int>(row));
            emit dataChanged(at, at);
            ++replaced;
        }
    }
    return replaced;
}

// The pointer leads into the model's own vector. It must not be kept across setCards or
// updateCards, which replace or overwrite what it points to; callers look the card up again by id
// or row.
const CardDescription* CardListModel::card(int row) const {
    return row >= 0 && row < static_cast<int>(cards_.size()) ? &cards_[static_cast<std::size_t>(row)]
                                                             : nullptr;
}

// A linear search that returns the first match, so ids need to be unique for the later cards to be
// reachable by id.
std::optional<int> CardListModel::rowOf(const std::string& id) const {
    const auto found =
        std::find_if(cards_.begin(), cards_.end(), [&](const auto& card) { return card.id == id; });
    return found == cards_.end() ? std::nullopt
                                 : std::optional<int>(static_cast<int>(found - cards_.begin()));
}

// Tells the view to repaint a card whose data is the same but whose view state changed. An id that
// is no longer shown is ignored, so callers may pass one from an earlier set of cards.
void CardListModel::cardChanged(const std::string& id) {
    if (const auto row = rowOf(id)) {
        const auto at = index(*row);
        emit dataChanged(at, at);
    }
}

// MARK: the view

namespace {

// Measures and paints cards from the model and the view state. It holds references only, so the
// view that creates it must keep all three alive while it is in use.
class CardDelegate final : public QStyledItemDelegate {
public:
    CardDelegate(const CardListModel& model, const CardListViewState& states, const QWidget& viewport,
                 QObject* parent)
        : QStyledItemDelegate(parent), model_(model), states_(states), viewport_(viewport) {}

    // The height depends on the card's state as well as its data, which is why opening a card or a
    // fold needs a new layout. It is rounded up, so a height of 71.2 takes 72 pixels and the last
    // row is not cut.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const auto* card = model_.card(index.row());
        return card == nullptr
                   ? QSize(option.rect.width(), 0)
                   : QSize(option.rect.width(),
                           static_cast<int>(std::ceil(cardHeight(*card, states_.state(card->id),
                                                                 static_cast<double>(viewport_.width())))));
    }

    // The geometry is computed afresh on each paint from the row's rectangle, with nothing cached,
    // so a state change needs only a repaint to show.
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
    // Wrapped lines take the rows the list's width leaves them.
    const QWidget& viewport_;
};

} // namespace

CardListView::CardListView(QWidget* parent) : QListView(parent), model_(new CardListModel(this)) {
    // The model gets the view state before it is attached, so the first description read from it
    // already knows which folds are open.
    model_->setViewState(&viewState_);
    setModel(model_);
    setItemDelegate(new CardDelegate(*model_, viewState_, *viewport(), this));
    setSelectionMode(QAbstractItemView::NoSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    // Without tracking, move events arrive only while a button is down, and hovering and previews
    // would not work.
    setMouseTracking(true);
    // Cards differ in height; uniform sizes would let the list measure one row and use it for the
    // rest.
    setUniformItemSizes(false);
    // Lays the cards out again when the list is resized, since a new width can wrap lines
    // differently and change the heights.
    setResizeMode(QListView::Adjust);
    const int margin = static_cast<int>(Spacing::sm);
    // The margins shrink the viewport itself, so the viewport's width is already the width a card
    // has to fill.
    setViewportMargins(margin, margin, margin, margin);
    viewport()->setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    setPalette(palette);
}

void CardListView::setCards(std::vector<CardDescription> cards) {
    // The state is matched against the incoming cards, so this must come before they are moved
    // into the model.
    viewState_.retain(cards);
    if (pressedCard_ && !model_->rowOf(*pressedCard_)) {
        pressedCard_.reset();
    }
    model_->setCards(std::move(cards));
    followCountdowns();
    placeEmbeddedWidgets();
}

// Runs a one second timer only while at least one card has a countdown. A tick repaints the
// viewport and leaves the model alone, because the card's data does not change as time passes. The
// timer is made on first need and then stopped and restarted, so repeated calls do not add more
// timers.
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
    // Starting an active timer would restart its interval; updates arriving more often than once a
    // second would then keep it from ever firing.
    if (!countdownTimer_->isActive()) {
        countdownTimer_->start();
    }
}

// The gentler refresh: with the same ids in the same order the rows stay and only changed cards
// are replaced. Returns the model's count, where -1 means the list was reset.
int CardListView::updateCards(std::vector<CardDescription> cards) {
    viewState_.retain(cards);
    // A press on a card that is about to go is forgotten, so a later release cannot act for it.
    // The check reads the incoming cards and so has to run before they are moved away.
    if (pressedCard_ && std::none_of(cards.begin(), cards.end(),
                                     [&](const auto& card) { return card.id == *pressedCard_; })) {
        pressedCard_.reset();
    }
    const int replaced = model_->updateCards(std::move(cards));
    // Nothing changed at 0. At -1 the model's reset has already made the view drop its old layout,
    // so only replaced rows need the explicit call.
    if (replaced > 0) {
        // A card that changed may have changed its height.
        doItemsLayout();
    }
    followCountdowns();
    placeEmbeddedWidgets();
    return replaced;
}

void CardListView::setExpanded(const std::string& id, bool expanded) {
    // The state is stored by id and needs no model row here; if the card is absent, cardChanged
    // does nothing.
    auto& state = viewState_.mutableState(id);
    if (state.isExpanded != expanded) {
        state.isExpanded = expanded;
        model_->cardChanged(id);
        doItemsLayout();
    }
    placeEmbeddedWidgets();
}

// Gives a card its widget, replaces it, or with null removes it. The viewport becomes the widget's
// parent and so owns it. Passing the widget already set keeps it and only places it again.
void CardListView::setEmbeddedWidget(const std::string& id, QWidget* widget) {
    if (const auto found = embedded_.find(id); found != embedded_.end() && found->second != widget) {
        if (found->second) {
            found->second->hide();
            // Deletion waits for the event loop, since the call may come from a signal or event of
            // the very widget being replaced.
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

// The viewport's width less the large spacing on both sides, held at 0 for a viewport narrower
// than the two together.
double CardListView::embeddedWidth() const {
    return std::max(0.0, static_cast<double>(viewport()->width()) - 2 * Spacing::lg);
}

// Brings the embedded widgets in line with the rows. They are real children of the viewport, not
// painted by the delegate, so nothing moves or hides them with their card unless this runs after a
// change to cards, expansion, layout or scroll position.
void CardListView::placeEmbeddedWidgets() {
    for (auto& [id, widget] : embedded_) {
        // An entry can outlive its widget when that is destroyed elsewhere; it then reads as null
        // and is passed over.
        if (!widget) {
            continue;
        }
        const auto row = model_->rowOf(id);
        const auto* card = row ? model_->card(*row) : nullptr;
        const auto state = viewState_.state(id);
        // A widget shows only while its card is in the list, declares embedded details and is
        // expanded. Otherwise it is hidden but kept, so opening the card again brings back the
        // same widget with its contents.
        if (card == nullptr || !card->hasEmbeddedDetails || !state.isExpanded) {
            widget->hide();
            continue;
        }
        const auto geometry = cardGeometry(QRectF(visualRect(model_->index(*row))), *card, state);
        widget->setGeometry(geometry.embedded.toAlignedRect());
        widget->show();
    }
}

// The list calls this as part of its layout, so widgets also follow resizes and the layouts that
// expansion and folds request.
void CardListView::updateGeometries() {
    QListView::updateGeometries();
    placeEmbeddedWidgets();
}

// The geometry starts from visualRect, which depends on the scroll offset, so each scroll step has
// to place the widgets again.
void CardListView::scrollContentsBy(int dx, int dy) {
    QListView::scrollContentsBy(dx, dy);
    placeEmbeddedWidgets();
}

// In viewport coordinates, scroll offset included; callers that need screen positions must map it
// themselves. Empty when the id is not shown.
std::optional<CardGeometry> CardListView::geometryOf(const std::string& id) const {
    const auto row = model_->rowOf(id);
    if (!row) {
        return std::nullopt;
    }
    const auto* card = model_->card(*row);
    return cardGeometry(QRectF(visualRect(model_->index(*row))), *card, viewState_.state(id));
}

// Finds what lies under a viewport position. Between or below the cards indexAt gives an invalid
// index, its row of -1 finds no card, and the result has a null card, which callers must check
// first. The card pointer is good only until the cards change.
CardListView::Pointed CardListView::pointed(const QPoint& position) const {
    const auto at = indexAt(position);
    const auto* card = model_->card(at.row());
    if (card == nullptr) {
        return {};
    }
    const auto geometry = cardGeometry(QRectF(visualRect(at)), *card, viewState_.state(card->id));
    return {card, cardHitTest(geometry, *card, QPointF(position))};
}

// Moves the single pressed button from one card to another, or clears it when both arguments are
// empty. The old card is cleared and repainted first, so no two cards can show a pressed button
// together.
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
    // Only buttons take a press. Disclosure, folds and the card itself are handled on release.
    if (event->button() == Qt::LeftButton && at.card != nullptr && at.hit.kind == CardHit::Kind::action) {
        setPressed(at.card->id, at.hit.actionID);
    }
    event->accept();
}

void CardListView::mouseMoveEvent(QMouseEvent* event) {
    const auto at = pointed(event->position().toPoint());
    // setHovered gives back the ids to repaint, so a move inside the same card need not redraw the
    // list.
    for (const auto& id :
         viewState_.setHovered(at.card != nullptr ? std::optional(at.card->id) : std::nullopt)) {
        model_->cardChanged(id);
    }
    const auto previewed =
        at.card != nullptr && !at.card->preview.empty() ? std::optional(at.card->id) : std::nullopt;
    // Acts only when the previewed card changes. Moving about within one card neither restarts the
    // wait nor hides a preview already shown; entering another card hides the old one and starts
    // the full two seconds again.
    if (previewed != previewCard_) {
        previewCard_ = previewed;
        QToolTip::hideText();
        if (previewCard_) {
            if (previewTimer_ == nullptr) {
                previewTimer_ = new QTimer(this);
                previewTimer_->setSingleShot(true);
                previewTimer_->setInterval(2000);
                connect(previewTimer_, &QTimer::timeout, this, [this] {
                    // The cards may have been replaced during the wait, so the card is looked up
                    // again by id and its present preview is shown, or nothing if either is gone.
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
    // Leaving the list cancels a preview still waiting as well as one on screen; otherwise the
    // timer could open a tooltip with the pointer elsewhere.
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
    // Both values are copied out before setPressed clears them. Clearing comes before any
    // callback, so the button is drawn released whatever the callback does, even when the release
    // lands outside the cards.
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
        // With a handler set, the screen decides and the view leaves its own state alone;
        // setExpanded is then how the card opens. Without one the view toggles the card itself and
        // lays out again only if the toggle took effect.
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
        // A card can name an action to stand for a click on its body; it then goes through
        // onAction with that id, and onActivate is not called for it.
        if (!card.activationAction.empty()) {
            if (onAction) {
                onAction(card.id, card.activationAction);
            }
        } else if (onActivate) {
            onActivate(card.id);
        }
        break;
    case CardHit::Kind::none:
        break;
    }
    event->accept();
}

// Chooses the tooltip from the most specific to the least: the help of the button under the
// pointer, then the help cardHelpAt finds, then a title or subtitle that was cut short. An empty
// help text falls through to the next.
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
            const auto& banners = at.card->banners;
            const auto banner = std::find_if(banners.begin(), banners.end(), [&](const auto& each) {
                return each.dismissID == at.hit.actionID;
            });
            const auto bannerAction = std::find_if(banners.begin(), banners.end(), [&](const auto& each) {
                return each.action && each.action->id == at.hit.actionID;
            });
            // Actions, detail links and banner buttons share one kind of hit, so the id is
            // searched in each list. The first list holding it wins, in this order, even when its
            // help is empty.
            const std::string text = found != actions.end()          ? found->help
                                     : link != links.end()           ? link->help
                                     : banner != banners.end()       ? banner->dismissHelp
                                     : bannerAction != banners.end() ? bannerAction->action->help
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
            // A title or subtitle the card's width cuts short reads whole here.
            const auto& theme = KitTheme::current();
            for (const auto& [rect, text, font] :
                 {std::tuple{geometry.title, at.card->title, theme.font(Typography::rowTitle)},
                  std::tuple{geometry.subtitle, at.card->subtitle, theme.font(Typography::rowSubtitle)}}) {
                const QString whole = plainText(text);
                // The whole text is measured in the font of its row: a title 240 wide in a
                // rectangle 200 wide shows the tooltip, one 180 wide does not.
                if (rect.contains(help->pos()) &&
                    QFontMetricsF(font).horizontalAdvance(whole) > rect.width()) {
                    QToolTip::showText(help->globalPos(), whole.toHtmlEscaped(), viewport());
                    return true;
                }
            }
        }
        // Over a card with a preview the tooltip stays, because the preview runs on its own timer
        // and this event would otherwise hide it.
        if (at.card == nullptr || at.card->preview.empty()) {
            QToolTip::hideText();
        }
        event->ignore();
        return true;
    }
    return QListView::viewportEvent(event);
}

// Qt sends a double click in place of the second press. Treating it as a press lets the release
// that follows find a pressed button, so two quick clicks on a button act twice.
void CardListView::mouseDoubleClickEvent(QMouseEvent* event) {
    // A double click is two single clicks to the cards.
    mousePressEvent(event);
}

} // namespace quorvel

// MARK: assistive technology

namespace quorvel {
namespace {

// A card's switch, painted in its card: read out and toggled as a check
// box, its value the words for its state.
class AccessibleCardSwitch final : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    // Keeps ids, not pointers: the cards may be replaced while assistive technology still holds
    // this element. Each question looks the action up again, and the element turns invalid once
    // its card or action is gone.
    AccessibleCardSwitch(CardListView& view, std::string card, std::string action)
        : view_(&view), card_(std::move(card)), action_(std::move(action)) {}

    bool isValid() const override { return found() != nullptr; }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return view_ != nullptr ? view_->window()->windowHandle() : nullptr; }
    // Goes through the list's own interface, so the parent is the same registered card element the
    // list hands out for that row.
    QAccessibleInterface* parent() const override {
        auto* list = view_ != nullptr ? QAccessible::queryAccessibleInterface(view_.data()) : nullptr;
        const auto row = view_ != nullptr ? view_->cards().rowOf(card_) : std::nullopt;
        return list != nullptr && row ? list->child(*row) : nullptr;
    }
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text kind) const override {
        const auto* action = found();
        if (action == nullptr) {
            return {};
        }
        switch (kind) {
        case QAccessible::Name:
            return plainText(action->title);
        case QAccessible::Description:
            return plainText(action->help);
        case QAccessible::Value:
            return action->switchOn.value_or(false) ? QStringLiteral("Enabled") : QStringLiteral("Disabled");
        default:
            return {};
        }
    }
    void setText(QAccessible::Text, const QString&) override {}
    // The geometry's action rectangles are read by the action's index in the card, so both must
    // keep the same order. The index is checked against the geometry as well, and the result is
    // mapped from the viewport to the screen.
    QRect rect() const override {
        const auto geometry = view_ != nullptr ? view_->geometryOf(card_) : std::nullopt;
        const auto index = position();
        if (!geometry || !index || *index >= geometry->actions.size()) {
            return {};
        }
        return geometry->actions[*index].toAlignedRect().translated(
            view_->viewport()->mapToGlobal(QPoint(0, 0)));
    }
    QAccessible::Role role() const override { return QAccessible::CheckBox; }
    QAccessible::State state() const override {
        QAccessible::State state;
        const auto* action = found();
        if (action == nullptr) {
            return state;
        }
        state.checkable = true;
        state.checked = action->switchOn.value_or(false);
        state.focusable = true;
        state.disabled = !action->enabled;
        return state;
    }
    // Qt reaches the toggle and press actions only through this cast; without it the switch would
    // be read out but could not be operated.
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                    : nullptr;
    }
    QStringList actionNames() const override { return {toggleAction(), pressAction()}; }
    // Takes toggle and press alike and does nothing for a disabled switch. It calls onAction as a
    // click does and changes no state here: the new value is read from the card the screen
    // supplies next.
    void doAction(const QString& name) override {
        const auto* action = found();
        if (action != nullptr && action->enabled && (name == toggleAction() || name == pressAction()) &&
            view_->onAction) {
            view_->onAction(card_, action_);
        }
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    std::optional<std::size_t> position() const {
        const auto row = view_ != nullptr ? view_->cards().rowOf(card_) : std::nullopt;
        const auto* shown = row ? view_->cards().card(*row) : nullptr;
        if (shown == nullptr) {
            return std::nullopt;
        }
        for (std::size_t index = 0; index < shown->actions.size(); ++index) {
            if (shown->actions[index].id == action_) {
                return index;
            }
        }
        return std::nullopt;
    }
    // Dereferencing the row and card is sound here because position() has just found both, with no
    // change to the cards in between.
    const CardAction* found() const {
        const auto index = position();
        return index ? &view_->cards().card(*view_->cards().rowOf(card_))->actions[*index] : nullptr;
    }

    QPointer<CardListView> view_;
    std::string card_;
    std::string action_;
};

// One card, as the list's item: its label and description as the list's
// cells give them, and the widget the screen placed in it while it is open.
class AccessibleCard final : public QAccessibleInterface {
public:
    AccessibleCard(CardListView& view, int row) : view_(&view), row_(row) {}
    // The switches were registered with Qt under ids, so they are removed through the same
    // registry instead of being deleted directly.
    ~AccessibleCard() override {
        for (const auto& [key, id] : switches_) {
            QAccessible::deleteAccessibleInterface(id);
        }
    }
    AccessibleCard(const AccessibleCard&) = delete;
    AccessibleCard& operator=(const AccessibleCard&) = delete;

    // The element stands for a row, not a card: after a refresh it describes whichever card the
    // row now holds, and it is invalid once the list is shorter.
    bool isValid() const override { return view_ != nullptr && row_ < view_->model()->rowCount(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return view_ != nullptr ? view_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override {
        return view_ != nullptr ? QAccessible::queryAccessibleInterface(view_.data()) : nullptr;
    }
    // Its switches, in the card's order, then the widget placed in it.
    int childCount() const override {
        return static_cast<int>(switchIDs().size()) + (embedded() != nullptr ? 1 : 0);
    }
    // With two switches and a visible widget, 0 and 1 give the switches and 2 the widget. Without
    // a widget 2 gives null, in step with childCount.
    QAccessibleInterface* child(int index) const override {
        const auto switches = switchIDs();
        if (index >= 0 && static_cast<std::size_t>(index) < switches.size()) {
            return switchElement(switches[static_cast<std::size_t>(index)]);
        }
        auto* widget = embedded();
        return index == static_cast<int>(switches.size()) && widget != nullptr
                   ? QAccessible::queryAccessibleInterface(widget)
                   : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        for (int index = 0; index < childCount(); ++index) {
            // Comparing pointers works because child() returns the same registered element for a
            // switch each time.
            if (child != nullptr && this->child(index) == child) {
                return index;
            }
        }
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        for (int index = 0; index < childCount(); ++index) {
            auto* inside = child(index);
            if (inside != nullptr && inside->rect().contains(x, y)) {
                return inside;
            }
        }
        return nullptr;
    }
    QString text(QAccessible::Text kind) const override {
        if (!isValid()) {
            return {};
        }
        const auto at = view_->model()->index(row_, 0);
        switch (kind) {
        case QAccessible::Name: {
            const auto named = at.data(Qt::AccessibleTextRole).toString();
            return named.isEmpty() ? at.data(Qt::DisplayRole).toString() : named;
        }
        case QAccessible::Description:
            return at.data(Qt::AccessibleDescriptionRole).toString();
        default:
            return {};
        }
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        if (!isValid()) {
            return {};
        }
        QRect box = view_->visualRect(view_->model()->index(row_, 0));
        // A null rectangle means the row has no place in the view; translating it would turn it
        // into a false position on screen.
        if (box.isNull()) {
            return box;
        }
        return box.translated(view_->viewport()->mapToGlobal(QPoint(0, 0)));
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override {
        QAccessible::State state;
        if (!isValid()) {
            return state;
        }
        // As a list's cell: not shown while it lies outside the list.
        const QRect list(view_->mapToGlobal(QPoint(0, 0)), view_->size());
        if (!list.intersects(rect()) || !view_->isVisible()) {
            state.invisible = true;
        }
        state.focusable = true;
        if (const auto* shown = view_->cards().card(row_); shown != nullptr && shown->isExpandable()) {
            state.expandable = true;
            state.expanded = view_->viewState().state(shown->id).isExpanded;
        }
        return state;
    }

private:
    // Only actions with a switch value count, on or off; plain buttons are read in the card's
    // description instead.
    std::vector<std::string> switchIDs() const {
        std::vector<std::string> ids;
        const auto* shown = isValid() ? view_->cards().card(row_) : nullptr;
        if (shown != nullptr) {
            for (const auto& action : shown->actions) {
                if (action.switchOn) {
                    ids.push_back(action.id);
                }
            }
        }
        return ids;
    }
    // Makes a switch's element on first request and returns the same one after that. The card's id
    // is part of the key because the row may later hold another card: an action "auto" on cards
    // "c1" and "c2" gets two elements. The caller must have checked that the row is valid.
    QAccessibleInterface* switchElement(const std::string& action) const {
        const auto* shown = view_->cards().card(row_);
        const auto key = shown->id + '\n' + action;
        auto found = switches_.find(key);
        if (found == switches_.end()) {
            found = switches_
                        .emplace(key, QAccessible::registerAccessibleInterface(
                                          new AccessibleCardSwitch(*view_, shown->id, action)))
                        .first;
        }
        return QAccessible::accessibleInterface(found->second);
    }
    QWidget* embedded() const {
        if (!isValid()) {
            return nullptr;
        }
        const auto* shown = view_->cards().card(row_);
        auto* widget = shown != nullptr ? view_->embeddedWidget(shown->id) : nullptr;
        // A hidden widget counts as absent, so a collapsed card does not offer its contents to
        // assistive technology.
        return widget != nullptr && widget->isVisible() ? widget : nullptr;
    }

    QPointer<CardListView> view_;
    int row_;
    // Mutable because Qt asks for children through const methods while the elements are made on
    // demand.
    mutable std::map<std::string, QAccessible::Id> switches_;
};

// The list: its cards, each made once and kept by its row for as long as
// the list shows that many.
class AccessibleCards final : public QAccessibleWidget {
public:
    explicit AccessibleCards(CardListView& view) : QAccessibleWidget(&view, QAccessible::List) {}
    ~AccessibleCards() override {
        for (const auto id : items_) {
            if (id != 0) {
                QAccessible::deleteAccessibleInterface(id);
            }
        }
    }
    AccessibleCards(const AccessibleCards&) = delete;
    AccessibleCards& operator=(const AccessibleCards&) = delete;

    int childCount() const override { return list()->model()->rowCount(); }
    // Elements are made when first asked for, and 0 marks a row without one. Asking for row 4
    // first grows the list to five entries, four of them still 0. Trimming comes first, so a
    // shortened list drops its stale elements before the index is checked.
    QAccessibleInterface* child(int index) const override {
        trim();
        if (index < 0 || index >= childCount()) {
            return nullptr;
        }
        if (static_cast<std::size_t>(index) >= items_.size()) {
            items_.resize(static_cast<std::size_t>(index) + 1, 0);
        }
        auto& id = items_[static_cast<std::size_t>(index)];
        if (id == 0) {
            id = QAccessible::registerAccessibleInterface(new AccessibleCard(*list(), index));
        }
        return QAccessible::accessibleInterface(id);
    }
    // Looks only at elements already made and creates none: an element that was never handed out
    // cannot be the one asked about.
    int indexOfChild(const QAccessibleInterface* child) const override {
        for (std::size_t index = 0; index < items_.size(); ++index) {
            if (items_[index] != 0 && QAccessible::accessibleInterface(items_[index]) == child) {
                return static_cast<int>(index);
            }
        }
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        for (int index = 0; index < childCount(); ++index) {
            auto* card = child(index);
            if (card != nullptr && card->rect().contains(x, y)) {
                return card;
            }
        }
        return nullptr;
    }

private:
    // The cast holds because the constructor accepts nothing but a CardListView.
    CardListView* list() const { return static_cast<CardListView*>(widget()); }
    // Cards past the list's end go.
    void trim() const {
        const auto rows = static_cast<std::size_t>(std::max(0, childCount()));
        while (items_.size() > rows) {
            if (items_.back() != 0) {
                QAccessible::deleteAccessibleInterface(items_.back());
            }
            items_.pop_back();
        }
    }

    mutable std::vector<QAccessible::Id> items_;
};

} // namespace

// Gives null for a widget of another kind, or for a null one, so it can be asked about any widget.
// The new interface belongs to the caller.
QAccessibleInterface* accessibleCardList(QWidget* widget) {
    auto* list = dynamic_cast<CardListView*>(widget);
    return list != nullptr ? new AccessibleCards(*list) : nullptr;
}

} // namespace quorvel
