#pragma once

#include "KeysteadUI/Kit/Models/DesignSystem.hpp"
#include "KeysteadUI/Kit/Models/Typography.hpp"
#include "KeysteadUI/WorkspaceCenter/Models/WorkspaceWizardFrameContent.hpp"

#include <QDialog>

#include <functional>
#include <string>

class QHBoxLayout;
class QKeyEvent;
class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace quorvel {

class KitButton;

// The frame every workspace wizard's sheet shares, on the kit's backdrop:
// a header (title, subtitle, the project's path, a place on its right and
// the progress of a run), the sheet's own body, and a footer with Cancel,
// a summary, the sheet's other button and the confirming one. Return in a
// field finishes that field and never confirms; nothing closes the frame
// while its content says it may not close.
class WorkspaceWizardFrame : public QDialog {
public:
    // With `scrolls` the body scrolls as one; otherwise the sheet places
    // its own scrolling parts. With `headerScrolls` too, the header is the
    // first thing the body scrolls, with no divider of its own.
    WorkspaceWizardFrame(bool scrolls, QWidget* parent, bool headerScrolls = false);

    QVBoxLayout* body() const noexcept { return body_; }
    // Beside the header's texts, on its right.
    QHBoxLayout* headerAccessory() const noexcept { return accessory_; }
    // Above the footer's buttons.
    QVBoxLayout* footerNotes() const noexcept { return notes_; }
    // The message label, which the sheet places in its body where its
    // review wants it.
    QLabel* message() const noexcept { return message_; }
    // The message, the error and the output, which the sheet places in its
    // body where its review wants them.
    QWidget* messageArea() const noexcept { return messageArea_; }
    QLabel* errorLabel() const noexcept { return error_; }
    QLabel* outputLabel() const noexcept { return output_; }
    QScrollArea* scrollArea() const noexcept { return scroll_; }
    QLabel* titleLabel() const noexcept { return title_; }
    QLabel* subtitleLabel() const noexcept { return subtitle_; }
    QLabel* summaryLabel() const noexcept { return summary_; }
    QProgressBar* busyIndicator() const noexcept { return busy_; }
    QPushButton* cancelButton() const noexcept;
    QPushButton* secondaryButton() const noexcept;
    QPushButton* primaryButton() const noexcept;

    void setSecondarySymbol(const std::string& systemName);
    void setPrimarySymbol(const std::string& systemName);
    // The confirming button deletes or undoes: the destructive tint rather
    // than the brand's.
    void setPrimaryDestructive();
    std::function<void()> onSecondary;
    std::function<void()> onPrimary;
    // Asked at every attempt to close: false while a run rewrites the
    // project's files, so the run is never left behind unseen.
    std::function<bool()> mayClose;

    // Draws the frame's parts of the content.
    void showFrame(const WorkspaceWizardFrameContent& content);

    void reject() override;

    // A label of a text from outside: plain, its control and bidi
    // characters made visible, in the kit's font and colour.
    static QLabel* plainLabel(QWidget* parent, const FontToken& font, ColorToken color, bool wraps = true);
    // Several lines of ours, each line's text from outside made plain.
    static QString plainLines(const std::string& text);
    // The kit's thin line between regions.
    static QWidget* divider(QWidget* parent);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QLabel* title_;
    QLabel* subtitle_;
    QLabel* rootPath_;
    QHBoxLayout* accessory_;
    QProgressBar* busy_;
    QScrollArea* scroll_ = nullptr;
    QVBoxLayout* body_;
    QLabel* message_;
    QWidget* messageArea_;
    QWidget* errorRow_;
    QLabel* error_;
    QWidget* outputBox_;
    QLabel* output_;
    QVBoxLayout* notes_;
    QLabel* summary_;
    KitButton* cancel_;
    KitButton* secondary_;
    KitButton* primary_;
};

} // namespace quorvel
