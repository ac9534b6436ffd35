#pragma once

#include "KeysteadUI/AppShell/Models/AppSidebarModel.hpp"
#include "KeysteadUI/AppShell/Widgets/ShellStyle.hpp"

#include <QAbstractButton>
#include <QWidget>

#include <vector>

class QVariantAnimation;

namespace quorvel {

class SidebarRowButton;

// The main window's left column over its model: the header, the section
// and kind rows with the one gliding pill, and the footer's Settings and
// update buttons. Up and Down on a row step the selection.
class AppSidebar final : public QWidget {
public:
    AppSidebar(AppSidebarModel& model, ShellTheme theme, QWidget* parent = nullptr);

    // The selection or the update flag changed: the pill glides to its row.
    void refresh();
    void setTheme(ShellTheme theme);
    const ShellTheme& theme() const noexcept { return theme_; }
    // With reduce motion the pill jumps.
    void setReduceMotion(bool reduce) { reduceMotion_ = reduce; }

    // In the order of the model's rows.
    QAbstractButton* rowButton(std::size_t index) const;
    std::size_t rowCount() const noexcept { return rows_.size(); }
    QAbstractButton* settingsButton() const noexcept { return settings_; }
    QAbstractButton* updateButton() const noexcept { return update_; }
    // Where the pill is going, in this widget.
    QRectF pillTarget() const;

    AppSidebarModel& model() noexcept { return model_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    class RowsView;

    QRectF targetRect() const;

    AppSidebarModel& model_;
    ShellTheme theme_;
    RowsView* rowsView_ = nullptr;
    std::vector<SidebarRowButton*> rows_;
    QWidget* categoryGroup_ = nullptr;
    QAbstractButton* settings_ = nullptr;
    QAbstractButton* update_ = nullptr;
    QWidget* header_ = nullptr;
    QVariantAnimation* pillMotion_ = nullptr;
    QRectF pill_;
    bool reduceMotion_ = false;
    bool placed_ = false;
};

} // namespace quorvel
