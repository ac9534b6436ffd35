#pragma once

#include "KeysteadUI/AppShell/Models/ActivityReporting.hpp"

#include <QElapsedTimer>
#include <QObject>

#include <functional>

namespace quorvel {

// Reports the person's activity in any window of the app while it lives:
// key presses, mouse-button presses and scrolling, at most once every
// quarter second. Input is only watched, never taken: every event goes on
// to its window.
class ActivityTracker final : public QObject {
public:
    explicit ActivityTracker(std::function<void()> onActivity, QObject* parent = nullptr);
    ~ActivityTracker() override;

    static ActivityReporting::Input inputOf(const QEvent& event);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Started with the tracker: the reporting compares only its own readings.
    QElapsedTimer clock_;
    ActivityReporting reporting_;
};

} // namespace quorvel
