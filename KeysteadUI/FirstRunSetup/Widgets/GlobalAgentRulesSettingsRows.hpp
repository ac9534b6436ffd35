#pragma once

#include "KeysteadUI/FirstRunSetup/Models/GlobalAgentRules.hpp"

#include <QWidget>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>

class QAbstractButton;
class QLabel;

namespace quorvel {

class KitSwitch;

// A group that opens to one switch per coding agent tool: on when the
// tool's rule file holds Quorvel's block. Each change runs the
// command-line tool once, all switches waiting while it runs; the switches
// then show what the files hold.
class GlobalAgentRulesSettingsRows final : public QWidget {
public:
    GlobalAgentRulesSettingsRows(bool isExpanded, GlobalAgentRulesRunner runner, std::filesystem::path home,
                                 QWidget* parent = nullptr);

    bool isExpanded() const noexcept { return expanded_; }
    void setExpanded(bool expanded);
    // Reads every tool's rule file again.
    void refresh();
    void setRuleEnabled(GlobalAgentRulesTool tool, bool enabled);

    const std::set<GlobalAgentRulesTool>& installed() const noexcept { return installed_; }
    std::optional<GlobalAgentRulesTool> updating() const noexcept { return updating_; }
    const std::optional<std::string>& errorMessage() const noexcept { return errorMessage_; }
    KitSwitch* toolSwitch(GlobalAgentRulesTool tool) const { return switches_.at(tool); }
    QAbstractButton* disclosure() const noexcept { return disclosure_; }
    QLabel* errorLabel() const noexcept { return errorText_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void render();
    // Gives the keyboard back to the switch it was taken from.
    void restoreFocus(QWidget* toolSwitch);

    GlobalAgentRulesRunner runner_;
    std::filesystem::path home_;
    bool expanded_;
    std::set<GlobalAgentRulesTool> installed_;
    std::optional<GlobalAgentRulesTool> updating_;
    std::optional<std::string> errorMessage_;

    QAbstractButton* disclosure_ = nullptr;
    QWidget* content_ = nullptr;
    std::map<GlobalAgentRulesTool, KitSwitch*> switches_;
    QWidget* errorRow_ = nullptr;
    QLabel* errorText_ = nullptr;
};

} // namespace quorvel
