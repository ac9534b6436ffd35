#pragma once

#include "KeysteadUI/AccountDetail/Models/HeroCodeCardModel.hpp"

#include <QAbstractButton>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QHBoxLayout;
class QLabel;
class QVariantAnimation;

namespace quorvel {

class IssuerIcon;
class PaintedBox;

// One digit of a code that rolls to its new value. Hidden from
// accessibility: the card reads the whole code.
class RollingDigit final : public QWidget {
public:
    RollingDigit(int digit, QWidget* parent = nullptr);
    int digit() const noexcept { return digit_; }
    void setDigit(int digit);
    void setColor(ColorToken color);
    bool isRolling() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int digit_;
    int previous_;
    ColorToken color_ = ColorToken::brand;
    QVariantAnimation* roll_;
};

// The ring of what is left of a code's period.
class CircularCountdown final : public QWidget {
public:
    CircularCountdown(double progress, std::optional<int> secondsRemaining, QWidget* parent = nullptr);
    void setProgress(double progress, std::optional<int> secondsRemaining);
    const CircularCountdownModel& model() const noexcept { return model_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CircularCountdownModel model_;
    double shown_;
    QVariantAnimation* ease_;
};

// The large code: a click anywhere copies it through the owner's action,
// then the card shows "Copied!" for 1.5 s.
class HeroCodeCard final : public QAbstractButton {
public:
    HeroCodeCard(std::string code, std::string issuer, double remaining, double period, bool showCountdown,
                 bool embedded, std::function<void()> onCopy, Scheduler& scheduler,
                 QWidget* parent = nullptr);

    // The owner's refresh each second; the copied state stays.
    void setCode(std::string code, double remaining);
    const HeroCodeCardModel& model() const noexcept { return model_; }
    const std::vector<QWidget*>& glyphs() const noexcept { return glyphs_; }
    QLabel* countdownLabel() const noexcept { return countdownText_; }
    CircularCountdown* ring() const noexcept { return ring_; }
    // The 12-point gap in the middle of a six-character code, if shown.
    QWidget* gap() const noexcept { return gap_; }
    const std::string& copySymbol() const noexcept { return shownSymbol_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuildCodeLine();
    void refresh();

    std::string code_;
    std::string issuer_;
    double remaining_;
    double period_;
    bool showCountdown_;
    bool embedded_;
    HeroCodeCardModel model_;
    QHBoxLayout* codeLine_ = nullptr;
    std::vector<QWidget*> glyphs_;
    QWidget* gap_ = nullptr;
    PaintedBox* copySymbolBox_ = nullptr;
    std::string shownSymbol_;
    CircularCountdown* ring_ = nullptr;
    QLabel* countdownText_ = nullptr;
};

} // namespace quorvel
