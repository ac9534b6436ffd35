#pragma once

#include "KeysteadUI/Kit/Models/CardList.hpp"

#include <QAbstractListModel>
#include <QLineF>
#include <QListView>
#include <QPointer>
#include <QRectF>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class QAccessibleInterface;
class QPainter;
class QTimer;

namespace quorvel {

// Where the parts of a card lie, for painting and for hit tests alike.
struct CardGeometry {
    QRectF card;
    QRectF symbol;
    QRectF platformBadge;
    QRectF title;
    QRectF subtitle;
    QRectF statusLine;
    QRectF disclosure;
    QRectF ring;
    std::vector<QRectF> badges;
    // A banner's line, and its dismiss button (empty without one).
    std::vector<QRectF> banners;
    std::vector<QRectF> bannerDismissals;
    // A banner's own button (empty without one).
    std::vector<QRectF> bannerActions;
    std::vector<QRectF> details;
    // Where the screen's own widget stands while the card is expanded.
    QRectF embedded;
    std::vector<QRectF> actions;
    // Per detail line, where its own button stands (empty when it has none);
    // the sunken boxes around boxed lines and the hairlines between lines.
    std::vector<std::vector<QRectF>> lineActions;
    std::vector<QRectF> boxes;
    std::vector<QLineF> dividers;
    // The line between the header and the open section; empty without one.
    QRectF openDivider;
};

// What a point over a card falls on.
struct CardHit {
    // `fold`: a fold's toggle, `actionID` naming the fold.
    enum class Kind { none, card, disclosure, action, fold };
    Kind kind = Kind::none;
    std::string actionID;
    friend bool operator==(const CardHit&, const CardHit&) = default;
};

// `rect` is the card's item: the gap between cards is taken off.
CardGeometry cardGeometry(const QRectF& rect, const CardDescription& card, const CardViewState& state);
// `width` is the item's: lines that wrap take as many rows as it leaves
// them; none (0) measures every line on one row.
double cardHeight(const CardDescription& card, const CardViewState& state, double width = 0);
CardHit cardHitTest(const CardGeometry& geometry, const CardDescription& card, const QPointF& point);
// The help text of the detail label under `point`, if any.
std::optional<std::string> cardHelpAt(const CardGeometry& geometry, const CardDescription& card,
                                      const QPointF& point);
void paintCard(QPainter& painter, const CardGeometry& geometry, const CardDescription& card,
               const CardViewState& state);
// The subtitle as painted at `nowSeconds` (since 1970): a countdown's time
// left, else the subtitle.
std::string paintedSubtitle(const CardDescription& card, double nowSeconds);
// The status line as painted then: a countdown's time left, else the line.
std::string paintedStatusLine(const CardDescription& card, double nowSeconds);

// The cards shown, by position.
class CardListModel final : public QAbstractListModel {
public:
    explicit CardListModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    void setCards(std::vector<CardDescription> cards);
    // The same cards in the same order: only those that differ are
    // replaced and repainted; the count of them. Otherwise a reset (-1).
    int updateCards(std::vector<CardDescription> cards);
    const CardDescription* card(int row) const;
    std::optional<int> rowOf(const std::string& id) const;
    const std::vector<CardDescription>& cards() const noexcept { return cards_; }
    // Repaints and measures a card again.
    void cardChanged(const std::string& id);
    // The view state the cards are read out with (their folds open or not).
    void setViewState(const CardListViewState* states) noexcept { states_ = states; }

private:
    std::vector<CardDescription> cards_;
    const CardListViewState* states_ = nullptr;
};

// A scrolling list of cards: one delegate paints any card from its
// description and its view state (kept by card id), and the list tells the
// screen of a card's activation and its actions.
// How assistive technology meets a card list: one list item per card, and
// under an open card the widget the screen placed in it. None for another
// widget.
QAccessibleInterface* accessibleCardList(QWidget* widget);

class CardListView final : public QListView {
public:
    explicit CardListView(QWidget* parent = nullptr);

    // The cards as the screen's model describes them now; the view state of
    // cards still shown stays.
    void setCards(std::vector<CardDescription> cards);
    // As setCards, but a list of the same cards in the same order replaces
    // only the cards that changed; how many did, or -1 after a reset.
    int updateCards(std::vector<CardDescription> cards);
    // Opens or closes a card as the screen's model says.
    void setExpanded(const std::string& id, bool expanded);
    // A widget of the screen's, shown in the card `id` under its detail
    // lines while the card is expanded, as high as the card's
    // embeddedHeight; none takes it away. The list parents it and keeps it
    // in place as it scrolls and lays out.
    void setEmbeddedWidget(const std::string& id, QWidget* widget);
    QWidget* embeddedWidget(const std::string& id) const;
    // How wide an embedded widget of a card stands at the list's width.
    double embeddedWidth() const;
    const CardListModel& cards() const noexcept { return *model_; }
    const CardListViewState& viewState() const noexcept { return viewState_; }
    std::optional<CardGeometry> geometryOf(const std::string& id) const;

    // A click on a card's body, with its id.
    std::function<void(const std::string&)> onActivate;
    // A click on an action's button: the card's id and the action's.
    std::function<void(const std::string&, const std::string&)> onAction;
    // When set, a click on the disclosure is the screen's to decide.
    std::function<void(const std::string&)> onDisclosure;

protected:
    void updateGeometries() override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    struct Pointed {
        const CardDescription* card = nullptr;
        CardHit hit;
    };
    Pointed pointed(const QPoint& position) const;
    void setPressed(const std::optional<std::string>& card, const std::optional<std::string>& action);

    // Repaints each second while a card counts down.
    void followCountdowns();
    // Puts each embedded widget where its card shows it, or hides it.
    void placeEmbeddedWidgets();

    CardListModel* model_;
    CardListViewState viewState_;
    std::map<std::string, QPointer<QWidget>> embedded_;
    QTimer* countdownTimer_ = nullptr;
    std::optional<std::string> pressedCard_;
    // The card whose preview waits for the pointer to rest on it.
    std::optional<std::string> previewCard_;
    QTimer* previewTimer_ = nullptr;
};

} // namespace quorvel
