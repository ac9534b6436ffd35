#pragma once

#include <QWidget>

#include <functional>
#include <map>
#include <string>
#include <vector>

class QAction;
class QLineEdit;
class QMenu;
class QToolButton;

namespace quorvel {

// The environment tags a new temporary secret is stored with: a menu of
// "All" and the offered environments, and a field beside it that introduces
// a new one. The picker only proposes; what it shows comes back through
// `present`.
class TemporarySecretEnvironmentPicker final : public QWidget {
public:
    TemporarySecretEnvironmentPicker(const std::string& accessibleName,
                                     std::function<void(std::vector<std::string>)> chose,
                                     QWidget* parent = nullptr);

    // `offered` holds named tags only; "All" is always offered.
    void present(const std::vector<std::string>& offered, const std::vector<std::string>& selected);

    QToolButton* button() const noexcept { return button_; }
    QMenu* choices() const noexcept { return menu_; }
    // The entry for `tag` ("All" included); null when it is not offered.
    QAction* choice(const std::string& tag) const;
    // Return adds the typed name to the row's tags.
    QLineEdit* newEnvironment() const noexcept { return newEnvironment_; }

private:
    QAction* entry(const std::string& tag);
    void toggle(const std::string& tag, bool on);

    std::function<void(std::vector<std::string>)> chose_;
    QToolButton* button_ = nullptr;
    QMenu* menu_ = nullptr;
    QLineEdit* newEnvironment_ = nullptr;
    // Entries are kept, never deleted, so one may be reordered while its
    // own trigger is being delivered.
    std::map<std::string, QAction*> entries_;
    std::vector<std::string> offered_;
    std::vector<std::string> selected_;
};

} // namespace quorvel
