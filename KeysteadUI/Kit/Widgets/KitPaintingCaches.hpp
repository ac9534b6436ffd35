#pragma once

#include "KeysteadUI/Kit/Widgets/KitPainting.hpp"

#include <QHash>
#include <QPixmap>
#include <QStaticText>
#include <QString>

#include <memory>

class QSvgRenderer;

namespace quorvel {

// What painting keeps from one paint to the next: laid-out texts, recoloured
// symbol documents and drawn pixmaps. The theme owns it, so what is kept
// lives as long as the look it was drawn in; only the GUI thread paints.
struct KitPaintingCaches {
    struct LaidOutText {
        QStaticText layout;
        double width = 0;
        double height = 0;
    };

    // One table of layouts per face.
    QHash<quint64, QHash<QString, LaidOutText>> texts;
    // One renderer per symbol and colour.
    QHash<QString, std::shared_ptr<QSvgRenderer>> symbolRenderers;
    // Drawn pixmaps; each painter starts its keys with its own name, so two
    // painters' drawings of one name never meet.
    QHash<QString, QPixmap> pixmaps;
    // The issuer icons' tiles, by initials and size.
    painting::PixmapCache issuerTiles{512};
};

} // namespace quorvel
