#pragma once

#include <QListView>

namespace quorvel {

class ClipboardSecretImportPanelModel;

// The clipboard panel's candidates as rows of a list view that draws them
// instead of building widgets for each: a clipboard of ten thousand lines
// opens at once. A row's checkbox, type menu and duplicate-action menu act
// on the panel's model; Space toggles the current row and the context menu
// (its key or a right click) offers the row's two menus.
class ClipboardCandidateList final : public QListView {
public:
    explicit ClipboardCandidateList(ClipboardSecretImportPanelModel& model, QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    ClipboardSecretImportPanelModel& model_;
};

} // namespace quorvel
