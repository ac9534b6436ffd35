/*
 * Watches the whole application's events through one filter, sorts each into a kind of input and
 * hands it with a running clock to the reporting object, which decides when to call back.
 */
#include "KeysteadUI/AppShell/Widgets/ActivityTracker.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>

namespace quorvel {

ActivityTracker::ActivityTracker(std::function<void()> onActivity, QObject* parent)
    : QObject(parent), clock_([] {
          // Started inside the initialiser because the reporting reads it in seconds: 250,000,000
          // ns becomes 0.25.
          QElapsedTimer started;
          started.start();
          return started;
      }()),
      reporting_([this] { return static_cast<double>(clock_.nsecsElapsed()) / 1e9; }, std::move(onActivity)) {
    if (QCoreApplication::instance() != nullptr) {
        QCoreApplication::instance()->installEventFilter(this);
    }
}

ActivityTracker::~ActivityTracker() {
    // The application object may already be gone when the tracker is destroyed.
    if (QCoreApplication::instance() != nullptr) {
        QCoreApplication::instance()->removeEventFilter(this);
    }
}

ActivityReporting::Input ActivityTracker::inputOf(const QEvent& event) {
    using Input = ActivityReporting::Input;
    switch (event.type()) {
    case QEvent::KeyPress: {
        const int key = static_cast<const QKeyEvent&>(event).key();
        // Qt reports a modifier as an ordinary key press, so it is told apart here by its key
        // code.
        const bool modifier = key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt ||
                              key == Qt::Key_Meta || key == Qt::Key_AltGr || key == Qt::Key_CapsLock;
        return modifier ? Input::modifierChange : Input::keyDown;
    }
    case QEvent::KeyRelease:
        return Input::keyUp;
    case QEvent::MouseButtonPress:
    // Qt sends the second press of a double click as this type instead of a press, so both count
    // as mouse down.
    case QEvent::MouseButtonDblClick:
        return Input::mouseDown;
    case QEvent::MouseButtonRelease:
        return Input::mouseUp;
    case QEvent::MouseMove:
        return Input::mouseMove;
    case QEvent::Wheel:
        return Input::scroll;
    default:
        return Input::other;
    }
}

bool ActivityTracker::eventFilter(QObject* watched, QEvent* event) {
    // Qt delivers one input to the window object as well as to the widget; looking at widgets
    // alone skips the first delivery.
    if (watched->isWidgetType()) {
        reporting_.handle(inputOf(*event));
    }
    return QObject::eventFilter(watched, event);
}

} // namespace quorvel
