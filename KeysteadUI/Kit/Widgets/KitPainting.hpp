#pragma once

#include "KeysteadUI/Kit/Models/SurfaceStyles.hpp"

#include <QColor>
#include <QPainterPath>
#include <QRectF>
#include <QString>

#include <string_view>

class QPainter;

namespace quorvel {

struct CountdownRing;

// The painted surfaces of the kit, shared by widgets and list delegates.
namespace painting {

QPainterPath roundedRect(const QRectF& rect, double radius);

// A glass surface: the elevated surface at three quarters, the tint over
// it, a highlight line along the top and a hairline border. Nothing behind
// the window is blurred.
void glass(QPainter& painter, const QRectF& rect, const GlassSpec& spec);
void rowBackground(QPainter& painter, const QRectF& rect, const RowBackgroundStyle& style);
// The orange gradient of the primary buttons, top-leading to bottom-trailing.
void brandGradient(QPainter& painter, const QPainterPath& shape);
// The softly tinted tile with a symbol of its kind.
void iconTile(QPainter& painter, const QRectF& rect, std::string_view systemName, const QColor& color);
void folderIcon(QPainter& painter, const QRectF& rect, FolderIconKind kind);
// The countdown ring: a track and the arc of what is left, line width 3.
void countdownRing(QPainter& painter, const QRectF& rect, double progress, ColorToken arcColor);
// The issuer's tile: a gradient with the issuer's initials in white.
void issuerIcon(QPainter& painter, const QRectF& rect, const QString& issuer);
QString issuerInitials(const QString& issuer);

} // namespace painting

} // namespace quorvel
