#pragma once

#include "KeysteadUI/DeveloperControlCenter/Models/ClipboardSecretImportPanelModel.hpp"

#include <QDialog>

#include <cstdint>
#include <memory>

class QScrollArea;
class QVBoxLayout;
class QHBoxLayout;

namespace quorvel {

// The "Store Clipboard in Quorvel" panel: a tool window above the others
// that draws its model and forwards what the user does. Its content is
// rebuilt from the model after each change, so no row keeps state of its own.
class ClipboardSecretImportPanel final : public QDialog {
public:
    static constexpr int minimumSide = 620;

    explicit ClipboardSecretImportPanel(std::unique_ptr<ClipboardSecretImportPanelModel> model,
                                        QWidget* parent = nullptr);
    ~ClipboardSecretImportPanel() override;

    ClipboardSecretImportPanelModel& model() noexcept { return *model_; }
    void rebuild();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* form(QWidget* parent);
    QWidget* candidateList(QWidget* parent);
    QWidget* destinationSection(QWidget* parent);
    QWidget* detailsSection(QWidget* parent);
    QWidget* afterSavingSection(QWidget* parent);
    QWidget* results(QWidget* parent);
    void fillFooter();

    std::unique_ptr<ClipboardSecretImportPanelModel> model_;
    std::uint64_t token_ = 0;
    bool loaded_ = false;
    // The name fields shown at the last rebuild: one that has just opened
    // takes the keyboard, so the person types the name at once.
    bool namingEnvironment_ = false;
    bool namingFolder_ = false;
    QScrollArea* scroll_ = nullptr;
    QHBoxLayout* footer_ = nullptr;
    QWidget* footerHost_ = nullptr;
};

} // namespace quorvel
