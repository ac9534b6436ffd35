#pragma once

#include "KeysteadUI/WorkspaceCenter/Models/WorkspaceCardDetails.hpp"

#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QAbstractButton;
class QLabel;
class QVBoxLayout;

namespace quorvel {

class KitSegmentedPicker;
class KitTable;
class SearchField;

// The panels of an expanded workspace card, drawn from the model's
// description on the kit's controls: the checks with their steps as links,
// the project rows and tiles, the effective environment's filter, key
// search, table and paging, and the secret bindings as chips with their ×.
// It keeps its filter and search field across updates, so typing goes on.
class WorkspaceCardDetailsView final : public QWidget {
public:
    explicit WorkspaceCardDetailsView(QWidget* parent = nullptr);

    // Draws `details`; the same details again change nothing.
    void setDetails(const WorkspaceCardDetails& details);
    const WorkspaceCardDetails& details() const noexcept { return details_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

    // A link's or button's action.
    std::function<void(const WorkspaceDetailAction&)> onAction;
    std::function<void(WorkspaceEnvironmentFilter)> onFilter;
    std::function<void(const std::string&)> onSearch;

    SearchField* searchField() const noexcept { return search_; }
    KitTable* entryTable() const noexcept { return table_; }
    // The remove buttons of the shown chips, in order.
    const std::vector<QAbstractButton*>& chipRemoveButtons() const noexcept { return chipRemoves_; }
    QAbstractButton* projectDetailsToggle() const noexcept { return projectToggle_; }

private:
    void renderChecks();
    void renderProject();
    void renderEnvironment();
    // The environment's rows, each issue on a row of its own under its entry.
    void fillEnvironmentTable(const WorkspaceCardDetails::Environment& shown);
    void renderBindings();
    void act(const WorkspaceDetailAction& action);
    QWidget* pagingRow(const WorkspaceDetailPaging& paging, QWidget* parent);

    WorkspaceCardDetails details_;
    bool drawn_ = false;
    bool rendering_ = false;
    QVBoxLayout* layout_ = nullptr;
    QWidget* checks_ = nullptr;
    std::vector<QLabel*> checkLines_;
    // The Project details toggle, after the checks; it stays across updates.
    QAbstractButton* projectToggle_ = nullptr;
    QWidget* project_ = nullptr;
    QWidget* environment_ = nullptr;
    QWidget* environmentTop_ = nullptr;
    KitSegmentedPicker* filter_ = nullptr;
    SearchField* search_ = nullptr;
    KitTable* table_ = nullptr;
    QWidget* environmentFoot_ = nullptr;
    QWidget* bindings_ = nullptr;
    std::vector<QAbstractButton*> chipRemoves_;
};

} // namespace quorvel
