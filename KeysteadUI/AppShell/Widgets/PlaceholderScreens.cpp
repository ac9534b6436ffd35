/*
 * Builds a window-modal dialog that shows the path of a file and closes on Done. The constructor
 * does all the work, making its two labels through plainLabel, and it only displays the path: the
 * file itself is neither opened nor read here.
 */
#include "KeysteadUI/AppShell/Widgets/PlaceholderScreens.hpp"

#include "KeysteadUI/AppShell/Widgets/WindowChrome.hpp"
#include "KeysteadUI/Kit/Widgets/KitFormControls.hpp"
#include "KeysteadUI/Kit/Widgets/KitMetrics.hpp"

#include <QCheckBox>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace quorvel {

namespace {

using shellkit::Colors;

QLabel* plainLabel(const QString& value, const ShellTheme& theme, const shellkit::FontToken& font,
                   shellkit::ColorToken color, QWidget* parent) {
    auto* label = new QLabel(value, parent);
    // Left to itself, QLabel guesses the format, and a file name holding HTML tags would be drawn
    // as rich text instead of letter for letter.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(theme.font(font));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, theme.color(color));
    label->setPalette(palette);
    return label;
}

} // namespace

ImportFileSheet::ImportFileSheet(ShellTheme theme, const std::string& path, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("Settings"));
    setWindowModality(Qt::WindowModal);
    // Qt deletes the sheet once it closes, so a pointer kept to it must clear itself, as the
    // QPointer in MainWindow does.
    setAttribute(Qt::WA_DeleteOnClose);
    setPalette(theme.palette());
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(space::margins(space::xl));
    column->setSpacing(space::md);
    column->addWidget(
        plainLabel(QStringLiteral("Settings"), theme, Typography::title3Bold, Colors::textPrimary, this));
    auto* file =
        plainLabel(QString::fromStdString(path), theme, Typography::bodyMedium, Colors::textSecondary, this);
    file->setObjectName(QStringLiteral("importPath"));
    file->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(file);
    auto* footer = new QHBoxLayout();
    footer->addStretch();
    auto* done = new KitButton(QStringLiteral("Done"), KitButtonStyle::primary, this);
    done->setDefault(true);
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    footer->addWidget(done);
    column->addLayout(footer);
    resize(560, 240);
}

} // namespace quorvel
