/*
 * Builds the add-account sheet: a header, two tabs with a scan page and a manual form, an error
 * banner and two prompts. What the user does goes into AddAccountModel; its onChange calls
 * refresh(), which brings tabs, banner, save button and prompts in line with the model's state.
 * Captured frames, chosen files and drops meet in processImage(), which hands the model a grey
 * bitmap. Closing and the website answer wait for the next turn of the event loop, so that neither
 * pulls a widget away from code still running in it.
 */
#include "KeysteadUI/AddAccount/Widgets/AddAccountView.hpp"

#include "KeysteadUI/AddAccount/Widgets/QRImages.hpp"
#include "KeysteadUI/AddAccount/Widgets/ScreenScanView.hpp"
#include "KeysteadUI/Kit/Widgets/KitFormControls.hpp"
#include "KeysteadUI/Kit/Widgets/KitMetrics.hpp"
#include "KeysteadUI/Kit/Widgets/KitPainting.hpp"
#include "KeysteadUI/Kit/Widgets/KitServices.hpp"
#include "KeysteadUI/Kit/Widgets/KitSheets.hpp"
#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"
#include "KeysteadUI/Kit/Widgets/KitViews.hpp"
#include "KeysteadUI/Kit/Widgets/SymbolIcons.hpp"

#include <QButtonGroup>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEasingCurve>
#include <QFileDialog>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>

namespace quorvel {

namespace {

// The error banner: white caption text on the danger colour at 90 %; a
// click dismisses it.
class ErrorBanner final : public QWidget {
public:
    explicit ErrorBanner(std::function<void()> onTap) : onTap_(std::move(onTap)) {
        setObjectName(QStringLiteral("ScanErrorBanner"));
        setCursor(Qt::PointingHandCursor);
        setAccessibleDescription(QStringLiteral("Click to dismiss"));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(space::margins(space::md, space::sm));
        auto* icon = new QLabel();
        icon->setPixmap(symbols::pixmap("exclamationmark.triangle.fill", Qt::white, 14));
        row->addWidget(icon, 0, Qt::AlignVCenter);
        text_ = new QLabel();
        // Without this Qt would guess the format, and a message that happens to contain a tag
        // would be shown as rich text.
        text_->setTextFormat(Qt::PlainText);
        text_->setWordWrap(true);
        KitTheme::current().applyFont(*text_, Typography::caption);
        QPalette palette = text_->palette();
        palette.setColor(QPalette::WindowText, Qt::white);
        text_->setPalette(palette);
        row->addWidget(text_, 1, Qt::AlignVCenter);
    }
    QLabel* text() const noexcept { return text_; }
    void setMessage(const std::string& message) {
        text_->setText(plainText(message));
        setAccessibleName(QStringLiteral("Scan error: ") + plainText(message));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(painting::roundedRect(QRectF(rect()), 16),
                         KitTheme::current().color(ColorToken::destructive, 0.9));
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        // Letting go outside the banner does not count as a click, so a press can be taken back by
        // dragging off it.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap_) {
            onTap_();
        }
    }

private:
    std::function<void()> onTap_;
    QLabel* text_;
};

QPushButton* primaryButton(const QString& title) {
    auto* button = new KitButton(title, KitButtonStyle::primary);
    button->setFontToken(Typography::bodyMedium);
    button->setMinimumHeight(2 * space::lg + space::xs);
    return button;
}

std::optional<QString> defaultImageChooser(QWidget* parent) {
    QFileDialog dialog(parent, QStringLiteral("Import File"));
    dialog.setObjectName(QStringLiteral("ImageFileChooser"));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilter(QStringLiteral("Images (*.png *.jpg *.jpeg *.bmp *.gif *.webp *.tif *.tiff)"));
    // Qt's own dialog: the desktop's may not exist on a plain X server.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    // exec() runs a nested event loop until the dialog closes, so timers and posted tasks still
    // reach the sheet while the user is choosing.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return dialog.selectedFiles().front();
}

} // namespace

// WebsitePrompt.

WebsitePrompt::WebsitePrompt(std::function<void(bool save, const std::string& text)> answer, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("WebsitePrompt"));
    setWindowTitle(QStringLiteral("Add a Website URL"));
    setWindowModality(Qt::WindowModal);
    auto* column = new QVBoxLayout(this);
    column->addWidget(makeLabel("Add a Website URL", Typography::bodySemibold, ColorToken::textPrimary));
    auto* message =
        makeLabel("QR codes don't include a website. Chrome autofill needs a Website URL. Add it now, "
                  "or later in Edit Account.",
                  Typography::caption, ColorToken::textSecondary);
    message->setWordWrap(true);
    message->setMinimumWidth(280);
    column->addWidget(message);
    field_ = new KitTextField();
    field_->setPlaceholderText(QString::fromLatin1(AddAccountModel::scannedHostPlaceholder));
    field_->setAccessibleName(QStringLiteral("Website URL"));
    column->addWidget(field_);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    later_ = new KitButton(QStringLiteral("Later"));
    save_ = new KitButton(QStringLiteral("Save"), KitButtonStyle::primary);
    // Makes Return in the text field press Save.
    save_->setDefault(true);
    buttons->addWidget(later_);
    buttons->addWidget(save_);
    column->addLayout(buttons);
    // Whichever way it closes, it answers once; Escape is "Later".
    auto answered = std::make_shared<bool>(false);
    // Each connection below keeps its own copy of this lambda, so the flag is shared through a
    // pointer. Later needs it: its click answers first, then reject() emits rejected, which calls
    // reply(false) again and is stopped by the flag.
    const auto reply = [this, answered, answer](bool save) {
        if (*answered) {
            return;
        }
        *answered = true;
        answer(save, field_->text().toStdString());
    };
    QObject::connect(save_, &QPushButton::clicked, this, [this, reply] {
        reply(true);
        accept();
    });
    QObject::connect(later_, &QPushButton::clicked, this, [this, reply] {
        reply(false);
        reject();
    });
    QObject::connect(this, &QDialog::rejected, this, [reply] { reply(false); });
}

// AddAccountView.

QWidget* AddAccountView::makeHeader() {
    auto* header = new QWidget();
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(space::margins(space::md, space::sm));
    cancel_ = new KitButton(QStringLiteral("Cancel"), KitButtonStyle::plain);
    QObject::connect(cancel_, &QPushButton::clicked, this, [this] { model_->cancel(); });
    headerRow->addWidget(cancel_);
    headerRow->addStretch();
    headerRow->addWidget(
        makeLabel(AddAccountModel::title, Typography::bodySemibold, ColorToken::textPrimary));
    headerRow->addStretch();
    // An empty widget as wide as Cancel, at the other end of the row; with equal stretches on both
    // sides of the title, it keeps the title in the middle of the sheet.
    auto* balance = new QWidget();
    balance->setFixedWidth(cancel_->sizeHint().width());
    headerRow->addWidget(balance);
    return header;
}

// The manual entry page: the account's details, its key and the save.
QWidget* AddAccountView::makeManualEntry() {
    auto* form = new FormScreen();
    // Ties a field to one string of the model through a member pointer. The tie runs one way:
    // typing writes to the model, but a string changed in the model does not come back to the
    // field, which is why showEvent() fills in the folder itself.
    const auto makeField = [this](const std::string& label, const std::string& placeholder,
                                  std::string AddAccountModel::*target, bool monospaced) {
        auto* field = new InputTile();
        field->setPlaceholderText(QString::fromStdString(placeholder));
        field->setAccessibleName(QString::fromStdString(label));
        if (monospaced) {
            KitTheme::current().applyFont(*field, Typography::monoBody);
            field->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
        }
        // The handler uses save_, which is created further down. That works because no field's
        // text changes while the form is being built; text set on a field before save_ exists
        // would break it.
        QObject::connect(field, &QLineEdit::textChanged, this, [this, target](const QString& text) {
            (*model_).*target = text.toStdString();
            save_->setEnabled(model_->canSaveManualEntry());
        });
        // The label doubles as the key for field(), so rewording "Folder Path (optional)" here
        // means changing the lookup in showEvent() too.
        fields_.emplace_back(label, field);
        return formRow(label, field);
    };
    auto* details = new FormCard(std::string("Account Details"));
    details->cardLayout()->addWidget(makeField("Issuer", "e.g. Google", &AddAccountModel::issuer, false));
    details->cardLayout()->addWidget(makeField("Label", "e.g. email", &AddAccountModel::label, false));
    details->cardLayout()->addWidget(
        makeField("Folder Path (optional)", "e.g. Team/API", &AddAccountModel::folderPath, false));
    auto* hosts =
        makeField("Website URL", AddAccountModel::hostsPlaceholder, &AddAccountModel::hostsText, false);
    hosts->setToolTip(escapedToolTip("Comma-separated website URLs for Chrome autofill"));
    details->cardLayout()->addWidget(hosts);
    details->cardLayout()->addWidget(
        makeLabel("Website URL binds Chrome autofill", Typography::caption, ColorToken::textSecondary));
    form->contentLayout()->addWidget(details);
    auto* secretCard = new FormCard(std::string("Secret Key"));
    secretCard->cardLayout()->addWidget(
        makeField("Base32 Key", "Base32 key", &AddAccountModel::secret, true));
    form->contentLayout()->addWidget(secretCard);
    save_ = primaryButton(QStringLiteral("Save Account"));
    save_->setEnabled(false);
    QObject::connect(save_, &QPushButton::clicked, this, [this] { model_->saveManualEntry(); });
    form->contentLayout()->addWidget(save_);
    form->contentLayout()->addStretch();
    return form;
}

// The order of the steps matters. The default chooser and capture are filled in before the scan
// view uses them, and the model exists before any widget whose callbacks reach it. onChange is
// connected only when both pages stand, since refresh() touches the tabs, pages, banner, scan view
// and save button without checking that they exist.
AddAccountView::AddAccountView(Services services, std::optional<std::string> defaultFolderPath,
                               std::function<void()> dismiss, QWidget* parent)
    : QWidget(parent), services_(std::move(services)) {
    setObjectName(QStringLiteral("AddAccountView"));
    setAcceptDrops(true);
    if (!services_.chooseImageFile) {
        services_.chooseImageFile = defaultImageChooser;
    }
    // The close comes after the model's work in hand: the opener may destroy
    // this view when it closes.
    QPointer<AddAccountView> self(this);
    auto closeLater = [self, dismiss = std::move(dismiss)] {
        QTimer::singleShot(0, [self, dismiss] {
            // The view may be destroyed before the timer fires; the QPointer is then null and
            // dismiss is not called.
            if (self && dismiss) {
                dismiss();
            }
        });
    };
    if (!services_.capture) {
        services_.capture = &screen_;
    }
    model_ = std::make_unique<AddAccountModel>(services_.repository, std::move(defaultFolderPath),
                                               std::move(closeLater), services_.executor, decoder_);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    column->addWidget(makeHeader());

    // The tabs, a segmented picker over the pages.
    auto* tabRow = new QHBoxLayout();
    tabRow->setContentsMargins(space::margins(space::lg, space::xs));
    auto* tabs = new KitSegmentedPicker();
    tabs_ = tabs->group();
    const std::pair<const char*, const char*> tabTitles[] = {
        {AddAccountModel::scanTabTitle, "qrcode.viewfinder"}, {AddAccountModel::manualTabTitle, "keyboard"}};
    // The index serves as the button's id, as the model's selection and as the page number in
    // pages_. So 0 must stay the scan tab and 1 the manual one, and the pages must be added below
    // in that order.
    for (int index = 0; index < 2; ++index) {
        auto* button = tabs->addSegment(QString::fromLatin1(tabTitles[index].first), index, 1);
        button->setSystemName(tabTitles[index].second);
        button->setObjectName(QString::fromLatin1(tabTitles[index].first));
    }
    tabRow->addWidget(tabs);
    column->addLayout(tabRow);
    pages_ = new QStackedWidget();
    column->addWidget(pages_, 1);
    // idClicked comes from the user's clicks and not from setChecked(), so refresh() can check a
    // tab without ending up here again.
    QObject::connect(tabs_, &QButtonGroup::idClicked, this, [this](int id) {
        model_->selection = id;
        refresh();
    });

    // Scan Screen.
    scanPage_ = new QWidget();
    auto* scanColumn = new QVBoxLayout(scanPage_);
    scanColumn->setContentsMargins(0, space::lg, 0, 0);
    // The drop state is passed as a function, so the scan view reads the model's current value
    // each time it asks and keeps no copy that could go stale.
    scan_ = new ScreenScanView([this] { return model_->isTargeted; },
                               [this](const QImage& frame) { processImage(frame); },
                               [this] { openImporter(); }, *services_.capture, services_.frames());
    scanColumn->addWidget(scan_);
    banner_ = new ErrorBanner([this] { model_->dismissBanner(); });
    // The banner is a child of the scan page but not in its layout: it floats over the scan view,
    // disappears with the page when the manual tab is chosen, and has to be positioned by
    // placeBanner().
    banner_->setParent(scanPage_);
    banner_->hide();
    bannerText_ = static_cast<ErrorBanner*>(banner_)->text();
    // placeBanner() casts the banner's effect back to this type without a check, so no other kind
    // of effect may take its place.
    banner_->setGraphicsEffect(new QGraphicsOpacityEffect(banner_));
    // The banner comes in from the bottom edge and leaves to it, fading as
    // it goes.
    bannerMotion_ = new QVariantAnimation(this);
    bannerMotion_->setDuration(300);
    bannerMotion_->setEasingCurve(QEasingCurve::InOutQuad);
    QObject::connect(bannerMotion_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        bannerShown_ = value.toDouble();
        placeBanner();
    });
    // The banner is hidden only once it has slid out, as hiding it earlier would cut the motion
    // short. One that has come in ends at 1 and stays. An animation stopped midway by moveBanner()
    // does not emit finished.
    QObject::connect(bannerMotion_, &QVariantAnimation::finished, this, [this] {
        if (bannerShown_ <= 0) {
            banner_->hide();
        }
    });
    pages_->addWidget(scanPage_);

    pages_->addWidget(makeManualEntry());

    model_->onChange = [this] { refresh(); };
    refresh();
}

AddAccountView::~AddAccountView() {
    // The callback captures this view, so it is removed before members and child widgets go; a
    // change in the model during teardown must not reach refresh().
    model_->onChange = nullptr;
}

// Test hook: tests press a tab.
QPushButton* AddAccountView::tabButton(int tab) const {
    return qobject_cast<QPushButton*>(tabs_->button(tab));
}

// The label must match exactly; an unknown one gives null, so callers have to check.
QLineEdit* AddAccountView::field(const std::string& label) const {
    for (const auto& [name, field] : fields_) {
        if (name == label) {
            return field;
        }
    }
    return nullptr;
}

void AddAccountView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A widget can be shown more than once, for example after being hidden, so the flag lets
    // appear() run the first time only.
    if (!appeared_) {
        appeared_ = true;
        model_->appear();
        // Copies the model's folder into the form, but only over an empty field, so text already
        // there is kept. setText() fires textChanged, which writes the same string back to the
        // model.
        if (auto* folder = field("Folder Path (optional)"); folder != nullptr && folder->text().isEmpty()) {
            folder->setText(QString::fromStdString(model_->folderPath));
        }
    }
}

void AddAccountView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeBanner();
}

// Sets the banner's place from bannerShown_, which runs from 0 (out) to 1 (in). On a page 500 high
// with a banner 40 high, rest is 410 and travel 90: at 1 the top edge is at 410, at 0.5 at 455,
// and at 0 at 500, just below the page. The 32 taken off the width leaves 16 on each side.
void AddAccountView::placeBanner() {
    const int width = scanPage_->width() - 32;
    // The text wraps, so the height depends on the width. heightForWidth() is negative when the
    // layout has no such dependence, and the size hint then decides.
    const int height =
        banner_->heightForWidth(width) > 0 ? banner_->heightForWidth(width) : banner_->sizeHint().height();
    const int rest = scanPage_->height() - 50 - height;
    const int travel = scanPage_->height() - rest;
    banner_->setGeometry(16, rest + static_cast<int>(std::lround((1 - bannerShown_) * travel)), width,
                         height);
    static_cast<QGraphicsOpacityEffect*>(banner_->graphicsEffect())->setOpacity(bannerShown_);
    banner_->raise();
}

// refresh() calls this after every change in the model, mostly with nothing new to do. The first
// test leaves a slide towards the same target running, where a restart would make it stutter; the
// second does nothing when the banner is already there.
void AddAccountView::moveBanner(double target) {
    if (bannerMotion_->state() == QAbstractAnimation::Running &&
        bannerMotion_->endValue().toDouble() == target) {
        return;
    }
    if (bannerMotion_->state() != QAbstractAnimation::Running && bannerShown_ == target) {
        return;
    }
    bannerMotion_->stop();
    // With motion reduced the animation never starts, so its two handlers do not run; this branch
    // has to place and hide the banner itself.
    if (KitTheme::current().reduceMotion()) {
        bannerShown_ = target;
        placeBanner();
        banner_->setVisible(target > 0);
        return;
    }
    // Starts from where the banner is now: if the error is cleared at 0.4 of the way in, the
    // banner turns back from there without jumping to its full position.
    bannerMotion_->setStartValue(bannerShown_);
    bannerMotion_->setEndValue(target);
    bannerMotion_->start();
}

// Can be called at any time and any number of times: each step compares with the model or sets a
// value outright, and the prompts open only if they are not already up.
void AddAccountView::refresh() {
    if (auto* button = tabs_->button(model_->selection); button != nullptr && !button->isChecked()) {
        button->setChecked(true);
    }
    pages_->setCurrentIndex(model_->selection);
    if (model_->scanError) {
        static_cast<ErrorBanner*>(banner_)->setMessage(*model_->scanError);
        banner_->show();
        // A new message may need another height, and moveBanner() returns early when the banner is
        // already in, so it is placed here first.
        placeBanner();
        moveBanner(1);
    } else if (!banner_->isHidden()) {
        // isHidden() looks at the banner's own flag. isVisible() would be false while the manual
        // tab is in front, and a cleared error would then leave its banner behind. The old text
        // stays for the slide out.
        moveBanner(0);
    }
    scan_->refreshDropZone();
    save_->setEnabled(model_->canSaveManualEntry());

    if (model_->showDuplicateAlert && !duplicate_) {
        // Read without a check below, so duplicateAlert() must have a value whenever
        // showDuplicateAlert is true.
        auto alert = model_->duplicateAlert();
        duplicate_ = makeAlertBox(*alert, this);
        duplicate_->setObjectName(QStringLiteral("DuplicateAccountAlert"));
        duplicate_->setAttribute(Qt::WA_DeleteOnClose);
        // The clicked button is recognised by its object name, which has to equal the title in the
        // alert's content; two buttons with the same title would both have their actions run. The
        // list is copied into the lambda because alert is gone when refresh() returns.
        QObject::connect(duplicate_, &QMessageBox::buttonClicked, this,
                         [buttons = alert->buttons](QAbstractButton* clicked) {
                             for (const auto& button : buttons) {
                                 if (clicked->objectName() == QString::fromStdString(button.title) &&
                                     button.action) {
                                     button.action();
                                 }
                             }
                         });
        // finished is emitted for Escape as well as for a button, so onDismiss runs whichever way
        // the box closes.
        QObject::connect(duplicate_, &QDialog::finished, this, [onDismiss = alert->onDismiss] {
            if (onDismiss) {
                onDismiss();
            }
        });
        // open() returns at once, unlike exec(), so refresh() does not wait here for the answer.
        duplicate_->open();
    }
    if (model_->showMissingWebsiteURLAlert && !website_) {
        website_ = new WebsitePrompt(
            [this](bool save, const std::string& text) {
                // The text is stored right away because the prompt and its field may be gone when
                // the deferred answer runs. With this view as the timer's context, the answer is
                // dropped if the view is destroyed first.
                model_->scannedWebsiteURLText = text;
                // The model's next steps may close the sheet: after the
                // prompt has gone.
                QTimer::singleShot(0, this, [this, save] { model_->answerWebsitePrompt(save); });
            },
            this);
        website_->setAttribute(Qt::WA_DeleteOnClose);
        website_->open();
    }
}

void AddAccountView::openImporter() {
    // True exactly while the chooser runs; whatever the nested event loop of the default chooser
    // runs in the meantime sees it set.
    model_->isImporting = true;
    const auto chosen = services_.chooseImageFile(this);
    model_->isImporting = false;
    if (!chosen) {
        return;
    }
    handleImportResult(chosen);
}

void AddAccountView::handleImportResult(const std::optional<QString>& path) {
    if (!path) {
        return;
    }
    const QImage image = readImageFile(*path);
    // A chosen file that cannot be read is reported to the model, whereas a drop that cannot be
    // read passes without a message.
    if (image.isNull()) {
        model_->importedFileUnreadable();
        return;
    }
    processImage(image);
}

void AddAccountView::processImage(const QImage& image) {
    model_->processImage(grayImage(image));
}

void AddAccountView::dragEnterEvent(QDragEnterEvent* event) {
    // Drags are accepted on the scan tab only. Qt sends no drop for a drag that was not accepted,
    // so dropEvent() does not look at the tab again.
    if (pages_->currentIndex() == AddAccountModel::scanTab && offersImage(*event->mimeData())) {
        model_->isTargeted = true;
        refresh();
        event->acceptProposedAction();
        return;
    }
    event->ignore();
}

void AddAccountView::dragLeaveEvent(QDragLeaveEvent* event) {
    QWidget::dragLeaveEvent(event);
    model_->isTargeted = false;
    refresh();
}

void AddAccountView::dropEvent(QDropEvent* event) {
    // A drop is not followed by a leave event, so the target state is cleared here too, before the
    // checks that may return early.
    model_->isTargeted = false;
    refresh();
    if (event->mimeData() == nullptr ||
        (!event->mimeData()->hasImage() && event->mimeData()->urls().isEmpty())) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // An image that cannot be read is dropped silently.
    const QImage image = droppedImage(*event->mimeData());
    if (!image.isNull()) {
        processImage(image);
    }
}

} // namespace quorvel
