#pragma once

#include "KeysteadUI/Kit/Models/BrowseLayout.hpp"
#include "KeysteadUI/Kit/Models/HeaderControl.hpp"

#include <QObject>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QVBoxLayout;

namespace quorvel {

class ListPaneBackground;
class ResizableHandleWidget;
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

// The strip a section's toolbar items sit on: the window's background over
// a hairline, as a window toolbar is drawn.
class FolderListSectionBar final : public QWidget {
public:
    explicit FolderListSectionBar(const char* objectName, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace quorvel
