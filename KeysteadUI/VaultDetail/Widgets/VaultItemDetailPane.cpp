/*
 * Builds the pane that shows one vault item: header, usage strip, the fields of its kind, access
 * card, footer and errors. The pane holds a VaultItemDetailModel and makes its widgets from the
 * model's state; buttons call the model, whose onChange queues a rebuild of the whole column. Only
 * the usage strip is carried over from column to column, since it loads its own figures through a
 * separate loader. The item is loaded a turn after the first showing, so the first build has only
 * metadata to show. Helper widgets at the top paint their colours straight from the current theme.
 */
#include "KeysteadUI/VaultDetail/Widgets/VaultItemDetailPane.hpp"

#include "KeysteadUI/Kit/Models/FormComponents.hpp"
#include "KeysteadUI/Kit/Widgets/KitControls.hpp"
#include "KeysteadUI/Kit/Widgets/KitMetrics.hpp"
#include "KeysteadUI/Kit/Widgets/KitPainting.hpp"
#include "KeysteadUI/Kit/Widgets/KitServices.hpp"
#include "KeysteadUI/Kit/Widgets/KitSheets.hpp"
#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"
#include "KeysteadUI/Kit/Widgets/KitViews.hpp"
#include "KeysteadUI/Kit/Widgets/SymbolIcons.hpp"
#include "KeysteadUI/Vault/Models/VaultScrapeProvenance.hpp"
#include "KeysteadUI/VaultBrowser/Widgets/VaultBrowserControls.hpp"
#include "KeysteadUI/VaultEditing/Widgets/EditVaultItemSheet.hpp"

#include "Platform/Log/Log.hpp"
#include "Platform/Text/DateFormat.hpp"

#include <QAbstractButton>
#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QDialog>
#include <QEnterEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>

namespace quorvel {

namespace {

// What the pane labels the kind's field with `key`, as the kinds'
// description names it.
std::string fieldLabel(VaultItemType type, std::string_view key) {
    return std::string(vaultItemKind(type).field(key).value_or(VaultItemField{}).label);
}

std::string secretLabel(VaultItemType type) {
    return std::string(vaultItemKind(type).secretField().label);
}

KitTheme& kit() {
    return KitTheme::current();
}

// A hairline, painted: style sheets cost a style of their own per widget.
class Hairline final : public QWidget {
public:
    // The inset shortens only a horizontal line, at both ends; a vertical one ignores it and fills
    // its rect. One dimension is held at a pixel while the other grows with the layout.
    Hairline(Qt::Orientation orientation, int inset) : orientation_(orientation), inset_(inset) {
        if (orientation == Qt::Horizontal) {
            setFixedHeight(1);
            setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        } else {
            setFixedWidth(1);
            setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
        }
        setObjectName(QStringLiteral("divider"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QRect line = orientation_ == Qt::Horizontal ? rect().adjusted(inset_, 0, -inset_, 0) : rect();
        painter.fillRect(line, KitTheme::current().color(ColorToken::separator));
    }

private:
    Qt::Orientation orientation_;
    int inset_;
};

QWidget* divider(int inset = 16) {
    return new Hairline(Qt::Horizontal, inset);
}

// A text on a filled capsule: environment tags and the "Expired" badge.
class FilledCapsule final : public QWidget {
public:
    // The font has to be applied in the constructor, because sizeHint measures the text with the
    // widget's own font and the size policy holds the widget to that hint.
    FilledCapsule(const std::string& text, QColor foreground, QColor background, QSize insets)
        : text_(plainText(text)), foreground_(std::move(foreground)), background_(std::move(background)),
          insets_(insets) {
        KitTheme::current().applyFont(*this, Typography::caption2Bold);
        setAccessibleName(text_);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    const QString& text() const noexcept { return text_; }
    QSize sizeHint() const override {
        // The insets count once per side: with QSize(8, 4), as the "Expired" badge has it, a text
        // 40 wide and 14 high gives 56 by 22.
        const QFontMetrics metrics(font());
        return {metrics.horizontalAdvance(text_) + 2 * insets_.width(),
                metrics.height() + 2 * insets_.height()};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath capsule;
        capsule.addRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        painter.fillPath(capsule, background_);
        painter.setPen(foreground_);
        painter.drawText(rect(), Qt::AlignCenter, text_);
    }

private:
    QString text_;
    QColor foreground_;
    QColor background_;
    QSize insets_;
};

// Plain text without a frame or a background of its own.
void clearTextBackground(QPlainTextEdit& text) {
    QPalette palette = text.palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Text, KitTheme::current().color(ColorToken::textPrimary));
    text.setPalette(palette);
    text.viewport()->setAutoFillBackground(false);
}

// A card: the surface colour in a rounded rectangle behind its children.
class DetailCard final : public QWidget {
public:
    // The column starts without margins or spacing, so full-width rows and dividers can touch the
    // card's edges. Callers that put bare text in a card set margins on column() themselves.
    explicit DetailCard(QWidget* parent = nullptr) : QWidget(parent) {
        layout_ = new QVBoxLayout(this);
        layout_->setContentsMargins(0, 0, 0, 0);
        layout_->setSpacing(0);
    }
    QVBoxLayout* column() const noexcept { return layout_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(painting::roundedRect(QRectF(rect()), 20), kit().color(ColorToken::surfaceElevated));
    }

private:
    QVBoxLayout* layout_;
};

// Read-only text that wraps anywhere, as high as its lines.
class FittedText final : public QPlainTextEdit {
public:
    FittedText(const std::string& text, const FontToken& font, QWidget* parent = nullptr)
        : QPlainTextEdit(parent) {
        setReadOnly(true);
        setFrameShape(QFrame::NoFrame);
        setLineWrapMode(QPlainTextEdit::WidgetWidth);
        setWordWrapMode(QTextOption::WrapAnywhere);
        // Both scroll bars stay off because the widget grows to its content instead. The
        // surrounding scroll area does the scrolling.
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setFont(kit().font(font));
        setPlainText(QString::fromStdString(text));
        clearTextBackground(*this);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // A first height for the width the editor has now. Once a layout gives it another width,
        // the text wraps anew and resizeEvent measures again.
        fit();
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        // The base class must run first: it gives the document its new width, and fit measures
        // lines wrapped to that width.
        QPlainTextEdit::resizeEvent(event);
        fit();
    }

private:
    void fit() {
        // Each block laid out and measured: the editor lays out only the
        // blocks it has shown and counts the rest as one line each, and a
        // line's laid-out height can exceed the font's line spacing; either
        // cut off the last lines of a wrapped key.
        auto* layout = document()->documentLayout();
        qreal content = 0;
        for (auto block = document()->begin(); block.isValid(); block = block.next()) {
            content += layout->blockBoundingRect(block).height();
        }
        // At least one line, so an empty text still has height. The document's margin counts at
        // the top and the bottom, and 2 more are added: content of 84.2 with a margin of 4 gives
        // 85 + 8 + 2 = 95.
        const int height = std::max(static_cast<int>(std::ceil(content)), fontMetrics().lineSpacing()) +
                           static_cast<int>(document()->documentMargin() * 2) + 2;
        // Setting the height causes another resizeEvent and so another fit. The comparison ends
        // that cycle as soon as the height is stable.
        if (minimumHeight() != height) {
            setFixedHeight(height);
        }
    }
};

// The box takes ownership of inner through its layout. The box itself is returned without a
// parent, so the caller must put it into a layout or delete it.
QWidget* withHorizontalInset(QWidget* inner, int inset = 16) {
    auto* box = new QWidget();
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(inset, 0, inset, 0);
    layout->addWidget(inner);
    return box;
}

// Takes ownership of the widgets and lines them up in the order given, with no margin, so the row
// is only as wide as its buttons and their gaps.
QWidget* accessoryRow(std::vector<QWidget*> widgets) {
    auto* box = new QWidget();
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(space::sm);
    for (auto* widget : widgets) {
        layout->addWidget(widget);
    }
    return box;
}

std::string copyHint() {
    return "Activate to copy to clipboard";
}

} // namespace

// ProvenanceBadge.

ProvenanceBadge::ProvenanceBadge(QString text, QString accessibleName, ColorToken color, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), color_(color) {
    setAccessibleName(accessibleName);
    // Set on the widget, not just on the painter, because sizeHint measures with font() and
    // paintEvent draws with the same one. The two must agree or the text would not fit its
    // capsule.
    setFont(kit().font(Typography::caption2Bold));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

ProvenanceBadge* ProvenanceBadge::adopted(QWidget* parent) {
    auto* badge = new ProvenanceBadge(QStringLiteral("Adopted"), QStringLiteral("Adopted from this machine"),
                                      ColorToken::success, parent);
    badge->setObjectName(QStringLiteral("AdoptedBadge"));
    return badge;
}

ProvenanceBadge* ProvenanceBadge::backup(QWidget* parent) {
    auto* badge = new ProvenanceBadge(QStringLiteral("Backup"), QStringLiteral("Backup note"),
                                      ColorToken::warning, parent);
    badge->setObjectName(QStringLiteral("BackupBadge"));
    return badge;
}

QSize ProvenanceBadge::sizeHint() const {
    const QFontMetrics metrics(font());
    // Room for 6 on the left and right of the text and 2 above and below.
    return {metrics.horizontalAdvance(text_) + 12, metrics.height() + 4};
}

void ProvenanceBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Pulled in by half a pixel so the outline lies on pixel centres. The radius comes from this
    // smaller box, which keeps the ends true half circles.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath capsule;
    capsule.addRoundedRect(box, box.height() / 2, box.height() / 2);
    // One theme colour in three strengths: 0.16 for the fill, 0.28 for the outline and full for
    // the text. Changing color_ alone therefore recolours the whole badge.
    painter.fillPath(capsule, kit().color(color_, 0.16));
    painter.setPen(QPen(kit().color(color_, 0.28), 1));
    painter.drawPath(capsule);
    painter.setPen(kit().color(color_));
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, text_);
}

// CertificateRawDataView.

CertificateRawDataView::CertificateRawDataView(const std::vector<std::string>& lines, QWidget* parent)
    : QPlainTextEdit(parent) {
    setObjectName(QStringLiteral("CertificateRawDataView"));
    setAccessibleName(QStringLiteral("Raw Certificate Data"));
    setReadOnly(true);
    // Lines are not wrapped, so each keeps its shape; the scroll bars come up as needed within the
    // set height of 288.
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setFrameShape(QFrame::NoFrame);
    setFixedHeight(288);
    setFont(kit().font(Typography::monoCaption));
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    clearTextBackground(*this);
    QStringList text;
    for (const auto& line : lines) {
        text << QString::fromStdString(line);
    }
    // Each line its own block, an empty list no block of text at all.
    if (!lines.empty()) {
        setPlainText(text.join(QChar('\n')));
    }
    // Puts the view at the first line whatever the text's length.
    moveCursor(QTextCursor::Start);
}

// VaultItemUsageStripView.

namespace {

class TrendBars final : public QWidget {
public:
    // The counts do not change after construction; new figures mean a new widget. So the
    // accessible value and the size can be settled here once.
    explicit TrendBars(std::vector<std::int64_t> counts, QWidget* parent = nullptr)
        : QWidget(parent), counts_(std::move(counts)) {
        setObjectName(QStringLiteral("UsageTrendBars"));
        setAccessibleName(QStringLiteral("Usage trend"));
        setProperty("quorvelAccessibleValue", QString::fromStdString(usageTrendAccessibilityValue(counts_)));
        // Each bar is 7 wide and starts 10 after the one before, and the last needs no gap behind
        // it: 14 counts give 137. An empty list is handled apart, as the formula would give -3.
        const int width = counts_.empty() ? 0 : static_cast<int>(counts_.size()) * 10 - 3;
        setFixedSize(width, 30);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        double x = 0;
        // Bars stand on the bottom edge, so y is 30 less the height. Counts of 0, 1 and 5 give
        // heights of 4, 6 and 30, which start at y 26, 24 and 0.
        for (const auto& bar : usageTrendBars(counts_)) {
            const QColor color =
                bar.isEmpty ? kit().color(ColorToken::separator, 0.7) : kit().color(ColorToken::brand);
            painter.fillPath(painting::roundedRect(QRectF(x, 30 - bar.height, 7, bar.height), 4), color);
            x += 10;
        }
    }

private:
    std::vector<std::int64_t> counts_;
};

// A metric without a detail simply has one label fewer, so its block is lower. That is why the
// strip aligns its blocks to the top in a row.
QWidget* usageMetricView(const UsageMetric& metric) {
    auto* box = new QWidget();
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(space::hairline);
    column->addWidget(makeLabel(metric.label, Typography::caption2Bold, ColorToken::textSecondary));
    auto* value = makeLabel(metric.value, Typography::title2Semibold, ColorToken::textPrimary);
    value->setObjectName(QStringLiteral("UsageMetricValue"));
    column->addWidget(value);
    if (metric.detail) {
        column->addWidget(makeLabel(*metric.detail, Typography::caption, ColorToken::textSecondary));
    }
    box->setAccessibleName(QString::fromStdString(metric.label));
    // The box carries label and value together, so assistive technology and tests can read the
    // metric from one widget. The object name ends in the label, which makes a changed label a
    // changed name too.
    box->setProperty("quorvelAccessibleValue", QString::fromStdString(metric.accessibilityValue()));
    box->setObjectName(QString::fromStdString("UsageMetric:" + metric.label));
    return box;
}

// The bars are left out rather than hidden when withBars is false, since the strip is built anew
// whenever its arrangement changes. The number and the bars share a bottom line, and the stretch
// keeps both at the left.
QWidget* thirtyDayBlock(const VaultItemUsageStripContent& content, bool withBars) {
    auto* box = new QWidget();
    box->setObjectName(QStringLiteral("UsageThirtyDays"));
    box->setAccessibleName(QStringLiteral("30-day uses"));
    box->setProperty("quorvelAccessibleValue", QString::fromStdString(content.thirtyDayValue));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(space::hairline);
    column->addWidget(makeLabel("30-day uses", Typography::caption2Bold, ColorToken::textSecondary));
    auto* row = new QHBoxLayout();
    row->setSpacing(space::md);
    auto* number = makeLabel(content.thirtyDayValue, Typography::title2Semibold, ColorToken::textPrimary);
    number->setObjectName(QStringLiteral("UsageThirtyDayValue"));
    row->addWidget(number, 0, Qt::AlignBottom);
    if (withBars) {
        row->addWidget(new TrendBars(content.trendCounts), 0, Qt::AlignBottom);
    }
    row->addStretch();
    column->addLayout(row);
    return box;
}

QWidget* verticalDivider() {
    return new Hairline(Qt::Vertical, 0);
}

// Built on first use and shared by the strip and the access card. Initialization of a local static
// is thread-safe in C++.
const platform::Log& detailLog() {
    static const platform::Log log("VaultItemDetail");
    return log;
}

// What the strip shows once its figures are in, element by element as an
// assistive technology reads them: the only way to see, from outside the
// installed app, that it shows what the bridge recorded. Names of callers
// and counts only, never a secret.
std::string spokenStrip(const VaultItemUsageStripContent& content, UsageStripArrangement arrangement) {
    using Kind = VaultItemUsageStripContent::Kind;
    if (content.kind == Kind::failure) {
        return content.failureText;
    }
    if (content.kind == Kind::noUsage) {
        return "No external usage recorded";
    }
    std::string spoken = content.lastUsed.label + ": " + content.lastUsed.accessibilityValue() +
                         " | 30-day uses: " + content.thirtyDayValue;
    // The trend is spoken only in the wide arrangement, the one in which rebuild draws the bars.
    // The two conditions have to change together, or the log would tell of bars that are not on
    // screen.
    if (arrangement == UsageStripArrangement::wide) {
        spoken += " | Usage trend: " + usageTrendAccessibilityValue(content.trendCounts);
    }
    return spoken + " | " + content.approval.label + ": " + content.approval.accessibilityValue();
}

} // namespace

VaultItemUsageStripView::VaultItemUsageStripView(platform::Uuid itemID, VaultItemUsageLoader::Load load,
                                                 VaultItemUsageLoader::Post post,
                                                 std::function<platform::Date()> now, QWidget* parent)
    : QWidget(parent), itemID_(itemID), now_(std::move(now)), loader_(std::move(load), std::move(post)) {
    setObjectName(QStringLiteral("VaultItemUsageStrip"));
    // The layout must exist before reload, because rebuild adds its content to layout(). reload
    // then also sends off the first request, so the strip starts loading as soon as it is built,
    // shown or not.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    reload();
}

// Forgets the old figures first, so placeholders show until the reply comes. refresh alone keeps
// what is on screen until then; use that for updates in the background.
void VaultItemUsageStripView::reload() {
    stats_.reset();
    loadError_.reset();
    rebuild();
    refresh();
}

void VaultItemUsageStripView::refresh() {
    // The reply works on this strip, so it must not arrive after the strip is gone. Of several
    // quick requests only the newest is answered, which keeps an older result from replacing a
    // later one.
    loader_.request(itemID_, [this](const VaultItemUsageStats::LoadResult& result) {
        // Each branch clears the other member, so figures and an error are not held at the same
        // time. A failed refresh drops the earlier figures as well and shows the failure in their
        // place.
        if (const auto* stats = std::get_if<VaultItemUsageStats>(&result)) {
            stats_ = *stats;
            loadError_.reset();
        } else {
            stats_.reset();
            loadError_ = std::get<VaultItemUsageStats::LoadFailure>(result).message;
        }
        // Comes before the log line, because rebuild settles arrangement_ for the new texts and
        // spokenStrip reports by it.
        rebuild();
        detailLog().info("The usage strip of " + itemID_.uppercaseString() + " shows " +
                         spokenStrip(vaultItemUsageStripContent(stats_, loadError_, now_()), arrangement_));
    });
}

void VaultItemUsageStripView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const auto before = arrangement_;
    arrange();
    // The widgets are replaced only when the arrangement flips. Other width changes are left to
    // the layout, so dragging the window's edge does not build new labels at every step.
    if (before != arrangement_) {
        rebuild();
    }
}

void VaultItemUsageStripView::arrange() {
    // The row's widths with and without the bars, measured on the fonts.
    const QFontMetrics title(kit().font(Typography::title2Semibold));
    const QFontMetrics caption(kit().font(Typography::caption));
    // Measured on the current content, since longer values need a wider row. This is why rebuild
    // calls arrange again even when the width has not changed.
    const auto content = vaultItemUsageStripContent(stats_, loadError_, now_());
    // The widest text of the block counts, and at least 60, so short values or placeholders do not
    // make the row look narrower than its captions need.
    const int lastUsed = std::max(
        {title.horizontalAdvance(QString::fromStdString(content.lastUsed.value)),
         caption.horizontalAdvance(QString::fromStdString(content.lastUsed.detail.value_or(""))), 60});
    const int approval =
        std::max(title.horizontalAdvance(QString::fromStdString(content.approval.value)), 60);
    const int number = std::max(title.horizontalAdvance(QString::fromStdString(content.thirtyDayValue)), 70);
    // Adds four gaps of 24 between the three blocks and the two dividers, and 2 for the dividers
    // themselves. With the least widths of 60, 60 and 70 this comes to 190 + 96 + 2 = 288.
    const int medium = lastUsed + approval + number + 4 * 24 + 2;
    // The bars need a gap of 12 and 140 for 14 bars at 10 each. In the example above the wide row
    // then needs 440; between 288 and 440 the row is shown without bars.
    const int wide = medium + 12 + 14 * 10;
    arrangement_ = usageStripArrangement(width(), wide, medium);
}

void VaultItemUsageStripView::rebuild() {
    // Hidden at once, so the old content takes no room beside the new one in the layout, but
    // deleted only later by the event loop.
    if (content_) {
        content_->deleteLater();
        content_->hide();
    }
    // Must come before the content is built: the branches below read arrangement_, and the figures
    // may have changed since the last resize.
    arrange();
    const auto content = vaultItemUsageStripContent(stats_, loadError_, now_());
    content_ = new QWidget(this);
    layout()->addWidget(content_);
    using Kind = VaultItemUsageStripContent::Kind;
    if (content.kind == Kind::failure) {
        auto* layout = new QVBoxLayout(content_);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* label = makeLabel(content.failureText, Typography::caption2Bold, ColorToken::warning);
        label->setObjectName(QStringLiteral("UsageFailure"));
        label->setWordWrap(true);
        // A wrapped failure text may take two lines and no more, so a long message cannot push the
        // rest of the pane down.
        label->setMaximumHeight(QFontMetrics(label->font()).lineSpacing() * 2 + 2);
        layout->addWidget(label);
    } else if (content.kind == Kind::noUsage) {
        auto* layout = new QHBoxLayout(content_);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(space::sm);
        auto* icon = new PaintedBox(QSize(14, 14), [](QPainter& painter, const QRectF& rect) {
            symbols::paint(painter, rect, "clock.badge.questionmark", kit().color(ColorToken::textSecondary));
        });
        layout->addWidget(icon);
        auto* label = makeLabel("No external usage recorded", Typography::caption, ColorToken::textSecondary);
        label->setObjectName(QStringLiteral("UsageNone"));
        layout->addWidget(label);
        // Only the metrics depend on the arrangement. A failure or the "no usage" line looks the
        // same at any width.
        layout->addStretch();
    } else if (arrangement_ == UsageStripArrangement::narrow) {
        auto* layout = new QVBoxLayout(content_);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(space::md);
        layout->addWidget(usageMetricView(content.lastUsed));
        layout->addWidget(thirtyDayBlock(content, false));
        layout->addWidget(usageMetricView(content.approval));
    } else {
        auto* layout = new QHBoxLayout(content_);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(space::xl);
        layout->addWidget(usageMetricView(content.lastUsed), 0, Qt::AlignTop);
        layout->addWidget(verticalDivider());
        // Wide and medium share this row and differ only in the bars.
        layout->addWidget(thirtyDayBlock(content, arrangement_ == UsageStripArrangement::wide), 0,
                          Qt::AlignTop);
        layout->addWidget(verticalDivider());
        layout->addWidget(usageMetricView(content.approval), 0, Qt::AlignTop);
        layout->addStretch();
    }
    // A child added to a parent that is already on screen starts out hidden, so it is shown here
    // explicitly.
    content_->show();
}

// VaultCommandCopyChip.

VaultCommandCopyChip::VaultCommandCopyChip(VaultItemCommandRequest request, ClipboardWriting& clipboard,
                                           QWidget* parent)
    : QWidget(parent), choices_(copyChipChoices(request)), clipboard_(clipboard) {
    // The chip is one button with two ways to copy: a click takes the default choice, while hover
    // or a key opens a panel with every choice. choices_ is worked out once from the request. The
    // clipboard is held by reference and has to outlive the chip.
    setObjectName(QStringLiteral("VaultCommandCopyChip"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* button = new HoverGlassButton("doc.on.doc", QStringLiteral("Copy"));
    button->setFontToken(Typography::caption.weighted(FontWeight::medium));
    button->setTint(ColorRef::of(ColorToken::brand, 0.08));
    button->setToolTip(QStringLiteral("Copy a CLI command; hover for more options"));
    button->setAccessibleDescription(QStringLiteral("Hover to choose List, Get, or Exec when available"));
    button_ = button;
    layout->addWidget(button_);
    QObject::connect(button_, &QAbstractButton::clicked, this,
                     [this] { copy(copyChipDefaultCommand(choices_)); });
    // Hover and key presses go to the button, not to the chip around it, so the chip listens in on
    // the button's events.
    button_->installEventFilter(this);
}

// The options panel is parented to the top-level window, so it would stay on screen after the chip
// is gone, with buttons that no longer do anything. The pane drops its chips on every rebuild,
// which makes this a common case.
VaultCommandCopyChip::~VaultCommandCopyChip() {
    if (options_) {
        options_->deleteLater();
    }
}

bool VaultCommandCopyChip::isShowingOptions() const {
    // A panel that was closed may still exist until the event loop deletes it, so being visible is
    // checked as well.
    return options_ && options_->isVisible();
}

// Test hook: tests press a copy option.
std::vector<QAbstractButton*> VaultCommandCopyChip::optionButtons() const {
    std::vector<QAbstractButton*> buttons;
    if (options_) {
        for (auto* button : options_->findChildren<QAbstractButton*>()) {
            buttons.push_back(button);
        }
    }
    return buttons;
}

void VaultCommandCopyChip::copy(const std::string& command) {
    // An empty command leaves the clipboard as it is rather than wiping what the user had there.
    if (!command.empty()) {
        clipboard_.copy(command, false);
    }
}

void VaultCommandCopyChip::showOptions() {
    // Each pass of the pointer over the button comes here, so a panel already open must not be
    // opened a second time.
    if (isShowingOptions()) {
        return;
    }
    // Opened on hover, so it takes no grab: a popup would swallow the click
    // on the chip itself.
    auto* options = new QFrame(window(), Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
    // Focus stays with the chip's window, so key presses still reach the button and Escape can
    // close the panel through eventFilter.
    options->setAttribute(Qt::WA_ShowWithoutActivating);
    // Closing the panel deletes it. options_ therefore has to read as null once the frame is gone,
    // as the tests of it in this class count on.
    options->setAttribute(Qt::WA_DeleteOnClose);
    options->setObjectName(QStringLiteral("VaultCommandCopyOptions"));
    options->setStyleSheet(
        QStringLiteral("QFrame#VaultCommandCopyOptions { background: %1; border: 1px solid %2; "
                       "border-radius: 8px; }")
            .arg(kit().color(ColorToken::surfaceElevated).name(), kit().color(ColorToken::separator).name()));
    auto* column = new QVBoxLayout(options);
    column->setContentsMargins(space::margins(space::sm));
    column->setSpacing(space::xs);
    for (const auto& choice : choices_) {
        auto* button = new HoverGlassButton("doc.on.doc", QString::fromStdString(choice.title));
        button->setFontToken(Typography::bodyMedium);
        button->setAccessibleName(QString::fromStdString(choice.title));
        button->setMinimumWidth(140);
        column->addWidget(button);
        // The command is copied into the handler, so it does not depend on the loop's variable.
        // Copying comes first and closing second, since closing starts the deletion of the button
        // that was pressed.
        QObject::connect(button, &QAbstractButton::clicked, this, [this, command = choice.command] {
            copy(command);
            if (options_) {
                options_->close();
            }
        });
    }
    // The frame is sized to its buttons before it is placed and shown, so it does not appear at a
    // default size first.
    options->adjustSize();
    // Global coordinates, because the panel is a window of its own. It opens 4 pixels below the
    // chip's lower left corner.
    options->move(mapToGlobal(QPoint(0, height() + 4)));
    options_ = options;
    options->show();
}

bool VaultCommandCopyChip::eventFilter(QObject* watched, QEvent* event) {
    // The event is not consumed, so the button still gets it and can show its own hover state.
    if (watched == button_ && event->type() == QEvent::Enter) {
        showOptions();
    }
    if (watched == button_ && event->type() == QEvent::KeyPress) {
        const auto key = static_cast<QKeyEvent*>(event)->key();
        // The keyboard's way to the panel. The event is consumed, so the arrow key does not also
        // move the focus on.
        if (key == Qt::Key_Down || key == Qt::Key_Menu) {
            showOptions();
            return true;
        }
        // Escape is taken only while there is a panel to close. Otherwise it goes on, so a dialog
        // or window around the chip can still use it.
        if (key == Qt::Key_Escape && options_) {
            options_->close();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// VaultItemAccessCardsView.

namespace {

// A button drawn by hand as a full-width row: icon, title, chevron. It brings the clicks and
// keyboard handling of QAbstractButton, which leaves all painting to its subclass.
class NavigationRow final : public QAbstractButton {
public:
    NavigationRow(const std::string& title, const std::string& symbol, QWidget* parent = nullptr)
        : QAbstractButton(parent), title_(QString::fromStdString(title)), symbol_(symbol) {
        setCursor(Qt::PointingHandCursor);
        // With this attribute Qt repaints the widget when the pointer enters or leaves, which the
        // underMouse test in paintEvent needs to take effect.
        setAttribute(Qt::WA_Hover);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override {
        // The text's height plus 16 above and below. The width is only a hint, as the row expands
        // with the card.
        return {240, QFontMetrics(kit().font(Typography::bodyMedium)).height() + 32};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (underMouse()) {
            painter.fillRect(rect(), kit().color(ColorToken::surfaceHover, 0.45));
        }
        const QRectF icon(16, (height() - 16) / 2.0, 16, 16);
        symbols::paint(painter, icon, symbol_, kit().color(ColorToken::textPrimary));
        painter.setFont(kit().font(Typography::bodyMedium));
        painter.setPen(kit().color(ColorToken::textPrimary));
        // The title starts at 40, after the icon and a gap of 8, and ends 40 before the right
        // edge. In a row 240 wide it runs from 40 to 200, and the chevron takes 214 to 224.
        painter.drawText(QRectF(16 + 16 + 8, 0, width() - 80, height()), Qt::AlignVCenter | Qt::AlignLeft,
                         title_);
        const QRectF chevron(width() - 16 - 10, (height() - 10) / 2.0, 10, 10);
        symbols::paint(painter, chevron, "chevron.right", kit().color(ColorToken::textSecondary));
    }

private:
    QString title_;
    std::string symbol_;
};

} // namespace

// Builds the card once from its inputs; a change of state gets a new card when the pane rebuilds.
// The CLI row always comes first, and the rows below it depend on the folder and on whether
// cross-screen actions exist. The card does not keep the dependencies: what a handler needs is
// copied into it, while the chip refers to the clipboard.
VaultItemAccessCardsView::VaultItemAccessCardsView(const VaultItemAccessCardInputs& inputs,
                                                   const VaultItemDetailDependencies& dependencies,
                                                   QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("VaultItemAccessCards"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* cli = new QWidget();
    cli->setObjectName(QStringLiteral("CLIAccessRow"));
    cli->setAccessibleName(QStringLiteral("CLI Access"));
    const std::string word = inputs.isCLIEnabled ? "Configured" : "Disabled";
    cli->setProperty("quorvelAccessibleValue", QString::fromStdString(word));
    auto* cliColumn = new QVBoxLayout(cli);
    cliColumn->setContentsMargins(space::margins(space::lg));
    cliColumn->setSpacing(space::xs);
    auto* line = new QHBoxLayout();
    line->setSpacing(space::sm);
    auto* icon = new PaintedBox(QSize(16, 16), [](QPainter& painter, const QRectF& rect) {
        symbols::paint(painter, rect, "terminal", kit().color(ColorToken::textPrimary));
    });
    line->addWidget(icon);
    auto* label = makeLabel("CLI Access", Typography::bodyMedium, ColorToken::textPrimary);
    // The label keeps its natural width, so the stretch takes up the spare room and pushes the
    // dot, the word and the chip to the right.
    label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    line->addWidget(label);
    line->addSpacing(space::sm);
    line->addStretch();
    const bool enabled = inputs.isCLIEnabled;
    // The flag is captured by value, because the painter callback runs long after this constructor
    // and its inputs are gone.
    auto* dot = new PaintedBox(QSize(6, 6), [enabled](QPainter& painter, const QRectF& rect) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(kit().color(enabled ? ColorToken::success : ColorToken::textTertiary));
        painter.drawEllipse(rect);
    });
    dot->setObjectName(QStringLiteral("CLIStatusDot"));
    line->addWidget(dot);
    statusWord_ =
        makeLabel(word, Typography::caption, enabled ? ColorToken::success : ColorToken::textSecondary);
    statusWord_->setObjectName(QStringLiteral("CLIStatusWord"));
    line->addWidget(statusWord_);
    // chip_ stays null when CLI access is off; the log line at the end relies on that to tell the
    // two states apart.
    if (enabled) {
        chip_ = new VaultCommandCopyChip(inputs.commandRequest, dependencies.clipboard);
        chip_->setToolTip(QStringLiteral("Copy an item-scoped CLI command; hover for more options"));
        line->addWidget(chip_);
    }
    cliColumn->addLayout(line);
    if (!enabled) {
        auto* hint = makeLabel(vaultCLIDisabledHint(inputs.commandRequest.selectedType), Typography::caption,
                               ColorToken::textSecondary);
        hint->setObjectName(QStringLiteral("CLIDisabledHint"));
        hint->setWordWrap(true);
        cliColumn->addWidget(hint);
    }
    column->addWidget(cli);

    const auto navigation = [&](const char* name, const std::string& title, const std::string& symbol,
                                const std::string& help, const std::string& hint,
                                std::function<void()> action) {
        // The divider goes above each added row, so the lines lie between rows: two rows below the
        // CLI row give two lines and none at the bottom.
        column->addWidget(divider(0));
        auto* row = new NavigationRow(title, symbol);
        row->setObjectName(QString::fromLatin1(name));
        row->setToolTip(QString::fromStdString(help));
        row->setAccessibleName(QString::fromStdString(title));
        row->setAccessibleDescription(QString::fromStdString(hint));
        // The row itself is the connection's context, so the handler and all it captured go away
        // with the row.
        QObject::connect(row, &QAbstractButton::clicked, row, std::move(action));
        column->addWidget(row);
    };
    // Decides which rows exist and in what order. The handlers below dereference
    // crossScreenActions and folderPath without a test, so a row that needs one of them may be
    // listed only when it is present.
    for (const auto row :
         vaultAccessCardRows(inputs.folderPath, dependencies.crossScreenActions.has_value())) {
        switch (row) {
        // Already built above, ahead of the loop, so there is nothing to add.
        case VaultAccessCardRow::cliAccess:
            break;
        case VaultAccessCardRow::recentAccess:
            navigation("RecentAccessRow", "Recent access", "clock", "View recent access",
                       "Opens this item's audit log",
                       [open = dependencies.openAuditLog, id = inputs.itemID, name = inputs.itemName, this] {
                           // The callback may be unset; the row is shown all the same and then
                           // does nothing when clicked. The same holds for the two rows below.
                           if (open) {
                               open(id, name, window());
                           }
                       });
            break;
        case VaultAccessCardRow::agentAccess:
            navigation("AgentAccessRow", "Agent access", "person.crop.circle.badge.checkmark",
                       "Show agent access in Access Center", "Opens Access Center focused on this item",
                       [actions = *dependencies.crossScreenActions, id = inputs.itemID] {
                           if (actions.openAccessCenter) {
                               actions.openAccessCenter(id);
                           }
                       });
            break;
        case VaultAccessCardRow::workspace:
            navigation("WorkspaceRow", "Workspace", "folder.badge.gearshape", "Open in Workspace Center",
                       "Opens this workspace in Workspace Center",
                       [actions = *dependencies.crossScreenActions, folder = *inputs.folderPath] {
                           if (actions.openWorkspace) {
                               actions.openWorkspace(folder);
                           }
                       });
            break;
        }
    }
    std::string spoken = "CLI Access: " + word;
    // Only direct children are wanted: the navigation rows sit right under the card, while the
    // chip's button lies deeper in the CLI row and is added by hand below. A row wrapped in
    // another widget would drop out of this line.
    for (const auto* row : findChildren<QAbstractButton*>(Qt::FindDirectChildrenOnly)) {
        spoken += " | " + row->accessibleName().toStdString();
    }
    if (chip_) {
        spoken += " | Copy";
    }
    detailLog().info("The access card of " + inputs.itemID.uppercaseString() + " shows " + spoken);
}

void VaultItemAccessCardsView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(painting::roundedRect(QRectF(rect()), 20), kit().color(ColorToken::surfaceElevated));
}

void VaultItemAccessCardsView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Narrow, the status keeps only its dot.
    if (statusWord_) {
        // The limit is 320 pixels. The row's accessible value still says "Configured" or
        // "Disabled" when the word is hidden, so the state does not rest on the dot's colour
        // alone.
        statusWord_->setVisible(width() >= 320);
    }
}

// VaultItemDetailPane.

VaultItemDetailPane::VaultItemDetailPane(VaultItemDetailDependencies dependencies, VaultListItem metadata,
                                         bool embedded, std::function<void()> onDeleted, QWidget* parent)
    : QWidget(parent), dependencies_(std::move(dependencies)) {
    setObjectName(QStringLiteral("VaultItemDetailPane"));
    // The model gets its collaborators from dependencies_, the member, and not from the parameter,
    // which has been moved from by now. It must exist before anything below asks it for texts or
    // metadata.
    model_ = std::make_unique<VaultItemDetailModel>(
        VaultItemDetailModel::Collaborators{dependencies_.source, dependencies_.clipboard, dependencies_.now,
                                            dependencies_.machine},
        std::move(metadata), embedded);
    presenter_ = std::make_unique<SheetPresenter>(this);
    // A turn later: the confirmation that led here is still closing, and
    // the browser's handler may drop this pane.
    model_->onDeleted = [this, onDeleted = std::move(onDeleted)] {
        if (onDeleted) {
            // The pane is the timer's context, so the call is dropped if the pane is destroyed
            // before the next turn.
            QTimer::singleShot(0, this, onDeleted);
        }
    };
    model_->dismiss = [this] { window()->close(); };
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    setWindowTitle(QString::fromStdString(model_->texts().navigationTitle));
    if (!embedded) {
        // A pane in a window of its own closes through its toolbar.
        auto* toolbar = new QHBoxLayout();
        toolbar->setContentsMargins(space::margins(space::md, space::sm));
        auto* done = new HoverGlassButton("", QStringLiteral("Done"));
        done->setObjectName(QStringLiteral("DoneButton"));
        // Goes through the model's dismiss rather than closing the window itself, so the button
        // and the model share one way out.
        QObject::connect(done, &QAbstractButton::clicked, this, [this] { model_->dismiss(); });
        toolbar->addWidget(done);
        toolbar->addStretch();
        toolbar->addWidget(
            makeLabel(model_->texts().navigationTitle, Typography::bodySemibold, ColorToken::textPrimary));
        toolbar->addStretch();
        outer->addLayout(toolbar);
    }
    scroll_ = new QScrollArea();
    // The column follows the width of the viewport, so texts wrap or are elided in it. Together
    // with the horizontal bar being off, nothing scrolls sideways.
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QPalette background = scroll_->palette();
    background.setColor(QPalette::Window, kit().color(ColorToken::detailBackground));
    scroll_->setPalette(background);
    outer->addWidget(scroll_);
    // Made once, without a parent, and handed to the header by each rebuild. Its constructor
    // already requests the figures, so usage starts to load before the item does.
    strip_ = new VaultItemUsageStripView(model_->metadata().id, dependencies_.usage, dependencies_.postToMain,
                                         dependencies_.now);
    if (dependencies_.watchAudit) {
        // A signature by the SSH agent or a read through the bridge while
        // the pane is open shows without opening it again.
        stopWatchingAudit_ = dependencies_.watchAudit([strip = QPointer<VaultItemUsageStripView>(strip_)] {
            if (strip) {
                strip->refresh();
            }
        });
    }
    // The delay does more than save work. rebuild deletes the old column at once, and many changes
    // start with a click on a button in that very column; rebuilding straight away would destroy
    // the button while it is still emitting its signal. alive_ tells the queued call whether the
    // pane still stands.
    model_->onChange = [this, alive = std::weak_ptr<bool>(alive_)] {
        // Rebuilt on the next turn, once per burst of changes.
        if (rebuildQueued_) {
            return;
        }
        rebuildQueued_ = true;
        QTimer::singleShot(0, this, [this, alive] {
            if (!alive.expired()) {
                // Cleared before the rebuild, so a change reported while the column is being built
                // queues another pass and is not lost.
                rebuildQueued_ = false;
                rebuild();
            }
        });
    };
    applyVaultDetailFrame(*this, embedded);
    // Gives the pane its first column right away, before the item is loaded. It needs scroll_,
    // strip_ and the model, so it stays last.
    rebuild();
}

// Searches the items of the given type for the id and returns null if none has it, so callers must
// test the result. A pane made without a parent belongs to the caller.
VaultItemDetailPane* VaultItemDetailPane::forItem(VaultItemDetailDependencies dependencies,
                                                  const platform::Uuid& id, VaultItemType type, bool embedded,
                                                  std::function<void()> onDeleted, QWidget* parent) {
    for (auto& item : dependencies.source.items(type)) {
        if (item.id == id) {
            return new VaultItemDetailPane(std::move(dependencies), std::move(item), embedded,
                                           std::move(onDeleted), parent);
        }
    }
    return nullptr;
}

VaultItemDetailPane::~VaultItemDetailPane() {
    // Ends the watch first, so no audit notice comes in while the pane is being taken apart.
    if (stopWatchingAudit_) {
        stopWatchingAudit_();
    }
    *alive_ = false;
    alive_.reset();
    // The model is a member and is destroyed only after this body. Emptying onChange keeps it from
    // calling into a pane that is already half gone.
    model_->onChange = {};
    // Inside a column the strip is freed with its parent widget. Only a strip without a parent has
    // nobody else to delete it.
    if (strip_ && !strip_->parent()) {
        delete strip_;
    }
}

void VaultItemDetailPane::setMetadata(VaultListItem metadata) {
    model_->setMetadata(std::move(metadata));
}

void VaultItemDetailPane::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The item is read once per pane: hiding and showing it again does not load a second time.
    if (loadsOnShow_ && !loadStarted_) {
        loadStarted_ = true;
        // A turn later, so a pane replaced at once by the next selection
        // never reads the vault.
        QTimer::singleShot(0, this, [this] { model_->load(); });
    }
}

// Test hook: tests load a pane that is not shown.
void VaultItemDetailPane::loadNow() {
    // Marked as started, so a later showing does not load again. The rebuild is done here
    // directly, so the widgets are up to date when the call returns, without waiting for the
    // queued one.
    loadStarted_ = true;
    model_->load();
    rebuild();
}

void VaultItemDetailPane::edit() {
    // Editing needs the whole item, not just the list's metadata, so the button does nothing until
    // the load has succeeded. It does nothing either when the pane was given no editing support.
    if (!dependencies_.editing || !model_->loader().fullItem()) {
        return;
    }
    // A copy, so the sheet keeps working on the item it was opened with even if the loader
    // replaces its own while the sheet is open.
    const VaultItemEditTarget target = *model_->loader().fullItem();
    auto* sheet = presentEditVaultItemSheet(
        *dependencies_.editing, target, [this] { model_->editSaved(); }, window());
    // No sheet may come back, and then there is nothing to wait for. With one, finished fires for
    // saving and cancelling alike, whereas editSaved is called through the callback above.
    if (sheet) {
        QObject::connect(sheet, &QDialog::finished, this, [this] { model_->editSheetClosed(); });
    }
}

void VaultItemDetailPane::confirmDelete() {
    // The header's button leads only to this alert; the deletion itself belongs to the alert the
    // model supplies. confirmConvert follows the same pattern.
    presenter_->presentAlert("delete", model_->deleteAlert());
}

void VaultItemDetailPane::confirmConvert() {
    presenter_->presentAlert("convert", model_->convertAlert());
}

// Builds a complete new column from the model and then swaps it in for the old one. No widget but
// the strip survives, so state that must outlast a rebuild belongs in the model or in the pane. It
// must not be called straight from a handler of a widget inside the column, as the old column is
// deleted before it returns.
void VaultItemDetailPane::rebuild() {
    const int scrolled = scroll_->verticalScrollBar()->value();
    // The strip still sits in the old column here. Left there, it would be destroyed by the delete
    // further down, and its figures with it.
    if (strip_->parentWidget()) {
        strip_->setParent(nullptr);
    }
    auto* column = new QWidget();
    column->setObjectName(QStringLiteral("DetailColumn"));
    column->setAutoFillBackground(true);
    QPalette palette = column->palette();
    palette.setColor(QPalette::Window, kit().color(ColorToken::detailBackground));
    column->setPalette(palette);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, space::xxl);
    layout->setSpacing(space::xl);

    auto inputs = model_->header();
    // The model supplies the header's data, while the pane puts in the actions that need a sheet
    // or an alert, which only a widget can present.
    inputs.onEdit = [this] { edit(); };
    inputs.onDelete = [this] { confirmDelete(); };
    // Replaced only where the model has set an action, so an item that cannot be converted keeps
    // an empty one.
    if (inputs.onConvertToAPIKey) {
        inputs.onConvertToAPIKey = [this] { confirmConvert(); };
    }
    auto* header = vaultDetailHeader(inputs, nullptr, strip_);
    header->setObjectName(QStringLiteral("DetailHeader"));
    layout->addWidget(withHorizontalInset(header));

    if (model_->showsAdoptedBadge()) {
        auto* row = new QWidget();
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(space::margins(space::lg, 0));
        rowLayout->addWidget(ProvenanceBadge::adopted());
        rowLayout->addStretch();
        layout->addWidget(row);
    }
    const bool certificate = model_->type() == VaultItemType::certificate;
    // A certificate shows its details and notes whatever the state of the load, even above the
    // skeleton. Its notes are placed here because buildCertificateData adds none; the password and
    // API key builder adds its own.
    if (certificate) {
        layout->addWidget(buildCertificateDetails());
        if (const auto notes = model_->notes()) {
            layout->addWidget(buildNotes(*notes));
        }
    }
    // Skeleton and content exclude each other. When neither applies, the column goes on to the
    // footer and the error block, which do not depend on this choice.
    if (model_->showsSkeleton()) {
        auto* skeleton = new DelayedLoadingSkeletonView(
            dependencies_.scheduler, 120'000'000,
            new VaultDetailSkeletonView(VaultDetailSkeletonView::layoutFor(model_->type())));
        skeleton->setObjectName(QStringLiteral("DelayedSkeleton"));
        layout->addWidget(skeleton);
    } else if (model_->showsContent()) {
        layout->addWidget(buildContent());
        layout->addWidget(buildEnvironments());
        if (const auto card = model_->accessCard()) {
            layout->addWidget(withHorizontalInset(new VaultItemAccessCardsView(*card, dependencies_)));
        }
    }
    // Null means there is no footer to show; the layout must not be given a null widget.
    if (auto* footer = buildFooter()) {
        layout->addWidget(footer);
    }
    if (const auto block = model_->errorBlock()) {
        layout->addWidget(buildErrorBlock(*block));
    }
    layout->addStretch();
    // takeWidget hands the ownership back, so the old column has to be deleted here. On the first
    // build it returns null, and deleting null does nothing.
    delete scroll_->takeWidget();
    scroll_->setWidget(column);
    column_ = column;
    // Keeps the reader's place, for instance when a secret is revealed far down. The scroll bar
    // limits the value to its range, so a shorter column ends up at its bottom.
    scroll_->verticalScrollBar()->setValue(scrolled);
}

// The switch has no default, so a compiler can warn when a new type is left out. The empty widget
// after it covers a value outside the enum, since the caller adds the result without a null test.
QWidget* VaultItemDetailPane::buildContent() {
    switch (model_->type()) {
    case VaultItemType::password:
    case VaultItemType::apiKey:
        return buildPasswordOrAPIKey();
    case VaultItemType::secureNote:
        return buildSecureNote();
    case VaultItemType::sshKey:
        return buildSSHKey();
    case VaultItemType::certificate:
        return buildCertificateData();
    }
    return new QWidget();
}

// One card for both kinds: a username only for a password, then the secret, then the website if
// there is one. The notes follow outside the card.
QWidget* VaultItemDetailPane::buildPasswordOrAPIKey() {
    auto* box = new QWidget();
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(space::xl);
    auto* card = new DetailCard();
    card->setObjectName(QStringLiteral("FieldsCard"));
    const bool password = model_->type() == VaultItemType::password;
    const auto& texts = model_->texts();
    if (password) {
        // An absent and an empty username are treated alike: no row and no divider. The divider
        // below can be added without a test because the secret row always follows.
        if (const auto username = model_->username(); username && !username->empty()) {
            auto* copy = valueActionIconButton("doc.on.doc", "Copy Username", copyHint(),
                                               [this] { model_->copyUsername(); });
            copy->setObjectName(QStringLiteral("CopyUsername"));
            auto* row = new ValueFieldRow(fieldLabel(model_->type(), "username"), *username, {}, copy);
            row->setObjectName(QStringLiteral("UsernameRow"));
            card->column()->addWidget(row);
            card->column()->addWidget(divider());
        }
    }
    const bool revealed = model_->isRevealed();
    // Icon and label are chosen for the state at build time and nothing updates them in place. The
    // toggle changes the model, and the new look comes with the rebuild that onChange queues.
    auto* reveal =
        valueActionIconButton(revealed ? "eye.slash" : "eye", revealed ? texts.revealHide : texts.revealShow,
                              std::nullopt, [this] { model_->toggleReveal(); });
    reveal->setObjectName(QStringLiteral("RevealSecret"));
    // The button asks the model to copy and does not read the label, whose text depends on whether
    // the secret is revealed.
    auto* copy = valueActionIconButton("doc.on.doc", texts.copySecretLabel, copyHint(),
                                       [this] { model_->copySecret(); });
    copy->setObjectName(QStringLiteral("CopySecret"));
    ValueFieldRow::Options options;
    // A revealed secret is set in a monospaced font, where similar characters are easier to tell
    // apart.
    options.valueFont = revealed ? Typography::monoBody : Typography::bodyMedium;
    auto* secretRow = new ValueFieldRow(secretLabel(model_->type()), model_->shownSecret(), options,
                                        accessoryRow({reveal, copy}));
    secretRow->setObjectName(QStringLiteral("SecretRow"));
    secretRow->valueLabel()->setObjectName(QStringLiteral("SecretValue"));
    card->column()->addWidget(secretRow);
    if (const auto website = model_->website()) {
        // The divider belongs to the website row, so a card without a website ends with the secret
        // and no line under it.
        card->column()->addWidget(divider());
        auto* copyWebsite = valueActionIconButton("doc.on.doc", "Copy Website", copyHint(),
                                                  [this] { model_->copyWebsite(); });
        copyWebsite->setObjectName(QStringLiteral("CopyWebsite"));
        auto* row = new ValueFieldRow(fieldLabel(model_->type(), "website"), *website, {}, copyWebsite);
        row->setObjectName(QStringLiteral("WebsiteRow"));
        card->column()->addWidget(row);
    }
    column->addWidget(withHorizontalInset(card));
    if (const auto notes = model_->notes()) {
        column->addWidget(buildNotes(*notes));
    }
    return box;
}

QWidget* VaultItemDetailPane::buildSecureNote() {
    auto* section = new QWidget();
    section->setObjectName(QStringLiteral("ContentSection"));
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(space::margins(space::lg, 0));
    column->setSpacing(space::sm);
    auto* header = new QHBoxLayout();
    header->setContentsMargins(space::margins(space::lg, 0));
    header->addWidget(makeLabel(secretLabel(model_->type()), Typography::caption, ColorToken::textSecondary));
    header->addStretch();
    const bool revealed = model_->isRevealed();
    const auto& texts = model_->texts();
    auto* reveal =
        valueActionIconButton(revealed ? "eye.slash" : "eye", revealed ? texts.revealHide : texts.revealShow,
                              std::nullopt, [this] { model_->toggleReveal(); });
    reveal->setObjectName(QStringLiteral("RevealSecret"));
    auto* copy = valueActionIconButton("doc.on.doc", texts.copySecretLabel, copyHint(),
                                       [this] { model_->copySecret(); });
    copy->setObjectName(QStringLiteral("CopySecret"));
    header->addWidget(reveal);
    header->addWidget(copy);
    column->addLayout(header);
    auto* card = new DetailCard();
    // A note can run over many lines, so it gets a text that grows to its full height instead of
    // the value row used for passwords.
    auto* value = new FittedText(model_->shownSecret(), Typography::bodyMedium);
    value->setObjectName(QStringLiteral("SecretValue"));
    // While the note is concealed, assistive technology is told "Hidden" and not the text drawn in
    // its place.
    value->setProperty("quorvelAccessibleValue",
                       revealed ? QString::fromStdString(model_->shownSecret()) : QStringLiteral("Hidden"));
    card->column()->setContentsMargins(space::margins(space::lg));
    card->column()->addWidget(value);
    column->addWidget(card);
    return section;
}

// Comment and fingerprint share a card, and the two keys follow in sections of the same make. Only
// the private one has a Show button and reads its text through shownSecret.
QWidget* VaultItemDetailPane::buildSSHKey() {
    auto* box = new QWidget();
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(space::xl);
    auto* details = new DetailCard();
    details->setObjectName(QStringLiteral("DetailsCard"));
    const auto type = model_->type();
    const auto& texts = model_->texts();
    // Both rows are always there; an absent comment or fingerprint leaves the value empty. The
    // divider between them therefore needs no condition.
    auto* commentRow = new ValueFieldRow(fieldLabel(type, "comment"), model_->comment().value_or(""), {});
    commentRow->setObjectName(QStringLiteral("CommentRow"));
    details->column()->addWidget(commentRow);
    details->column()->addWidget(divider());
    // A fingerprint has no place to wrap: it is cut in the middle rather
    // than widen the pane past its column.
    ValueFieldRow::Options fingerprintOptions;
    fingerprintOptions.singleLineElide = Qt::ElideMiddle;
    auto* fingerprintRow = new ValueFieldRow(fieldLabel(type, "fingerprint"),
                                             model_->fingerprint().value_or(""), fingerprintOptions);
    fingerprintRow->setObjectName(QStringLiteral("FingerprintRow"));
    details->column()->addWidget(fingerprintRow);
    column->addWidget(withHorizontalInset(details));

    // Builds one key's section. It is called only while buildSSHKey runs, so capturing locals by
    // reference is fine here; the handlers that live on capture just the pane.
    const auto keySection = [&](const char* name, const std::string& title, const std::string& copyLabel,
                                const std::string& text, bool secret, std::function<void()> copyAction) {
        auto* section = new QWidget();
        section->setObjectName(QString::fromLatin1(name));
        auto* layout = new QVBoxLayout(section);
        layout->setContentsMargins(space::margins(space::lg, 0));
        layout->setSpacing(space::sm);
        auto* header = new QHBoxLayout();
        header->setContentsMargins(space::margins(space::lg, 0));
        header->addWidget(makeLabel(title, Typography::caption, ColorToken::textSecondary));
        header->addStretch();
        if (secret) {
            const bool revealed = model_->isRevealed();
            auto* reveal = valueActionTextButton(revealed ? "Hide" : "Show",
                                                 revealed ? texts.revealHide : texts.revealShow,
                                                 [this] { model_->toggleReveal(); });
            reveal->setObjectName(QStringLiteral("RevealSecret"));
            header->addWidget(reveal);
        }
        auto* copy = valueActionIconButton("doc.on.doc", copyLabel, copyHint(), std::move(copyAction));
        // The secret flag picks the object names as well, so the private key answers to the same
        // names as the secret of the other kinds.
        copy->setObjectName(secret ? QStringLiteral("CopySecret") : QStringLiteral("CopyPublicKey"));
        header->addWidget(copy);
        layout->addLayout(header);
        auto* card = new DetailCard();
        card->column()->setContentsMargins(space::margins(space::lg));
        // A key has few places to break a line, so it goes into the text that wraps anywhere and
        // measures its own height.
        auto* value = new FittedText(text, Typography::monoCaption);
        value->setObjectName(secret ? QStringLiteral("SecretValue") : QStringLiteral("PublicKeyValue"));
        card->column()->addWidget(value);
        layout->addWidget(card);
        return section;
    };
    const auto publicKey = fieldLabel(type, "publicKey");
    column->addWidget(keySection("PublicKeySection", publicKey, "Copy " + publicKey,
                                 model_->publicKeyText().value_or(""), false,
                                 [this] { model_->copyPublicKey(); }));
    column->addWidget(keySection("PrivateKeySection", secretLabel(type), texts.copySecretLabel,
                                 model_->shownSecret(), true, [this] { model_->copySecret(); }));
    return box;
}

// Shows what certificateDetails can tell: issuer, subject and expiry, each only if present.
// rebuild calls it before the content is ready too, so it must not count on the loaded item.
QWidget* VaultItemDetailPane::buildCertificateDetails() {
    const auto details = model_->certificateDetails();
    auto* card = new DetailCard();
    card->setObjectName(QStringLiteral("DetailsCard"));
    if (details.issuer) {
        auto* row = new ValueFieldRow(fieldLabel(model_->type(), "issuer"), *details.issuer, {});
        row->setObjectName(QStringLiteral("IssuerRow"));
        card->column()->addWidget(row);
        card->column()->addWidget(divider());
    }
    if (details.subject) {
        auto* row = new ValueFieldRow(fieldLabel(model_->type(), "subject"), *details.subject, {});
        row->setObjectName(QStringLiteral("SubjectRow"));
        card->column()->addWidget(row);
        card->column()->addWidget(divider());
    }
    if (details.expiration) {
        // Judged against the clock once per build and used for both the colour of the date and the
        // badge, so the two cannot disagree.
        const auto state = certificateExpiryState(*details.expiration, dependencies_.now());
        auto* row = new QWidget();
        row->setObjectName(QStringLiteral("ExpiryRow"));
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(space::margins(space::lg));
        auto* texts = new QVBoxLayout();
        texts->setSpacing(space::hairline);
        texts->addWidget(makeLabel(fieldLabel(model_->type(), "expirationDate"), Typography::caption,
                                   ColorToken::textSecondary));
        auto* date =
            makeLabel(platform::text::formatDate(platform::secondsSince1970(*details.expiration), "yMMMd"),
                      Typography::bodyMedium, certificateExpiryColor(state));
        date->setObjectName(QStringLiteral("ExpiryDate"));
        texts->addWidget(date);
        layout->addLayout(texts);
        layout->addStretch();
        // Other states are told apart by the colour of the date alone; only an expired certificate
        // gets the badge too.
        if (state == CertificateExpiryState::expired) {
            auto* badge =
                new FilledCapsule("Expired", Qt::white, kit().color(ColorToken::destructive), QSize(8, 4));
            badge->setObjectName(QStringLiteral("ExpiredBadge"));
            layout->addWidget(badge);
        }
        card->column()->addWidget(row);
    }
    // With nothing to list, the card is hidden rather than left out, so no empty rounded box is
    // painted. An explicit hide also holds when the parent is shown later.
    if (!details.issuer && !details.subject && !details.expiration) {
        card->hide();
    }
    return withHorizontalInset(card);
}

// Two toggles above one panel. The panel shows the raw lines, the decoded fields or a hint,
// depending on what the model reports when it is built.
QWidget* VaultItemDetailPane::buildCertificateData() {
    auto* section = new QWidget();
    section->setObjectName(QStringLiteral("CertificateDataSection"));
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(space::margins(space::lg, 0));
    column->setSpacing(space::md);
    auto* header = new QHBoxLayout();
    header->setContentsMargins(space::margins(space::lg, 0));
    header->addWidget(makeLabel("Certificate Data", Typography::caption, ColorToken::textSecondary));
    header->addStretch();
    // Makes both toggles alike: the symbol, the colour and the tint all follow the one flag. When
    // off, the tint has opacity 0, so only the grey text remains.
    const auto toggle = [&](const char* name, const std::string& title, const std::string& offSymbol,
                            const std::string& onSymbol, bool on, ColorToken onTint,
                            std::function<void()> action) {
        auto* button = new HoverGlassButton(on ? onSymbol : offSymbol, QString::fromStdString(title));
        button->setObjectName(QString::fromLatin1(name));
        button->setFontToken(Typography::caption);
        button->setForeground(on ? onTint : ColorToken::textSecondary);
        button->setTint(ColorRef::of(on ? onTint : ColorToken::textSecondary, on ? 0.12 : 0.0));
        button->setCheckable(true);
        // Taken from the model on each build. A click flips the button's own mark first and then
        // calls the model, and the next build sets the mark by the model again.
        button->setChecked(on);
        QObject::connect(button, &QAbstractButton::clicked, button, std::move(action));
        return button;
    };
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(space::sm);
    buttons->addWidget(toggle("RawToggle", "Raw", "doc.text", "doc.text.fill", model_->showsRawData(),
                              ColorToken::brand, [this] { model_->toggleRawData(); }));
    buttons->addWidget(toggle("DecodedToggle", "Decoded", "checkmark.seal", "checkmark.seal.fill",
                              model_->showsDecodedData(), ColorToken::certificate,
                              [this] { model_->toggleDecodedData(); }));
    header->addLayout(buttons);
    column->addLayout(header);
    auto* panel = new DetailCard();
    panel->setObjectName(QStringLiteral("CertificatePanel"));
    panel->column()->setContentsMargins(space::margins(space::lg));
    panel->column()->setSpacing(space::sm);
    // Raw is tested first, so it wins if the model should report both. The panel shows one view at
    // a time.
    if (model_->showsRawData()) {
        auto* row = new QHBoxLayout();
        row->addStretch();
        auto* copy = valueActionIconButton("doc.on.doc", "Copy Certificate Data", copyHint(),
                                           [this] { model_->copyCertificateData(); });
        copy->setObjectName(QStringLiteral("CopyCertificateData"));
        row->addWidget(copy);
        panel->column()->addLayout(row);
        panel->column()->addWidget(new CertificateRawDataView(model_->certificateLines()));
    } else if (model_->showsDecodedData()) {
        panel->column()->setSpacing(space::md);
        if (const auto decoded = model_->decodedCertificate()) {
            // A list and not a map, so the fields appear in this order. The label also goes into
            // the field's object name, as in "Decoded:Issuer".
            const std::vector<std::pair<std::string, std::string>> fields{
                {"Subject", decoded->subject},
                {"Issuer", decoded->issuer},
                {"Serial Number", decoded->serialNumber},
                {"Valid From", decoded->validFrom},
                {"Valid Until", decoded->validUntil},
                {"Signature Algorithm", decoded->signatureAlgorithm}};
            for (const auto& [label, value] : fields) {
                auto* field = new QWidget();
                field->setObjectName(QString::fromStdString("Decoded:" + label));
                auto* layout = new QVBoxLayout(field);
                layout->setContentsMargins(0, 0, 0, 0);
                layout->setSpacing(space::xs);
                layout->addWidget(makeLabel(label, Typography::caption, ColorToken::textSecondary));
                auto* text = makeLabel(value, Typography::monoBody, ColorToken::textPrimary);
                text->setText(plainText(value));
                // The user can mark and copy a single value, such as the serial number, with the
                // mouse or the keyboard.
                text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
                text->setWordWrap(true);
                text->setObjectName(QStringLiteral("DecodedValue"));
                layout->addWidget(text);
                panel->column()->addWidget(field);
            }
        } else {
            // Data that cannot be decoded is told in words inside the panel, and the toggles stay
            // usable, so the raw view can still be opened.
            auto* label =
                makeLabel("Unable to decode certificate", Typography::bodyMedium, ColorToken::textSecondary);
            QFont font = label->font();
            font.setItalic(true);
            label->setFont(font);
            label->setObjectName(QStringLiteral("UndecodableCertificate"));
            panel->column()->addWidget(label);
        }
    } else {
        auto* hint = makeLabel("Click Raw or Decoded to view certificate details", Typography::caption,
                               ColorToken::textSecondary);
        hint->setAlignment(Qt::AlignCenter);
        hint->setObjectName(QStringLiteral("CertificateHint"));
        panel->column()->addWidget(hint);
    }
    column->addWidget(panel);
    return section;
}

// Splits the stored notes in two: rows that tell where an item came from, and the user's own text.
// Either part can be absent, and then its heading and card are left out together.
QWidget* VaultItemDetailPane::buildNotes(const std::string& notes) {
    const auto content = VaultNotesSectionContent::make(notes);
    auto* section = new QWidget();
    section->setObjectName(QStringLiteral("NotesSection"));
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(space::margins(space::lg, 0));
    column->setSpacing(space::sm);
    if (!content.sourceRows.empty()) {
        column->addWidget(
            withHorizontalInset(makeLabel("Source", Typography::caption, ColorToken::textSecondary)));
        auto* card = new DetailCard();
        for (std::size_t index = 0; index < content.sourceRows.size(); ++index) {
            const auto& row = content.sourceRows[index];
            ValueFieldRow::Options options;
            options.layout = ValueFieldRowLayout::inline_;
            options.contentInsets = space::margins(space::lg, space::sm + space::hairline);
            // A path tells most at its start and its end, so a long one is shortened in the middle
            // and stays on one line. Other values keep the row's default wrapping and font.
            if (row.isFilePath) {
                options.valueFont = Typography::monoCaption;
                options.singleLineElide = Qt::ElideMiddle;
            }
            card->column()->addWidget(new ValueFieldRow(row.label, row.value, options));
            // Lines go between rows only: three rows get two dividers, a single row none.
            if (index + 1 < content.sourceRows.size()) {
                card->column()->addWidget(divider());
            }
        }
        column->addWidget(card);
    }
    if (content.notes) {
        column->addWidget(withHorizontalInset(
            makeLabel(fieldLabel(model_->type(), "notes"), Typography::caption, ColorToken::textSecondary)));
        auto* card = new DetailCard();
        card->column()->setContentsMargins(space::margins(space::lg));
        // Grows with the text, so long notes are read in the pane's own scrolling and not in a
        // small box inside it.
        card->column()->addWidget(new FittedText(*content.notes, Typography::bodyMedium));
        column->addWidget(card);
    }
    return section;
}

QWidget* VaultItemDetailPane::buildEnvironments() {
    // The card is added for each item whose content is shown, even when the list of environments
    // is empty; what to show then is up to the card.
    auto* card = new VaultEnvironmentTagsCard(model_->environments());
    card->setObjectName(QStringLiteral("EnvironmentTagsCard"));
    return withHorizontalInset(card);
}

QWidget* VaultItemDetailPane::buildFooter() {
    const auto footer = model_->footer();
    // The null return is part of the contract with rebuild, which then leaves the footer out.
    if (!footer) {
        return nullptr;
    }
    return withHorizontalInset(
        vaultDetailMetadataFooterView(footer->createdAt, footer->modifiedAt, footer->expiresAt));
}

// Comes last in the column and does not replace the content, so an error can stand below details
// that are still shown.
QWidget* VaultItemDetailPane::buildErrorBlock(const VaultDetailErrorBlock& block) {
    auto* box = new QWidget();
    box->setObjectName(QStringLiteral("ErrorBlock"));
    auto* column = new QVBoxLayout(box);
    column->setSpacing(space::sm);
    auto* text = makeLabel(block.text, Typography::caption, ColorToken::destructive);
    text->setObjectName(QStringLiteral("ErrorText"));
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    column->addWidget(text);
    // Whether another try makes sense is the model's decision; without it the block is text only.
    if (block.showsRetry) {
        auto* retry = new HoverGlassButton("", QStringLiteral("Retry"));
        retry->setObjectName(QStringLiteral("RetryButton"));
        retry->setAccessibleName(QStringLiteral("Retry"));
        retry->setForeground(ColorToken::brand);
        // Loads directly and passes by loadStarted_, which guards only the automatic load on
        // showing. The button sits in the column that will be replaced, which works because
        // onChange puts the rebuild off to the next turn.
        QObject::connect(retry, &QAbstractButton::clicked, this, [this] { model_->load(); });
        column->addWidget(retry, 0, Qt::AlignHCenter);
    }
    return box;
}

} // namespace quorvel
