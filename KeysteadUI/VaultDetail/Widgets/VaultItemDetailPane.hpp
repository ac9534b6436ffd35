#pragma once

#include "KeysteadUI/Kit/Models/ClipboardWriting.hpp"
#include "KeysteadUI/Kit/Models/Scheduler.hpp"
#include "KeysteadUI/Vault/Models/VaultCrossScreenActions.hpp"
#include "KeysteadUI/VaultDetail/Models/VaultItemDetail.hpp"
#include "KeysteadUI/VaultDetail/Models/VaultItemUsagePanel.hpp"
#include "KeysteadUI/VaultEditing/Widgets/AddVaultItemSheet.hpp"

#include <QPlainTextEdit>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QLabel;
class QScrollArea;
class QVBoxLayout;
class QVariantAnimation;

namespace quorvel {

class SheetPresenter;
class HoverGlassButton;

// What a detail pane needs from the app.
struct VaultItemDetailDependencies {
    VaultItemDetailSource& source;
    ClipboardWriting& clipboard;
    // The skeleton's delay.
    Scheduler& scheduler;
    std::function<platform::Date()> now;
    QuorvelCommandMachineIdentity machine;
    // Reads the item's usage on a worker thread.
    VaultItemUsageLoader::Load usage;
    // Runs work on the main thread.
    VaultItemUsageLoader::Post postToMain;
    // The edit sheets; none: edit does nothing.
    std::optional<VaultEditingDependencies> editing;
    std::optional<VaultCrossScreenActions> crossScreenActions;
    // Opens the item's audit log; none: "Recent access" opens nothing.
    std::function<void(const platform::Uuid& itemID, const std::string& itemName, QWidget* window)>
        openAuditLog;
    // Calls `changed` on the main thread whenever the bridge or the SSH agent
    // has appended an audit record, until the returned stop is called;
    // none: the usage strip shows the figures of when it opened.
    std::function<std::function<void()>(std::function<void()> changed)> watchAudit;
};

// A small capsule that tells where an item came from.
class ProvenanceBadge final : public QWidget {
public:
    // "Adopted", in green; "Backup", in amber.
    static ProvenanceBadge* adopted(QWidget* parent = nullptr);
    static ProvenanceBadge* backup(QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    const QString& text() const noexcept { return text_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ProvenanceBadge(QString text, QString accessibleName, ColorToken color, QWidget* parent);
    QString text_;
    ColorToken color_;
};

// The outline of a loading pane, swept by a faint light band.
class VaultDetailSkeletonView final : public QWidget {
public:
    enum class Layout { password, certificate, sshKey, secureNote };
    static Layout layoutFor(VaultItemType type);

    explicit VaultDetailSkeletonView(Layout layout, QWidget* parent = nullptr);
    Layout layout() const noexcept { return layout_; }
    // The band's place along its sweep, 0 to 1; snapshots set it.
    void setPhase(double phase);
    double phase() const noexcept { return phase_; }
    bool isAnimating() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QImage outline(QSize size) const;

    Layout layout_;
    double phase_ = 0;
    QVariantAnimation* sweep_;
    mutable QImage cached_;
};

// A certificate's stored text, line by line, unwrapped, in a box of fixed
// height that scrolls both ways.
class CertificateRawDataView final : public QPlainTextEdit {
public:
    explicit CertificateRawDataView(const std::vector<std::string>& lines, QWidget* parent = nullptr);
};

// The usage figures under a pane's header, loaded from the audit log off
// the main thread each time the strip is made.
class VaultItemUsageStripView final : public QWidget {
public:
    VaultItemUsageStripView(platform::Uuid itemID, VaultItemUsageLoader::Load load,
                            VaultItemUsageLoader::Post post, std::function<platform::Date()> now,
                            QWidget* parent = nullptr);
    const std::optional<VaultItemUsageStats>& stats() const noexcept { return stats_; }
    const std::optional<std::string>& loadError() const noexcept { return loadError_; }
    UsageStripArrangement arrangement() const noexcept { return arrangement_; }
    // Reads the figures again.
    void reload();
    // Reads them again and keeps the shown ones until the new ones are in:
    // a record appended while the strip is on screen.
    void refresh();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();
    void arrange();

    platform::Uuid itemID_;
    std::function<platform::Date()> now_;
    VaultItemUsageLoader loader_;
    std::optional<VaultItemUsageStats> stats_;
    std::optional<std::string> loadError_;
    UsageStripArrangement arrangement_ = UsageStripArrangement::wide;
    QWidget* content_ = nullptr;
};

// The button that copies an item's command line; hovering offers the
// others.
class VaultCommandCopyChip final : public QWidget {
public:
    VaultCommandCopyChip(VaultItemCommandRequest request, ClipboardWriting& clipboard,
                         QWidget* parent = nullptr);
    ~VaultCommandCopyChip() override;
    QAbstractButton* button() const noexcept { return button_; }
    bool isShowingOptions() const;
    void showOptions();
    // The choices' buttons while the options show.
    std::vector<QAbstractButton*> optionButtons() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void copy(const std::string& command);
    std::vector<QuorvelGeneratedCommand> choices_;
    ClipboardWriting& clipboard_;
    QAbstractButton* button_;
    QPointer<QWidget> options_;
};

// Whether the command line reaches the item, the copy chip, and the rows
// that open its audit log and the other screens.
class VaultItemAccessCardsView final : public QWidget {
public:
    VaultItemAccessCardsView(const VaultItemAccessCardInputs& inputs,
                             const VaultItemDetailDependencies& dependencies, QWidget* parent = nullptr);
    VaultCommandCopyChip* chip() const noexcept { return chip_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    VaultCommandCopyChip* chip_ = nullptr;
    QLabel* statusWord_ = nullptr;
};

// The detail pane of one vault item: the header with its usage strip, the
// kind's content once the item is loaded (a skeleton while it loads), the
// environment tags, the access card, the dates and the error block.
class VaultItemDetailPane final : public QWidget {
public:
    // `onDeleted` runs after a deletion or a conversion when `embedded`;
    // otherwise the pane closes its window.
    VaultItemDetailPane(VaultItemDetailDependencies dependencies, VaultListItem metadata, bool embedded,
                        std::function<void()> onDeleted, QWidget* parent = nullptr);
    // The pane of the listed item with that identifier; none when the
    // source lists no such item.
    static VaultItemDetailPane* forItem(VaultItemDetailDependencies dependencies, const platform::Uuid& id,
                                        VaultItemType type, bool embedded, std::function<void()> onDeleted,
                                        QWidget* parent = nullptr);
    ~VaultItemDetailPane() override;

    VaultItemDetailModel& model() noexcept { return *model_; }
    const platform::Uuid& itemID() const noexcept { return model_->metadata().id; }
    // The browser's newer record of the same item.
    void setMetadata(VaultListItem metadata);
    // Starts the first load now rather than on the next turn (tests, and a
    // host that wants to hold the skeleton).
    void loadNow();
    // Test hook: tests keep a hidden pane from loading by itself.
    void setLoadsOnShow(bool loads) { loadsOnShow_ = loads; }
    VaultItemUsageStripView* usageStrip() const noexcept { return strip_; }
    // The pane's own element by object name (tests, walks).
    template <class Widget = QWidget>
    Widget* part(const char* name) const {
        return findChild<Widget*>(QString::fromLatin1(name));
    }
    // Opens the edit sheet, or the delete or convert confirmation.
    void edit();
    void confirmDelete();
    void confirmConvert();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();
    QWidget* buildContent();
    QWidget* buildPasswordOrAPIKey();
    QWidget* buildSecureNote();
    QWidget* buildSSHKey();
    QWidget* buildCertificateData();
    QWidget* buildCertificateDetails();
    QWidget* buildNotes(const std::string& notes);
    QWidget* buildEnvironments();
    QWidget* buildFooter();
    QWidget* buildErrorBlock(const VaultDetailErrorBlock& block);

    VaultItemDetailDependencies dependencies_;
    std::unique_ptr<VaultItemDetailModel> model_;
    std::unique_ptr<SheetPresenter> presenter_;
    QScrollArea* scroll_ = nullptr;
    QWidget* column_ = nullptr;
    VaultItemUsageStripView* strip_ = nullptr;
    bool loadsOnShow_ = true;
    bool loadStarted_ = false;
    bool rebuildQueued_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::function<void()> stopWatchingAudit_;
};

} // namespace quorvel
