#include "Quorvel/ApprovalHost/ApprovalHost.hpp"

#include "Platform/Files/Date.hpp"

#include "Platform/Log/Log.hpp"

#include <QApplication>
#include <QGuiApplication>
#include <QMetaObject>

#include <X11/Xlib.h>

#include <cstdlib>
#include <filesystem>

namespace quorvel {

namespace {

int applicationArgc = 1;
char applicationName[] = "quorvel-headless";
char* applicationArgv[] = {applicationName, nullptr};

QApplication* makeApplication() {
    auto* application = new QApplication(applicationArgc, applicationArgv);
    // Panels come and go; the role stays.
    QApplication::setQuitOnLastWindowClosed(false);
    return application;
}

} // namespace

bool ApprovalHost::displayAvailable() {
    if (const char* display = std::getenv("DISPLAY"); display != nullptr && *display != '\0') {
        if (Display* connection = XOpenDisplay(display)) {
            XCloseDisplay(connection);
            return true;
        }
    }
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (wayland != nullptr && *wayland != '\0') {
        const std::filesystem::path socket =
            std::filesystem::path(wayland).is_absolute() || runtime == nullptr
                ? std::filesystem::path(wayland)
                : std::filesystem::path(runtime) / wayland;
        std::error_code ignored;
        return std::filesystem::is_socket(socket, ignored);
    }
    return false;
}

ApprovalHost::ApprovalHost(platform::MainExecutor& executor, Confirmation confirmation,
                           platform::UserDefaults* settings)
    : executor_(executor), application_(makeApplication()),
      authentication_(executor, passwordField_,
                      platform::PamPasswordCheck(std::move(confirmation.pamService)),
                      std::move(confirmation.user)),
      biometric_(authentication_), timers_(executor), approver_({executor,
                                                                 biometric_,
                                                                 presenter_,
                                                                 pendingApprovals_,
                                                                 timers_,
                                                                 platform::systemClock(),
                                                                 nullptr,
                                                                 {}}),
      blocking_(executor, approver_, BlockingBridgeApprover::currentConnectionWatch()),
      temporarySecretPrompter_(executor_, biometric_, settings) {
    // Closing a panel declines: the running confirmation ends, and with it
    // the approval.
    presenter_.setDismissHandler([this](const platform::Uuid& requestID) { biometric_.cancel(requestID); });
    platform::Log("Approvals")
        .notice("Approvals are asked on the " + QGuiApplication::platformName().toStdString() + " display");
    executor_.setWakeUpHandler([application = application_.get(), &executor] {
        QMetaObject::invokeMethod(
            application, [&executor] { executor.runPending(); }, Qt::QueuedConnection);
    });
}

ApprovalHost::~ApprovalHost() {
    executor_.setWakeUpHandler({});
}

int ApprovalHost::run() {
    executor_.runPending();
    return QApplication::exec();
}

} // namespace quorvel
