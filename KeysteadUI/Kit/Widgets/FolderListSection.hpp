#pragma once

#include "KeysteadUI/Kit/Models/BrowseLayout.hpp"
#include "KeysteadUI/Kit/Models/HeaderControl.hpp"
#include "KeysteadUI/Kit/Models/HostList.hpp"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QVBoxLayout;

namespace quorvel {

class AdaptiveBrowseSearchField;
class ListPaneBackground;
class PresentationSync;
class ResizableHandleWidget;
class SheetPresenter;
class SplitBrowseCreateControl;
class SplitBrowseListHeader;

// The widgets of a header's controls. Menus and actions are taken again
// from `current` when they are used, so they act on the state of that
// moment rather than on the state the header was built from.
std::vector<QWidget*> makeHeaderControlWidgets(const std::vector<HeaderControl>& controls,
                                               std::function<std::vector<HeaderControl>()> current);

// A folder list's header: its title and controls, rebuilt only when what
// they show changed.
class FolderListHeaderSync {
public:
    explicit FolderListHeaderSync(SplitBrowseListHeader& header) : header_(header) {}

    void show(const std::string& title, const std::vector<HeaderControl>& controls,
              std::function<std::vector<HeaderControl>()> current);
    // The next show rebuilds (the theme changed).
    void forget() { signature_.clear(); }

private:
    SplitBrowseListHeader& header_;
    std::string signature_;
};

// At most one rebuild per turn of the event loop, or at once when flushed.
class TurnRefresh {
public:
    TurnRefresh(QObject& owner, std::function<void()> refresh)
        : owner_(owner), refresh_(std::move(refresh)) {}

    void schedule();
    // Rebuilds now what a schedule left for the next turn.
    void flush();
    // Runs the rebuild, whatever was scheduled.
    void run();

private:
    QObject& owner_;
    std::function<void()> refresh_;
    bool queued_ = false;
};

// The columns of a folder list's section, laid out in the section: the
// list column (the header on top; the list and what else it shows go below
// it), the handle that resizes it, and the host of the detail.
struct FolderListColumns {
    ListPaneBackground* column = nullptr;
    QVBoxLayout* columnLayout = nullptr;
    SplitBrowseListHeader* header = nullptr;
    ResizableHandleWidget* handle = nullptr;
    QWidget* detailHost = nullptr;
    QVBoxLayout* detailLayout = nullptr;

    // `width` and `setWidth` read and set the screen's width while the
    // handle drags; `persist` keeps it when the drag ends.
    static FolderListColumns layOut(QWidget& section, WidthRange range, double initialWidth,
                                    std::function<double()> width, std::function<void(double)> setWidth,
                                    std::function<void(double)> persist, const char* detailHostName);
};

// A section around a folder list: the list column with its header, the
// handle that resizes it, the detail's host, the toolbar's search field and
// create control, its sheets and at most one rebuild per turn. The section
// builds its list, detail and overlays into these.
class FolderListSectionView : public QWidget {
public:
    SplitBrowseListHeader* header() const noexcept { return header_; }
    ResizableHandleWidget* handle() const noexcept { return handle_; }
    // What the pane shows now: an item's detail, or the placeholder.
    QWidget* detailView() const noexcept { return detail_; }
    SheetPresenter& presenter() noexcept { return *presenter_; }
    // The toolbar's items: the window puts them into its toolbar.
    AdaptiveBrowseSearchField* searchField() const noexcept { return searchField_; }
    SplitBrowseCreateControl* createControl() const noexcept { return createControl_; }
    // Rebuilds what changed now instead of on the next turn (tests).
    void flush() { refresher_.flush(); }

protected:
    explicit FolderListSectionView(QWidget* parent);
    ~FolderListSectionView() override;

    // `width` and `setWidth` read and set the screen's width while the
    // handle drags; `persist` keeps it when the drag ends.
    QVBoxLayout* layOutColumns(WidthRange range, double initialWidth, std::function<double()> width,
                               std::function<void(double)> setWidth, std::function<void(double)> persist,
                               const char* detailHostName);
    // The last of the set-up, after the columns, the list and the toolbar's
    // items: Escape, the theme's changes (`relayOut` first) and the first
    // rebuild.
    void finishSetUp(std::function<void()> escape, std::function<void()> relayOut);
    // Deletes the toolbar's items and the children, which use the screen and
    // the model that go before QWidget's own destructor would delete them.
    void tearDown();
    void scheduleRefresh() { refresher_.schedule(); }

    virtual void refresh() = 0;
    // The section came on screen (not by its window's own showing again).
    virtual void appeared() = 0;
    virtual double listColumnWidth() const = 0;
    virtual void setDetailPaneWidth(double width) = 0;
    virtual void placeEmptyState() = 0;

    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

    std::unique_ptr<SheetPresenter> presenter_;
    // Each open sheet or alert with what it was opened for, so a new request
    // of the same kind replaces it.
    std::unique_ptr<PresentationSync> presentations_;
    QWidget* column_ = nullptr;
    SplitBrowseListHeader* header_ = nullptr;
    ResizableHandleWidget* handle_ = nullptr;
    QWidget* detailHost_ = nullptr;
    QVBoxLayout* detailLayout_ = nullptr;
    QWidget* detail_ = nullptr;
    // The window's toolbar may own them by the time the section goes.
    QPointer<AdaptiveBrowseSearchField> searchField_;
    QPointer<SplitBrowseCreateControl> createControl_;
    std::unique_ptr<FolderListHeaderSync> headerSync_;
    std::string shownDetailSignature_;
    std::string emptySignature_;
    int themeObserver_ = 0;

private:
    TurnRefresh refresher_{*this, [this] { refresh(); }};
};

// A folder list's section over its own view model, screen and list.
template <class Model, class Screen, class List>
class FolderListSectionOf : public FolderListSectionView {
public:
    Model& model() noexcept { return *model_; }
    Screen& screen() noexcept { return *screen_; }
    List* list() const noexcept { return list_; }
    QuorvelCreateActions createActions() { return screen_->createActions(); }

protected:
    using FolderListSectionView::FolderListSectionView;

    double listColumnWidth() const override { return screen_->state().listColumnWidth; }
    void setDetailPaneWidth(double width) override { screen_->mutableState().detailPaneWidth = width; }
    // The list's rows as the screen has them now.
    void refreshRows() { list_->itemModel().setRows(screen_->listRows()); }
    // The teardown, then the screen and the model, before the section's own
    // members (the scheduler they use among them) go.
    void tearDownSection() {
        tearDown();
        screen_.reset();
        model_.reset();
    }

    std::unique_ptr<Model> model_;
    std::unique_ptr<Screen> screen_;
    List* list_ = nullptr;
};

// The strip a section's toolbar items sit on: the window's background over
// a hairline, as a window toolbar is drawn.
class FolderListSectionBar final : public QWidget {
public:
    explicit FolderListSectionBar(const char* objectName, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace quorvel
