/*
 * Builds the Remote Approval card and keeps it in step with the pairing state held by the view
 * model. RemoteApprovalCardLayout creates the widgets for all states once and records them in
 * RemoteApprovalCardParts; RemoteApprovalCardState then shows the group that matches the current
 * state. Buttons call the view model, and the card changes only when show() next runs through the
 * window's refreshers. While an offer or a code is pending, a one-second timer asks the window to
 * refresh so the countdown moves. Forgetting a paired phone first goes through a confirmation box.
 */
#include "KeysteadUI/Settings/Widgets/SettingsParts.hpp"
#include "KeysteadUI/Settings/Widgets/SettingsWindow.hpp"

#include "KeysteadUI/FirstRunSetup/Widgets/GlobalAgentRulesSettingsRows.hpp"
#include "KeysteadUI/Kit/Widgets/KitFormControls.hpp"
#include "KeysteadUI/Kit/Widgets/KitMetrics.hpp"
#include "KeysteadUI/Kit/Widgets/KitViews.hpp"
#include "KeysteadUI/Kit/Widgets/SymbolIcons.hpp"
#include "KeysteadUI/Settings/Widgets/ExportSheet.hpp"

#include "Platform/Files/Paths.hpp"
#include "Platform/Log/Log.hpp"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEnterEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QSlider>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <algorithm>

namespace quorvel {

using namespace settingsParts;

namespace {

// The Remote Approval card's widgets, a group for each pairing state.
struct RemoteApprovalCardParts {
    // The holder of a group: hiding it hides everything in it, so show() switches states through
    // the four holders. The pointers here do not own; the widgets belong to their Qt parents.
    QWidget* unpaired = nullptr;
    KitButton* pair = nullptr;

    QWidget* challenge = nullptr;
    QLabel* qrImage = nullptr;
    // Takes the place of qrImage when the payload could not be drawn; showChallenge() shows one or
    // the other.
    SymbolLabel* qrMissing = nullptr;
    KitButton* copy = nullptr;
    SymbolLabel* copied = nullptr;
    QLabel* challengeSeconds = nullptr;
    QWidget* challengeWaiting = nullptr;
    KitButton* cancelChallenge = nullptr;

    QWidget* verification = nullptr;
    QLabel* code = nullptr;
    QLabel* verificationSeconds = nullptr;
    QWidget* verificationWaiting = nullptr;
    KitButton* confirm = nullptr;
    KitButton* cancelVerification = nullptr;

    QWidget* paired = nullptr;
    SymbolLabel* pairedWith = nullptr;
    QLabel* fingerprint = nullptr;
    QLabel* consentText = nullptr;
    KitButton* reenable = nullptr;
    KitButton* forget = nullptr;

    SymbolLabel* error = nullptr;
    // Made by buildRemoteApprovalCard() rather than by the layout class, and started and stopped
    // by show().
    QTimer* ticks = nullptr;
};

// Lays out each state's group of the card into `parts`.
class RemoteApprovalCardLayout {
public:
    // Keeps references to the theme and to `parts`, so it is meant to live only while the card is
    // being built. The add methods append to `stack`, and the order of their calls is the order
    // from top to bottom.
    RemoteApprovalCardLayout(const SettingsLook& theme, Card* card, QVBoxLayout* stack,
                             RemoteApprovalCardParts& parts)
        : theme_(theme), card_(card), stack_(stack), parts_(parts) {}

    void addUnpaired() {
        // group() writes parts_.unpaired before it returns. It has to come first here and in the
        // other add methods, because the widgets that follow take that holder as their parent.
        auto* unpaired = group(parts_.unpaired);
        // Its text does not change with the state, so it is not recorded in parts_.
        auto* notPaired = new SymbolLabel(theme_, SettingsFonts::bodyMedium, parts_.unpaired);
        notPaired->setObjectName(QStringLiteral("notPairedLabel"));
        notPaired->set("iphone.gen3", QStringLiteral("Not paired"), Colors::textSecondary);
        unpaired->addWidget(notPaired);
        unpaired->addWidget(text(
            QStringLiteral("Pair one phone to approve Agent JIT and SSH requests remotely. Pairing needs a "
                           "phone app that speaks the pairing protocol; none ships with Quorvel. Requests "
                           "and answers pass sealed through the local record store, and vault secrets "
                           "stay on this computer."),
            theme_, SettingsFonts::caption, Colors::textSecondary, parts_.unpaired));
        // The button starts as a child of the card; adding it to the group's layout moves it under
        // the holder, so it hides with its group.
        parts_.pair = button("Pair Phone", "pairPhoneButton", KitButtonStyle::primary);
        unpaired->addWidget(parts_.pair, 0, Qt::AlignLeft);
    }

    // The offer and its QR code.
    void addChallenge() {
        auto* challenge = group(parts_.challenge);
        challenge->addWidget(text(
            QStringLiteral("Scan this code with a phone app that speaks the pairing protocol. It expires "
                           "after five minutes."),
            theme_, SettingsFonts::caption, Colors::textSecondary, parts_.challenge));
        auto* qrImage = new QLabel(parts_.challenge);
        qrImage->setObjectName(QStringLiteral("pairingQRCode"));
        qrImage->setAccessibleName(QStringLiteral("Remote approval pairing QR code"));
        qrImage->setAutoFillBackground(true);
        // With the white fill, the margins leave a light border around the code in either
        // appearance. A scanner needs that border to find the code's edge, and a dark card would
        // otherwise reach right up to it.
        qrImage->setContentsMargins(space::margins(space::md));
        QPalette white = qrImage->palette();
        white.setColor(QPalette::Window, Qt::white);
        qrImage->setPalette(white);
        challenge->addWidget(qrImage, 0, Qt::AlignLeft);
        parts_.qrImage = qrImage;
        parts_.qrMissing = new SymbolLabel(theme_, SettingsFonts::caption, parts_.challenge);
        // Symbol and text are set once here; from then on only the visibility changes, as with the
        // copied mark below.
        parts_.qrMissing->set("qrcode", QStringLiteral("QR code unavailable"), Colors::destructive);
        challenge->addWidget(parts_.qrMissing);
        parts_.copy = button("Copy Pairing Payload", "copyPairingPayloadButton", KitButtonStyle::secondary);
        challenge->addWidget(parts_.copy, 0, Qt::AlignLeft);
        parts_.copied = new SymbolLabel(theme_, SettingsFonts::caption, parts_.challenge);
        parts_.copied->set("checkmark.circle.fill", QStringLiteral("Pairing payload copied"),
                           Colors::success);
        challenge->addWidget(parts_.copied);
        countdown(challenge, QStringLiteral("Waiting for the phone…"), parts_.challengeSeconds,
                  parts_.challengeWaiting);
        parts_.cancelChallenge = button("Cancel Pairing", "cancelPairingButton", KitButtonStyle::destructive);
        challenge->addWidget(parts_.cancelChallenge, 0, Qt::AlignLeft);
    }

    // The six-digit code.
    void addVerification() {
        auto* verification = group(parts_.verification);
        verification->addWidget(text(QStringLiteral("Confirm that this code matches the code on your phone."),
                                     theme_, SettingsFonts::caption, Colors::textSecondary,
                                     parts_.verification));
        // Starts empty; showVerification() fills in the code each time the card is shown in this
        // state.
        auto* code = text(QString(), theme_, typography::monoLargeTitle(FontWeight::bold),
                          Colors::textPrimary, parts_.verification);
        code->setObjectName(QStringLiteral("pairingCode"));
        code->setTextInteractionFlags(Qt::TextSelectableByMouse);
        code->setAccessibleName(QStringLiteral("Pairing confirmation code"));
        verification->addWidget(code);
        parts_.code = code;
        // Passes the two fields by reference, so the same helper fills this group's countdown and
        // the challenge's without mixing them up.
        countdown(verification, QStringLiteral("Waiting for the phone to finish…"),
                  parts_.verificationSeconds, parts_.verificationWaiting);
        parts_.confirm = button("Confirm Pairing", "confirmPairingButton", KitButtonStyle::primary);
        verification->addWidget(parts_.confirm, 0, Qt::AlignLeft);
        parts_.cancelVerification =
            button("Cancel Pairing", "cancelVerificationButton", KitButtonStyle::destructive);
        verification->addWidget(parts_.cancelVerification, 0, Qt::AlignLeft);
    }

    // The paired phone.
    void addPaired() {
        auto* paired = group(parts_.paired);
        parts_.pairedWith = new SymbolLabel(theme_, SettingsFonts::bodyMedium, parts_.paired);
        parts_.pairedWith->setObjectName(QStringLiteral("pairedWithLabel"));
        paired->addWidget(parts_.pairedWith);
        // A column of its own, so the caption sits close to the fingerprint instead of at the
        // group's wider spacing.
        auto* fingerprintBlock = new QVBoxLayout();
        fingerprintBlock->setSpacing(space::hairline);
        fingerprintBlock->addWidget(text(QStringLiteral("Fingerprint"), theme_, SettingsFonts::caption,
                                         Colors::textSecondary, parts_.paired));
        auto* fingerprint =
            text(QString(), theme_, SettingsFonts::monoCaption2, Colors::textPrimary, parts_.paired);
        fingerprint->setObjectName(QStringLiteral("pairedFingerprint"));
        fingerprint->setTextInteractionFlags(Qt::TextSelectableByMouse);
        fingerprint->setAccessibleName(QStringLiteral("Paired phone fingerprint"));
        fingerprintBlock->addWidget(fingerprint);
        paired->addLayout(fingerprintBlock);
        parts_.fingerprint = fingerprint;
        parts_.consentText =
            text(QString(), theme_, SettingsFonts::caption, Colors::textSecondary, parts_.paired);
        parts_.consentText->setObjectName(QStringLiteral("legacyConsentText"));
        paired->addWidget(parts_.consentText);
        auto* actions = new QHBoxLayout();
        actions->setSpacing(space::sm);
        parts_.reenable =
            button("Re-enable Remote Approval", "reenableRemoteApprovalButton", KitButtonStyle::primary);
        parts_.forget = button("Forget Phone", "forgetPhoneButton", KitButtonStyle::destructive);
        actions->addWidget(parts_.reenable);
        actions->addWidget(parts_.forget);
        // Keeps the buttons to the left. When no consent is needed and Re-enable is hidden, Forget
        // Phone moves to the start of the row.
        actions->addStretch();
        paired->addLayout(actions);
    }

    // Goes straight into the card's stack and not into a group, so an error can show in whichever
    // state the pairing is.
    void addError() {
        parts_.error = new SymbolLabel(theme_, SettingsFonts::caption, card_);
        parts_.error->setObjectName(QStringLiteral("remoteApprovalError"));
        stack_->addWidget(parts_.error);
    }

private:
    // A state's group, in the card's stack, with its column.
    QVBoxLayout* group(QWidget*& holder) {
        // `holder` is a reference to the field in parts_, so this assignment is what makes the
        // group reachable for show().
        holder = new QWidget(card_);
        auto* layout = new QVBoxLayout(holder);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(space::md);
        stack_->addWidget(holder);
        return layout;
    }

    // The title doubles as the accessible name, while `name` is the object name by which the
    // widget can be looked up.
    KitButton* button(const char* title, const char* name, KitButtonStyle style) {
        auto* pressed = new KitButton(QString::fromUtf8(title), style, card_);
        pressed->setObjectName(QString::fromUtf8(name));
        pressed->setAccessibleName(QString::fromUtf8(title));
        return pressed;
    }

    // The countdown and its waiting line, as both pairing states show them.
    void countdown(QVBoxLayout* into, const QString& waitingText, QLabel*& seconds, QWidget*& waiting) {
        // Both widgets start under the card and move under the group's holder when `into` takes
        // them.
        seconds = text(QString(), theme_, SettingsFonts::monoCaption2, Colors::textSecondary, card_);
        seconds->setAccessibleName(QStringLiteral("Pairing time remaining"));
        into->addWidget(seconds);
        waiting = new QWidget(card_);
        auto* row = new QHBoxLayout(waiting);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(space::sm);
        auto* spinner = new QProgressBar(waiting);
        // A range from 0 to 0 puts a QProgressBar in its busy state, which moves without a value
        // to report.
        spinner->setRange(0, 0);
        spinner->setFixedSize(30, 6);
        spinner->setTextVisible(false);
        row->addStretch();
        row->addWidget(spinner);
        auto* line = text(waitingText, theme_, SettingsFonts::caption, Colors::textSecondary, waiting);
        // text() turns wrapping on. Between the two stretches a wrapping label could be squeezed
        // into several lines, so this one is kept on a single line.
        line->setWordWrap(false);
        row->addWidget(line);
        row->addStretch();
        waiting->setAccessibleName(waitingText);
        into->addWidget(waiting);
    }

    const SettingsLook& theme_;
    Card* card_;
    QVBoxLayout* stack_;
    RemoteApprovalCardParts& parts_;
};

// The pairing payload as a QR code, fitted into 240 by 240 with the same
// whole number of pixels for every module: a fractional scale leaves
// modules of unequal widths, which a camera cannot read once the payload
// makes them small. Null when the payload cannot be drawn.
QPixmap remoteApprovalQRPixmap(const std::string& payload) {
    // No code comes back for a payload that cannot be encoded; the null pixmap then tells
    // showChallenge() to show the missing notice.
    const auto qr = remoteApprovalPairingQRCode(payload);
    if (!qr) {
        return {};
    }
    // One image pixel per module for now. In this format a pixel holds an index into the colour
    // table, so setPixel() below takes 0 for white and 1 for black, not a colour.
    QImage modules(qr->size, qr->size, QImage::Format_Mono);
    modules.setColor(0, qRgb(255, 255, 255));
    modules.setColor(1, qRgb(0, 0, 0));
    for (int y = 0; y < qr->size; ++y) {
        for (int x = 0; x < qr->size; ++x) {
            modules.setPixel(x, y, qr->dark(x, y) ? 1 : 0);
        }
    }
    // Integer division rounds down: 57 modules give 240 / 57 = 4 pixels each and an image 228
    // wide, 25 modules give 9 and 225. The lower bound of 1 keeps the scale from falling to 0,
    // which would leave an empty image.
    const int perModule = std::max(1, 240 / qr->size);
    // scaled() uses the fast transformation by default, which repeats pixels without blending
    // them, so module edges stay sharp.
    return QPixmap::fromImage(modules.scaled(qr->size * perModule, qr->size * perModule));
}

// What the card shows of the pairing as it stands. The payload drawn last
// is kept so the code is drawn again only for a new one; the payload copied
// last marks the copy until another payload shows.
class RemoteApprovalCardState {
public:
    // Copies `parts`, so the widgets must all have been created by then; a pointer filled in later
    // would stay null here. The theme and the view model are held by reference and must outlive
    // this object.
    RemoteApprovalCardState(const SettingsLook& theme, const RemoteApprovalCardParts& parts,
                            RemoteApprovalViewModel& remote)
        : theme_(theme), parts_(parts), remote_(remote) {}

    // Written by the Copy button's handler once the clipboard is seen to hold the payload. Empty
    // until the first copy, and then equal to no offer.
    std::optional<std::string> copiedPayload;

    // Brings the whole card in line with the view model. It can run as often as the window
    // refreshes, since it sets each widget from the current state and redraws the QR code only
    // when the payload changes.
    void show() {
        const auto& state = remote_.snapshot().pairing.state;
        const bool working = remote_.isWorking();
        // The state is a variant, so at most one of these pointers is set and at most one group
        // ends up visible.
        const auto* offer = std::get_if<RemoteApprovalPairingStatus::MacChallenge>(&state);
        const auto* check = std::get_if<RemoteApprovalPairingStatus::Verification>(&state);
        const auto* peer = std::get_if<RemoteApprovalPairingStatus::Paired>(&state);
        parts_.unpaired->setVisible(std::holds_alternative<RemoteApprovalPairingStatus::Unpaired>(state));
        parts_.challenge->setVisible(offer != nullptr);
        parts_.verification->setVisible(check != nullptr);
        parts_.paired->setVisible(peer != nullptr);
        // While the view model is working, these buttons are disabled so that no second request
        // starts. Confirm is left to showVerification(), as it depends on the time left too, and
        // Copy stays enabled because it only reads the offer.
        parts_.pair->setEnabled(!working);
        parts_.cancelChallenge->setEnabled(!working);
        parts_.cancelVerification->setEnabled(!working);
        parts_.reenable->setEnabled(!working);
        parts_.forget->setEnabled(!working);
        if (offer != nullptr) {
            showChallenge(*offer);
        }
        if (check != nullptr) {
            showVerification(*check, working);
        }
        if (peer != nullptr) {
            showPaired(*peer);
        }
        const bool counting = offer != nullptr || check != nullptr;
        // Only a change starts or stops the timer. Calling start() on a running QTimer begins its
        // interval again, so a refresh between two ticks would push the next one back.
        if (counting != parts_.ticks->isActive()) {
            counting ? parts_.ticks->start() : parts_.ticks->stop();
        }
        // Set apart from the state: a message shows beside whichever group is visible and goes
        // away once the view model holds none.
        parts_.error->setVisible(remote_.errorMessage().has_value());
        if (remote_.errorMessage()) {
            parts_.error->set("exclamationmark.triangle.fill",
                              QString::fromStdString(*remote_.errorMessage()), Colors::destructive);
        }
    }

private:
    // Writes the time left into `label` and returns it, so the caller decides about waiting lines
    // and buttons from the same clock reading the label shows. With 1 second left the text is
    // still in the secondary colour; at 0 it turns to the destructive one.
    std::int64_t showSeconds(QLabel* label, std::int64_t expiry) {
        const auto left = remoteApprovalSecondsRemaining(expiry, remote_.nowMilliseconds());
        label->setText(QStringLiteral("Expires in ") + QString::number(left) + QStringLiteral(" seconds"));
        label->setAccessibleDescription(QString::number(left) + QStringLiteral(" seconds"));
        recolour(label, theme_, left < 1 ? Colors::destructive : Colors::textSecondary);
        return left;
    }

    void showChallenge(const RemoteApprovalPairingStatus::MacChallenge& offer) {
        // An empty optional differs from any string, so the first offer is always drawn. The
        // payload is recorded before drawing, so one that cannot be drawn is not tried again at
        // every tick.
        if (drawnPayload_ != offer.qrPayload) {
            drawnPayload_ = offer.qrPayload;
            const auto drawn = remoteApprovalQRPixmap(offer.qrPayload);
            parts_.qrImage->setPixmap(drawn);
            parts_.qrImage->setVisible(!drawn.isNull());
            parts_.qrMissing->setVisible(drawn.isNull());
        }
        // Compared with the offer on show, so the mark disappears by itself when a new payload
        // replaces the copied one.
        parts_.copied->setVisible(copiedPayload == offer.qrPayload);
        // The waiting line goes once less than a second is left, while the countdown stays and
        // reads as expired.
        parts_.challengeWaiting->setVisible(
            showSeconds(parts_.challengeSeconds, offer.expiresAtMilliseconds) >= 1);
    }

    // Confirm and the waiting line take turns: before confirming the button shows, afterwards the
    // line does, as long as time is left. With 0 seconds left and nothing confirmed, the button
    // stays visible but disabled and the line is hidden.
    void showVerification(const RemoteApprovalPairingStatus::Verification& check, bool working) {
        parts_.code->setText(QString::fromStdString(check.code));
        parts_.code->setAccessibleDescription(QString::fromStdString(check.code));
        const auto left = showSeconds(parts_.verificationSeconds, check.expiresAtMilliseconds);
        parts_.verificationWaiting->setVisible(remote_.didConfirmPairing() && left >= 1);
        parts_.confirm->setVisible(!remote_.didConfirmPairing());
        parts_.confirm->setEnabled(left >= 1 && !working);
    }

    // One consent flag drives three things: the warning colour of the name, the explanation, and
    // the Re-enable button. Forget Phone is offered with or without it.
    void showPaired(const RemoteApprovalPairingStatus::Paired& peer) {
        const auto label = QString::fromStdString(peer.peer.label);
        const bool consent = remote_.needsLegacyConsent();
        parts_.pairedWith->set("iphone.gen3", QStringLiteral("Paired with ") + label,
                               consent ? Colors::warning : Colors::success);
        parts_.fingerprint->setText(
            QString::fromStdString(remoteApprovalFingerprintText(peer.peer.signingKeyFingerprint)));
        // Filled in even when no consent is needed; the visibility set below decides whether it is
        // seen.
        parts_.consentText->setText(
            QStringLiteral("Remote Approval with ") + label +
            QStringLiteral(" was previously disabled. Re-enable it to allow remote Agent "
                           "JIT and SSH approvals, or forget this phone."));
        parts_.consentText->setVisible(consent);
        parts_.reenable->setVisible(consent);
    }

    // The window's, which outlives the card.
    const SettingsLook& theme_;
    // A copy, because the struct it came from is a local of buildRemoteApprovalCard() and is gone
    // once the card is built.
    RemoteApprovalCardParts parts_;
    RemoteApprovalViewModel& remote_;
    // The payload that qrImage and qrMissing stand for at present, whether or not drawing it
    // worked.
    std::optional<std::string> drawnPayload_;
};

} // namespace

// Remote Approval: pairing one phone, its code, the paired phone, and the
// consent an upgraded installation waits for.
QLayout* SettingsWindow::buildRemoteApprovalCard(QWidget* page) {
    // options_.remoteApproval must be set before this is called. The handlers below keep this
    // reference, so the view model has to stay alive as long as the card's buttons can be pressed.
    auto& remote = *options_.remoteApproval;
    auto* card = new Card(theme_, false, page);
    card->setObjectName(QStringLiteral("remoteApprovalCard"));
    auto* stack = new QVBoxLayout(card);
    stack->setContentsMargins(space::margins(space::lg));
    stack->setSpacing(space::md);
    RemoteApprovalCardParts parts;
    // Fills `parts` through its reference. Nothing is hidden yet after these calls: the groups are
    // sorted out by the first show().
    RemoteApprovalCardLayout layout(theme_, card, stack, parts);
    layout.addUnpaired();
    layout.addChallenge();
    layout.addVerification();
    layout.addPaired();
    layout.addError();
    // A child of the card, so it ends with it. It is only configured here; show() starts it when
    // there is something to count down.
    parts.ticks = new QTimer(card);
    parts.ticks->setInterval(1000);
    connect(parts.ticks, &QTimer::timeout, this, [this] { refresh(); });
    // Made after the groups and the timer, since it copies `parts`. It is shared by the Copy
    // handler, which records the copied payload, and by the refresher, which reads it.
    const auto shown = std::make_shared<RemoteApprovalCardState>(theme_, parts, remote);

    connect(parts.pair, &QPushButton::clicked, this, [&remote] { remote.beginPairing(); });
    connect(parts.confirm, &QPushButton::clicked, this, [&remote] { remote.confirmPairing(); });
    // Cancelling an offer or a code uses the same call as forgetting a phone, but without asking
    // first, as no pairing has been completed.
    connect(parts.cancelChallenge, &QPushButton::clicked, this, [&remote] { remote.forgetPairedDevice(); });
    connect(parts.cancelVerification, &QPushButton::clicked, this,
            [&remote] { remote.forgetPairedDevice(); });
    connect(parts.reenable, &QPushButton::clicked, this, [&remote] { remote.reenableRemoteApproval(); });
    // Goes through the confirmation box instead of calling the view model directly.
    connect(parts.forget, &QPushButton::clicked, this, [this] { confirmForgettingPhone(); });
    // Looks the offer up at each press, because it may have changed or ended since the card was
    // built; without one nothing is copied.
    connect(parts.copy, &QPushButton::clicked, this, [this, &remote, shown] {
        const auto* offer =
            std::get_if<RemoteApprovalPairingStatus::MacChallenge>(&remote.snapshot().pairing.state);
        auto* clipboard = QGuiApplication::clipboard();
        if (offer == nullptr || clipboard == nullptr) {
            return;
        }
        const auto payload = QString::fromStdString(offer->qrPayload);
        // Clearing first makes the check below meaningful: if setText() had no effect, the same
        // payload left from an earlier copy could otherwise pass for a new one.
        clipboard->clear();
        clipboard->setText(payload);
        // The clipboard reports no failure; what it holds now tells.
        if (clipboard->text() == payload) {
            // Recorded before refresh(), so the show() that follows already finds the payload and
            // can display the mark.
            shown->copiedPayload = offer->qrPayload;
            refresh();
        }
    });
    // The refresher keeps the state object alive after this method returns. It writes to the
    // card's widgets through plain pointers, so the card must not be deleted while the entry is in
    // refreshers_.
    refreshers_.push_back([shown] { shown->show(); });
    return section(QStringLiteral("Remote Approval"), theme_, card, page);
}

// Asks before the pairing is dropped. The method returns as soon as the box is open; the answer
// arrives later through the signals connected here.
void SettingsWindow::confirmForgettingPhone() {
    auto* box = new QMessageBox(this);
    box->setObjectName(QStringLiteral("forgetPhoneAlert"));
    // The box deletes itself once closed, so presented_ must not keep pointing at it; both
    // handlers below reset it.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText);
    box->setWindowTitle(QStringLiteral("Forget paired phone?"));
    box->setText(QStringLiteral("Forget paired phone?"));
    box->setInformativeText(
        QStringLiteral("The phone will no longer be able to approve requests from this computer."));
    auto* forget = box->addButton(QStringLiteral("Forget Phone"), QMessageBox::DestructiveRole);
    // With Cancel as the default button, pressing Return does not forget the phone.
    box->setDefaultButton(box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole));
    connect(box, &QMessageBox::buttonClicked, this, [this, forget](QAbstractButton* pressed) {
        // Reset before the view model is called, so whatever that call sets off no longer finds a
        // box presented.
        presented_ = nullptr;
        if (pressed == forget) {
            options_.remoteApproval->forgetPairedDevice();
        }
    });
    // Covers closings that come without a button press, such as through the window's close
    // control; after a button press it merely resets the pointer again.
    connect(box, &QDialog::finished, this, [this](int) { presented_ = nullptr; });
    presented_ = box;
    // open() makes the box modal to the window without blocking, unlike exec(), so ticks and
    // refreshes go on behind it.
    box->open();
}

} // namespace quorvel
