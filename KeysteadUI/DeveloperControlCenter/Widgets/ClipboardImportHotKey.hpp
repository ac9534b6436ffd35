#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>

#include <cstdint>
#include <functional>
#include <vector>

namespace quorvel {

// The global clipboard-import key, Super+Shift+I, taken with a key grab on
// the X root window. Only on an X11 session: under Wayland an X grab fires
// only while an X window has focus, so there it reports itself unavailable.
// Main thread only.
class ClipboardImportHotKey final : public QObject, public QAbstractNativeEventFilter {
public:
    // What the menu and Settings show for it.
    static constexpr const char* shortcutText = "Meta+Shift+I";

    explicit ClipboardImportHotKey(std::function<void()> action, QObject* parent = nullptr);
    ~ClipboardImportHotKey() override;

    // Grabs the key with every Lock and NumLock variant; all or nothing, so a
    // key another program holds leaves no partial grab behind. Registers
    // once; later calls answer the first outcome.
    bool registerKey();
    void unregisterKey();
    bool isRegistered() const noexcept { return registered_; }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

    // Whether this session's global keys can be grabbed through X at all.
    static bool isX11Session();

private:
    std::function<void()> action_;
    bool attempted_ = false;
    bool registered_ = false;
    std::uint8_t keycode_ = 0;
    std::vector<std::uint16_t> grabbedModifiers_;
};

} // namespace quorvel
