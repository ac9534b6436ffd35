/*
 * Builds a collapsible group of switches, one per tool, and keeps them in step with the rule files
 * under the home folder. A click passes through setRuleEnabled to the runner; its callback stores
 * the failure, if there is one, and refresh reads the files again. What the switches show comes
 * from installed_, which only refresh fills, and never from the click itself. render copies the
 * members into the widgets, so a change to expanded_, installed_, updating_ or errorMessage_
 * becomes visible only once it has run.
 */
#include "KeysteadUI/FirstRunSetup/Widgets/GlobalAgentRulesSettingsRows.hpp"

#include "KeysteadUI/Kit/Widgets/KitControls.hpp"
#include "KeysteadUI/Kit/Widgets/KitFormControls.hpp"
#include "KeysteadUI/Kit/Widgets/KitMetrics.hpp"
#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"
#include "KeysteadUI/Kit/Widgets/KitViews.hpp"
#include "KeysteadUI/Kit/Widgets/SymbolIcons.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include <utility>

namespace quorvel {

namespace global_agent_rules_rows {

constexpr std::string_view title = "Global agent rules";
constexpr std::string_view summary =
    "Teach agents in any project folder how to use Quorvel: keep plaintext secrets out of chat and files, "
    "run "
    "commands with JIT access you approve, use workspace references and environments, and ask Quorvel for a "
    "missing API key or password instead of asking you to paste it. Quorvel adds one block to the agent's "
    "own "
    "instruction file, and project rule files are then skipped for that agent. Turn a toggle off to remove "
    "only Quorvel's block.";

QLabel* wrapped(const std::string& text, const FontToken& font, ColorToken color, QWidget* parent) {
    auto* made = makeLabel(text, font, color, parent);
    made->setWordWrap(true);
    return made;
}

} // namespace global_agent_rules_rows

using namespace global_agent_rules_rows;

// Reads no rule files: installed_ is still empty here, so the switches stand off until the first
// show event or setExpanded(true) calls refresh.
GlobalAgentRulesSettingsRows::GlobalAgentRulesSettingsRows(bool isExpanded, GlobalAgentRulesRunner runner,
                                                           std::filesystem::path home, QWidget* parent)
    : QWidget(parent), runner_(std::move(runner)), home_(std::move(home)), expanded_(isExpanded) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(space::sm);

    auto* label = new QVBoxLayout();
    label->setSpacing(space::xs);
    // A string_view carries no promise of a closing null, so the length is passed along with the
    // pointer.
    auto* toggle = new HoverGlassButton("chevron.right", QString::fromUtf8(title.data(), title.size()), this);
    toggle->setShowsBackground(false);
    toggle->setFontToken(Typography::bodyMedium);
    toggle->setForeground(DesignSystem::Colors::textPrimary);
    toggle->setObjectName(QStringLiteral("disclosure"));
    // Kept as a plain QAbstractButton, yet render casts it back to HoverGlassButton, so no other
    // kind of button may be stored here.
    disclosure_ = toggle;
    label->addWidget(toggle, 0, Qt::AlignLeft);
    label->addWidget(
        wrapped(std::string(summary), Typography::caption, DesignSystem::Colors::textSecondary, this));
    column->addLayout(label);

    content_ = new QWidget(this);
    auto* rows = new QVBoxLayout(content_);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(space::sm);
    for (const auto tool : allGlobalAgentRulesTools) {
        auto* row = new QHBoxLayout();
        row->setSpacing(space::md);
        auto* names = new QVBoxLayout();
        names->setSpacing(space::hairline);
        names->addWidget(makeLabel(std::string(displayName(tool)), Typography::bodyMedium,
                                   DesignSystem::Colors::textPrimary, content_));
        names->addWidget(makeLabel("~/" + std::string(ruleFilePath(tool)), Typography::monoCaption,
                                   DesignSystem::Colors::textSecondary, content_));
        row->addLayout(names);
        row->addStretch();
        const std::string name(displayName(tool));
        auto* toolSwitch = new KitSwitch(QString::fromStdString(name), content_);
        toolSwitch->setObjectName(QString::fromUtf8(rawValue(tool).data(), rawValue(tool).size()));
        row->addWidget(toolSwitch, 0, Qt::AlignVCenter);
        // setRuleEnabled and toolSwitch() look switches up here, so they may be called only with
        // tools this loop has covered.
        switches_[tool] = toolSwitch;
        // Qt flips a checkable button before it emits clicked, so checked is the state the person
        // asked for. setChecked does not emit clicked, which is why render can set the switches
        // without starting another run.
        connect(toolSwitch, &QAbstractButton::clicked, this,
                [this, tool](bool checked) { setRuleEnabled(tool, checked); });
        rows->addLayout(row);
    }
    errorRow_ = new QWidget(content_);
    auto* error = new QHBoxLayout(errorRow_);
    error->setContentsMargins(0, 0, 0, 0);
    error->setSpacing(space::xs);
    auto* icon = new QLabel(errorRow_);
    icon->setPixmap(symbols::pixmap("xmark.circle.fill",
                                    KitTheme::current().color(DesignSystem::Colors::danger), 12,
                                    icon->devicePixelRatioF()));
    icon->setAlignment(Qt::AlignTop);
    error->addWidget(icon, 0, Qt::AlignTop);
    errorText_ = wrapped({}, Typography::caption, DesignSystem::Colors::danger, errorRow_);
    errorText_->setObjectName(QStringLiteral("error"));
    error->addWidget(errorText_, 1);
    rows->addWidget(errorRow_);

    auto* spaced = new QVBoxLayout();
    // Added to the column's own spacing, this puts twice space::sm between the summary and the
    // open rows.
    spaced->setContentsMargins(0, space::sm, 0, 0);
    spaced->addWidget(content_);
    column->addLayout(spaced);

    connect(toggle, &QAbstractButton::clicked, this, [this] { setExpanded(!expanded_); });
    // Has to come last, because render uses the disclosure, the content, the switches and the
    // error row without checking for null.
    render();
}

void GlobalAgentRulesSettingsRows::setExpanded(bool expanded) {
    expanded_ = expanded;
    // Opening reads the files first, so the rows reflect what is on disk now; closing reads
    // nothing.
    if (expanded_) {
        refresh();
    }
    render();
}

void GlobalAgentRulesSettingsRows::refresh() {
    // Collected in a fresh set, so a tool whose block has gone since the last read drops out.
    // updating_ and errorMessage_ are left alone, so a refresh during a run keeps the switches
    // disabled.
    std::set<GlobalAgentRulesTool> found;
    for (const auto tool : allGlobalAgentRulesTools) {
        if (GlobalAgentRules::isInstalled(tool, home_)) {
            found.insert(tool);
        }
    }
    installed_ = std::move(found);
    render();
}

// Allows one run at a time; a call made while another is under way is dropped, not queued. If a
// switch is off and gets clicked, Qt turns it on, the render below puts it back to off and
// disables it, and it turns on only when refresh finds the block after the run. On failure it
// stays off and the error shows.
void GlobalAgentRulesSettingsRows::setRuleEnabled(GlobalAgentRulesTool tool, bool enabled) {
    if (updating_) {
        return;
    }
    updating_ = tool;
    errorMessage_.reset();
    // A focused switch that is disabled hands the keyboard on to the next
    // widget that takes it, and the scroll area around the page scrolls to
    // that one; held here, the focus stays in place until the switch is back.
    QPointer<QWidget> focused = switches_[tool]->hasFocus() ? switches_[tool] : nullptr;
    if (focused) {
        setFocus(Qt::OtherFocusReason);
    }
    render();
    if (!runner_) {
        errorMessage_ = GlobalAgentRulesError{}.description();
        // Cleared before refresh, whose render enables the switches again; a disabled switch could
        // not take the focus back in the step after.
        updating_.reset();
        refresh();
        restoreFocus(focused);
        return;
    }
    QPointer<GlobalAgentRulesSettingsRows> self(this);
    // The runner may answer after this widget is deleted, so the callback holds guarded pointers
    // and checks self first. It must answer on the GUI thread, since widgets are touched, and it
    // must answer at all: until then updating_ stays set and further changes are dropped.
    runner_(GlobalAgentRules::arguments(tool, enabled), [self, focused](std::optional<std::string> failure) {
        if (!self) {
            return;
        }
        self->errorMessage_ = std::move(failure);
        self->updating_.reset();
        self->refresh();
        self->restoreFocus(focused);
    });
}

void GlobalAgentRulesSettingsRows::restoreFocus(QWidget* toolSwitch) {
    // Only while nothing else took the keyboard in the meantime.
    if (toolSwitch != nullptr && hasFocus()) {
        toolSwitch->setFocus(Qt::OtherFocusReason);
    }
}

void GlobalAgentRulesSettingsRows::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Files may have changed while the group was hidden, so each show reads them again.
    refresh();
}

void GlobalAgentRulesSettingsRows::render() {
    static_cast<HoverGlassButton*>(disclosure_)->setSystemName(expanded_ ? "chevron.down" : "chevron.right");
    content_->setVisible(expanded_);
    for (const auto& [tool, toolSwitch] : switches_) {
        // QAbstractButton ignores setChecked on a button that is not checkable, so this comes
        // first.
        toolSwitch->setCheckable(true);
        toolSwitch->setChecked(installed_.contains(tool));
        toolSwitch->setEnabled(!updating_);
    }
    errorRow_->setVisible(errorMessage_.has_value());
    errorText_->setText(QString::fromStdString(errorMessage_.value_or(std::string())));
}

} // namespace quorvel
