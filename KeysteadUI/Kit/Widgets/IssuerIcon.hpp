#pragma once

#include "KeysteadUI/Kit/Models/IssuerStyle.hpp"

#include <QWidget>

#include <string>

class QPainter;

namespace quorvel {

// The issuer's tile, as the app's resources and the issuer's name decide
// it; its caller sets its size. Hidden from accessibility.
class IssuerIcon final : public QWidget {
public:
    explicit IssuerIcon(std::string issuer, QWidget* parent = nullptr);
    const IssuerStyle& style() const noexcept { return style_; }

    // The style with the logos the app's resources hold (":/logos/logo_…").
    static IssuerStyle style(const std::string& issuer);
    static void paint(QPainter& painter, const QRectF& rect, const IssuerStyle& style);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    IssuerStyle style_;
};

} // namespace quorvel
