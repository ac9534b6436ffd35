#pragma once

#include "KeysteadUI/Kit/Models/ClipboardWriting.hpp"
#include "KeysteadUI/Kit/Models/DragPayload.hpp"
#include "KeysteadUI/Kit/Models/MenuContent.hpp"
#include "KeysteadUI/Kit/Models/Scheduler.hpp"

#include "Platform/MainExecutor/MainExecutor.hpp"

#include <QApplication>
#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QMenu;
class QMimeData;

namespace quorvel {

// Qt's timers as the view models' scheduler: precise, on the main thread.
class QtScheduler final : public Scheduler {
public:
    ScheduledWorkHandle after(double seconds, std::function<void()> work) override;
    ScheduledWorkHandle every(double seconds, std::function<void()> work) override;
};

// Runs the main executor's queue from Qt's event loop whenever work is
// posted to it, for as long as the driver exists (it goes before the
// executor does).
class QtMainExecutorDriver final {
public:
    explicit QtMainExecutorDriver(platform::MainExecutor& executor);
    ~QtMainExecutorDriver();
    QtMainExecutorDriver(const QtMainExecutorDriver&) = delete;
    QtMainExecutorDriver& operator=(const QtMainExecutorDriver&) = delete;

private:
    platform::MainExecutor& executor_;
    std::unique_ptr<QObject> context_;
};

// The clipboard of the desktop. A sensitive text also carries
// "x-kde-passwordManagerHint: secret", so clipboard managers that honour it
// keep it out of their history; the text is the same. Nothing clears the
// clipboard later.
class ClipboardManager final : public ClipboardWriting {
public:
    static constexpr const char* secretHintType = "x-kde-passwordManagerHint";
    void copy(const std::string& text, bool sensitive) override;
};

// A text of an item or a peer as a label, a tooltip or a message shows it:
// control and bidi-override characters made visible.
QString plainText(const std::string& text);
QString escapedToolTip(const std::string& text);

// Whether a window manager frames the windows: on X11 only while one
// announces itself on the root window; other platforms always do.
// Without one a window has no title bar, so no close control of its own.
bool windowManagerRuns();

// A set-group-ID app's files outside the protected folder belong to the
// person's own group. Qt writes one of its own, the file dialogs' history in
// QtProject.conf, making the configuration folder when it is missing: from
// now on each of them that carries the app's group (which only a process of
// this app gives) gets the person's group back, at once, after each file
// dialog and when the application quits. Elsewhere nothing changes.
void keepQtSettingsInUsersGroup(QApplication& application);

// Another program may destroy one of our windows on the X server (as
// `xdotool windowclose` does) without asking it to close: from now on such a
// window is closed here as its close control would, so a modal one stops
// holding the others, and it gets a new native window when shown again.
void closeWindowsDestroyedFromOutside(QApplication& application);

// A menu of the kit's data, built when it opens.
void populateMenu(QMenu& menu, const MenuContent& entries);

// The drags the lists start carry their payload as text and, under the
// kind's private type, a token drawn once for this process, so a drop acts
// only on drags this process started.
QByteArray processDragToken();
QMimeData* makeItemDragData(ItemDragKind kind, const std::string& payload);
struct ItemDrop {
    bool isOwnDrag = false;
    std::optional<std::string> text;
};
// Reads a drop of `kind`: a foreign drag (or one of the other kind) is not
// own; a text past the size limit is not read.
ItemDrop readItemDrop(const QMimeData& data, ItemDragKind kind);
// Whether a drop offers any of the types the browse lists accept.
bool offersItemDropType(const QMimeData& data);

// Shows one view at a time in a small floating tool window that stays
// above the app's windows, and tears down when it closes, however it
// closes.
class FloatingPanelPresenter {
public:
    FloatingPanelPresenter() = default;
    ~FloatingPanelPresenter();
    FloatingPanelPresenter(const FloatingPanelPresenter&) = delete;
    FloatingPanelPresenter& operator=(const FloatingPanelPresenter&) = delete;

    // Closes an open panel first; `onClose` runs after this panel closed.
    void present(const QString& title, QSize size, QWidget* content, std::function<void()> onClose);
    void close();
    QWidget* panel() const { return panel_; }
    bool isOpen() const { return panel_ != nullptr; }

private:
    void tearDown();

    QPointer<QWidget> panel_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace quorvel
