/*
 * Draws an OTP code as a clickable card: rolling digits, a ring for the time left, and a copy
 * symbol. The owner pushes each new code and remaining time through HeroCodeCard::setCode(), which
 * updates the existing digit widgets where it can and rebuilds the row where it cannot. Clicks go
 * to HeroCodeCardModel, whose change callback leads back to refresh(), so colours, symbol and
 * countdown text are taken from the model in one place. RollingDigit and CircularCountdown each
 * run their own animation and repaint from its current value.
 */
#include "KeysteadUI/AccountDetail/Widgets/HeroCodeCard.hpp"

#include "KeysteadUI/Kit/Widgets/IssuerIcon.hpp"
#include "KeysteadUI/Kit/Widgets/KitControls.hpp"
#include "KeysteadUI/Kit/Widgets/KitMetrics.hpp"
#include "KeysteadUI/Kit/Widgets/KitPainting.hpp"
#include "KeysteadUI/Kit/Widgets/KitServices.hpp"
#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"
#include "KeysteadUI/Kit/Widgets/KitViews.hpp"
#include "KeysteadUI/Kit/Widgets/SymbolIcons.hpp"

#include <QEasingCurve>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace quorvel {

namespace {

// A spring of response 0.4 s and damping 0.85: a quick rise with a slight
// overshoot that settles.
QEasingCurve digitSpring() {
    QEasingCurve curve(QEasingCurve::OutBack);
    // With this overshoot the eased value passes 1.0 before the end and then falls back to it, so
    // RollingDigit::paintEvent() has to cope with t slightly above 1.
    curve.setOvershoot(0.6);
    return curve;
}

} // namespace

// RollingDigit.

RollingDigit::RollingDigit(int digit, QWidget* parent)
    : QWidget(parent), digit_(digit), previous_(digit), roll_(new QVariantAnimation(this)) {
    // The card itself is the button, so its children let mouse events through; otherwise a click
    // on a digit would not reach it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    roll_->setStartValue(0.0);
    roll_->setEndValue(1.0);
    roll_->setDuration(400);
    roll_->setEasingCurve(digitSpring());
    QObject::connect(roll_, &QVariantAnimation::valueChanged, this, [this] { QWidget::update(); });
    setFixedSize(sizeHint());
}

void RollingDigit::setDigit(int digit) {
    // HeroCodeCard::setCode() calls this for each digit of a new code, so an unchanged digit must
    // leave here without rolling.
    if (digit == digit_) {
        return;
    }
    // The old digit has to be saved before digit_ is overwritten, because paintEvent() draws both
    // during the roll.
    previous_ = digit_;
    digit_ = digit;
    // The digits roll whatever the reduce-motion setting says.
    roll_->stop();
    // Starting a running animation does nothing in Qt, so the stop above is what lets a change in
    // mid-roll begin again from 0.
    roll_->start();
}

void RollingDigit::setColor(ColorToken color) {
    color_ = color;
    QWidget::update();
}

bool RollingDigit::isRolling() const {
    return roll_->state() == QAbstractAnimation::Running;
}

QSize RollingDigit::sizeHint() const {
    const QFontMetrics metrics(KitTheme::current().font(Typography::detailCodeFont));
    // Each digit takes the width of '0', so the row does not shift sideways when a narrow digit
    // follows a wide one.
    return {metrics.horizontalAdvance(QLatin1Char('0')), metrics.height()};
}

void RollingDigit::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(KitTheme::current().font(Typography::detailCodeFont));
    painter.setPen(KitTheme::current().color(color_));
    painter.setClipRect(rect());
    // At rest t is fixed at 1, which draws digit_ alone in its place, even before the first roll
    // has run. While rolling with a height of 40 and t = 0.25, the old digit is drawn at y = -10
    // and the new one at y = 30.
    const double t = isRolling() ? roll_->currentValue().toDouble() : 1.0;
    const double h = height();
    if (t < 1.0) {
        // The old value leaves upwards as the new one comes in from below.
        painter.drawText(QRectF(0, -t * h, width(), h), Qt::AlignCenter, QString::number(previous_));
    }
    painter.drawText(QRectF(0, (1 - t) * h, width(), h), Qt::AlignCenter, QString::number(digit_));
}

// CircularCountdown.

CircularCountdown::CircularCountdown(double progress, std::optional<int> secondsRemaining, QWidget* parent)
    : QWidget(parent), model_(progress, secondsRemaining), shown_(model_.progress),
      ease_(new QVariantAnimation(this)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(24, 24);
    ease_->setDuration(150);
    ease_->setEasingCurve(QEasingCurve::OutQuad);
    QObject::connect(ease_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        shown_ = value.toDouble();
        QWidget::update();
    });
    setAccessibleName(QString::fromStdString(model_.accessibilityLabel()));
    setProperty("quorvelAccessibleValue", QString::fromStdString(model_.accessibilityValue()));
}

void CircularCountdown::setProgress(double progress, std::optional<int> secondsRemaining) {
    // The progress used from here on is the one the model holds, not the raw argument.
    model_ = CircularCountdownModel(progress, secondsRemaining);
    setProperty("quorvelAccessibleValue", QString::fromStdString(model_.accessibilityValue()));
    // A running ease has to end first, or its next tick would overwrite the value set directly in
    // the reduced-motion branch.
    ease_->stop();
    if (KitTheme::current().reduceMotion()) {
        shown_ = model_.progress;
        QWidget::update();
        return;
    }
    // The ease starts at the share now on screen rather than at the last target, so an update
    // during an ease goes on from where the ring stands.
    ease_->setStartValue(shown_);
    ease_->setEndValue(model_.progress);
    ease_->start();
}

void CircularCountdown::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The colour follows the period's share, not the easing on its way.
    painting::countdownRing(painter, QRectF(rect()), shown_, model_.arcColor());
}

// HeroCodeCard.

HeroCodeCard::HeroCodeCard(std::string code, std::string issuer, double remaining, double period,
                           bool showCountdown, bool embedded, std::function<void()> onCopy,
                           Scheduler& scheduler, QWidget* parent)
    : QAbstractButton(parent), code_(std::move(code)), issuer_(std::move(issuer)), remaining_(remaining),
      period_(period), showCountdown_(showCountdown), embedded_(embedded),
      model_(scheduler, std::move(onCopy)) {
    setObjectName(QStringLiteral("HeroCodeCard"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    auto* column = new QVBoxLayout(this);
    column->setSpacing(embedded_ ? space::md : space::lg);
    column->setContentsMargins(embedded_ ? QMargins() : space::margins(space::xl));

    // The painter reads shownSymbol_ and the model's colour at paint time, so refresh() only has
    // to store the symbol and ask for a repaint.
    copySymbolBox_ = new PaintedBox(QSize(18, 18), [this](QPainter& painter, const QRectF& rect) {
        symbols::paint(painter, rect, shownSymbol_, KitTheme::current().color(model_.copySymbolColor()));
    });
    copySymbolBox_->setAttribute(Qt::WA_TransparentForMouseEvents);

    auto* codeRow = new QWidget();
    codeRow->setAttribute(Qt::WA_TransparentForMouseEvents);
    codeLine_ = new QHBoxLayout(codeRow);
    codeLine_->setContentsMargins(0, 0, 0, 0);
    codeLine_->setSpacing(space::sm);

    // Embedded, the code and the copy symbol share one line; otherwise the issuer and the symbol
    // form a header with the code centred below it.
    if (embedded_) {
        auto* top = new QHBoxLayout();
        top->setSpacing(space::md);
        top->addWidget(codeRow, 0, Qt::AlignVCenter);
        top->addStretch();
        top->addWidget(copySymbolBox_, 0, Qt::AlignVCenter);
        column->addLayout(top);
    } else {
        auto* top = new QHBoxLayout();
        top->setSpacing(space::md);
        auto* icon = new IssuerIcon(issuer_);
        icon->setFixedSize(36, 36);
        top->addWidget(icon);
        auto* name = makeLabel(issuer_, Typography::heroLabel, ColorToken::textPrimary);
        name->setAttribute(Qt::WA_TransparentForMouseEvents);
        top->addWidget(name);
        top->addStretch();
        top->addWidget(copySymbolBox_);
        column->addLayout(top);
        column->addWidget(codeRow, 0, Qt::AlignHCenter);
    }

    auto* countdown = new QHBoxLayout();
    countdown->setSpacing(space::sm);
    // Without a countdown ring_ stays null and setCode() skips it. The text label below is created
    // in both cases because refresh() writes to it unconditionally.
    if (showCountdown_) {
        const auto ring = HeroCodeCardModel::ring(remaining_, period_);
        ring_ = new CircularCountdown(ring.progress, ring.secondsRemaining);
        countdown->addWidget(ring_);
    }
    countdownText_ = makeLabel("", Typography::monoCaption, ColorToken::textSecondary);
    countdownText_->setAttribute(Qt::WA_TransparentForMouseEvents);
    countdown->addWidget(countdownText_);
    countdown->addStretch();
    column->addLayout(countdown);

    // Connected only now because refresh() uses the symbol box and the countdown label, which must
    // exist before the model can call back.
    model_.onChange = [this] { refresh(); };
    QObject::connect(this, &QAbstractButton::clicked, this, [this] { model_.copy(); });
    setAccessibleName(QString::fromStdString(HeroCodeCardModel::accessibilityLabel(issuer_)));
    setAccessibleDescription(QString::fromLatin1(HeroCodeCardModel::accessibilityHint));
    // The glyphs must exist before refresh() can give the digits their colour.
    rebuildCodeLine();
    refresh();
}

void HeroCodeCard::setCode(std::string code, double remaining) {
    remaining_ = remaining;
    if (code != code_) {
        // Equal length lets the glyph widgets be reused by index. From "123456" to "123789" the
        // first three digits stay still and the last three roll.
        const bool sameShape = code.size() == code_.size();
        code_ = std::move(code);
        if (sameShape) {
            const auto line = HeroCodeCardModel::codeLine(code_);
            for (std::size_t index = 0; index < line.size(); ++index) {
                auto* digit = dynamic_cast<RollingDigit*>(glyphs_[index]);
                // A letter now stands where a digit was, or the reverse, so the widget kind is
                // wrong. The rebuild reads the new code_ and replaces all glyphs, which is why the
                // loop must stop here.
                if ((digit != nullptr) != line[index].digit.has_value()) {
                    rebuildCodeLine();
                    break;
                }
                if (digit != nullptr) {
                    digit->setDigit(*line[index].digit);
                } else {
                    static_cast<QLabel*>(glyphs_[index])->setText(QString::fromStdString(line[index].text));
                }
            }
        } else {
            rebuildCodeLine();
        }
    }
    // The ring moves on each call, also when the code is unchanged, since the remaining time still
    // differs.
    if (ring_ != nullptr) {
        const auto ring = HeroCodeCardModel::ring(remaining_, period_);
        ring_->setProgress(ring.progress, ring.secondsRemaining);
    }
    refresh();
}

void HeroCodeCard::rebuildCodeLine() {
    for (auto* glyph : glyphs_) {
        codeLine_->removeWidget(glyph);
        delete glyph;
    }
    // The deleted widgets must leave glyphs_ at once, as refresh() and setCode() dereference its
    // entries.
    glyphs_.clear();
    if (gap_ != nullptr) {
        codeLine_->removeWidget(gap_);
        delete gap_;
        gap_ = nullptr;
    }
    // Each glyph keeps its position as its identity.
    for (const auto& glyph : HeroCodeCardModel::codeLine(code_)) {
        // The gap is kept out of glyphs_ so that index i there matches entry i of codeLine(),
        // which setCode() relies on. gap_ tracks a single widget, so at most one glyph may ask for
        // a gap.
        if (glyph.gapBefore) {
            gap_ = new QWidget();
            gap_->setFixedWidth(12);
            gap_->setAttribute(Qt::WA_TransparentForMouseEvents);
            codeLine_->addWidget(gap_);
        }
        QWidget* widget = nullptr;
        if (glyph.digit) {
            widget = new RollingDigit(*glyph.digit);
        } else {
            // Letters keep the accent colour, also while copied.
            auto* label = makeLabel(glyph.text, Typography::detailCodeFont, ColorToken::brand);
            label->setAttribute(Qt::WA_TransparentForMouseEvents);
            widget = label;
        }
        codeLine_->addWidget(widget, 0, Qt::AlignVCenter);
        glyphs_.push_back(widget);
    }
}

void HeroCodeCard::refresh() {
    for (auto* glyph : glyphs_) {
        // Letters are plain labels, so the cast yields null for them and they are passed over.
        if (auto* digit = dynamic_cast<RollingDigit*>(glyph)) {
            digit->setColor(model_.digitColor());
        }
    }
    shownSymbol_ = model_.copySymbol();
    copySymbolBox_->update();
    countdownText_->setText(QString::fromStdString(model_.countdownText(remaining_, showCountdown_)));
    styleLabel(*countdownText_, Typography::monoCaption, model_.countdownTextColor());
    setProperty("quorvelAccessibleValue",
                QString::fromStdString(HeroCodeCardModel::accessibilityValue(code_)));
}

void HeroCodeCard::paintEvent(QPaintEvent*) {
    // An embedded card paints no background, so whatever lies behind it shows through.
    if (embedded_) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(painting::roundedRect(QRectF(rect()), 20),
                     KitTheme::current().color(ColorToken::surfaceElevated));
}

} // namespace quorvel
