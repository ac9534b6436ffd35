/*
 * Base for tests that show approval windows and wait for them to react. The suite setup makes the
 * Qt application before any widget exists, and pump then stands in for the event loop by running
 * the executor's work and Qt's events on the test thread.
 */
#pragma once

#include "TestSupport/ApprovalPanels/OffscreenApplication.hpp"

#include "Platform/Files/Paths.hpp"
#include "Platform/Files/Uuid.hpp"
#include "Platform/MainExecutor/MainExecutor.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QString>
#include <QWidget>

#include <chrono>
#include <thread>

namespace quorvel::testing {

// The SSH agent's windows on the offscreen platform, with the shared
// settings they read in a folder of the test's own; the test thread is the
// main thread.
class SSHApprovalWindowsFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() { startOffscreenApplication(); }

    // The random folder name keeps settings written by one test from reaching the next.
    SSHApprovalWindowsFixture()
        : defaults("app.quorvel.shared", platform::paths::homeDirectory() /
                                             ("defaults-" + platform::Uuid::random().lowercaseString())) {}

    void pump() {
        // Several rounds, because executor work can post Qt events and those can queue more
        // executor work.
        for (int i = 0; i < 5; ++i) {
            executor.runPending();
            QApplication::processEvents();
        }
    }

    template <typename Predicate>
    void pumpUntil(Predicate done) {
        // Gives up after 2000 rounds with a 1 ms sleep each, so after two seconds or more. The
        // predicate runs many times and once more in the assertion, so it should have no side
        // effects.
        for (int i = 0; i < 2000 && !done(); ++i) {
            pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(done());
    }

    // Looks through all descendants, hidden ones too, but not the widget itself; the text must
    // match exactly.
    static bool hasLabel(QWidget* widget, const QString& text) {
        for (auto* label : widget->findChildren<QLabel*>()) {
            if (label->text() == text) {
                return true;
            }
        }
        return false;
    }

    platform::MainExecutor executor;
    platform::UserDefaults defaults;
};

} // namespace quorvel::testing
