#pragma once

#include "KeysteadUI/AuditLog/Models/AuditLogScreen.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/MainExecutor/MainExecutor.hpp"

#include <QAbstractButton>
#include <QDialog>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace quorvel {

class KitButton;

// What the viewer reaches outside itself.
struct AuditLogViewDependencies {
    // Reads the log; runs off the main thread.
    std::function<AuditLogLoad()> load;
    // Deletes the log files; the first failure, if any.
    std::function<std::optional<std::string>()> clear;
    // Asks for the login password before the log is deleted; `done` gets
    // whether it was given. Main thread.
    std::function<void(const std::string& reason, std::function<void(bool confirmed)> done)> confirmOwner;
    std::function<platform::Date()> now;
    // Checks the log's hash chain as `quorvel audit verify` does; runs off
    // the main thread with every load. None: the chain is not checked.
    std::function<AuditChainCheck()> verify = {};
};

// One entry of the list: the command's tile and label, who asked and for
// what, when, and how it was approved.
class AuditEntryRow final : public QAbstractButton {
public:
    AuditEntryRow(const AuditEntryInfo& entry, platform::Date now, QWidget* parent = nullptr);
    const AuditRowContent& content() const noexcept { return content_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AuditRowContent content_;
};

// Every field the viewer keeps of one entry, in titled cards.
class AuditEntryDetailView final : public QDialog {
public:
    AuditEntryDetailView(const AuditEntryInfo& entry, QWidget* parent = nullptr);

protected:
    // Escape alone leaves the detail open; Control-Escape closes it.
    void keyPressEvent(QKeyEvent* event) override;

private:
    QAbstractButton* done_ = nullptr;
};

// The audit log sheet: the bridge's recorded accesses, newest first, a page
// at a time, for the whole log or for one vault item. The log is read and
// its chain checked on the executor's pool, whose answers the executor
// brings back to the main thread.
class AuditLogView final : public QDialog {
public:
    AuditLogView(std::optional<platform::Uuid> itemID, std::optional<std::string> itemName,
                 AuditLogViewDependencies dependencies, platform::MainExecutor& executor,
                 QWidget* parent = nullptr);
    ~AuditLogView() override;

    const AuditLogScreenModel& model() const noexcept { return model_; }
    void loadEntries();
    void loadOlderEntries();
    // The confirmation alert, then the login password, then the clear.
    void requestClear();

    QAbstractButton* refreshButton() const;
    QAbstractButton* clearButton() const;
    QAbstractButton* loadOlderButton() const noexcept { return loadOlder_; }
    QWidget* header() const noexcept { return header_; }
    std::vector<AuditEntryRow*> rows() const;
    AuditEntryDetailView* detail() const noexcept { return detail_; }
    QWidget* alert() const noexcept { return alert_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void render();
    void renderList();
    // The summary's shield and line for the chain's check just answered.
    void showChainCheck();
    void clearLog();
    void openDetail(const AuditEntryInfo& entry);

    AuditLogScreenModel model_;
    AuditLogViewDependencies dependencies_;
    platform::MainExecutor& executor_;
    bool started_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    QWidget* header_ = nullptr;
    QWidget* headerLine_ = nullptr;
    QLabel* filterLine_ = nullptr;
    KitButton* refresh_ = nullptr;
    KitButton* clear_ = nullptr;
    QWidget* clearSeparator_ = nullptr;
    KitButton* done_ = nullptr;
    QStackedWidget* content_ = nullptr;
    QLabel* errorText_ = nullptr;
    QLabel* emptyMessage_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* list_ = nullptr;
    QAbstractButton* loadOlder_ = nullptr;
    std::vector<QPointer<AuditEntryRow>> rows_;
    QPointer<QWidget> chainShield_;
    QPointer<QLabel> chainLine_;
    QPointer<AuditEntryDetailView> detail_;
    QPointer<QWidget> alert_;
};

} // namespace quorvel
