#pragma once

#include "KeysteadUI/AccountDetail/Models/AccountDetailContent.hpp"
#include "KeysteadUI/Kit/Models/ClipboardWriting.hpp"
#include "KeysteadUI/Kit/Models/Scheduler.hpp"

#include "KeysteadCore/OTP/Account.hpp"

#include <QScrollArea>

#include <functional>
#include <string>

namespace quorvel {

class DetailHero;
class HeroCodeCard;
class HoverGlassButton;

// A titled card of labelled rows, dividers between them.
QWidget* detailSection(const std::string& title, const std::vector<AccountDetailContent::Row>& rows,
                       QWidget* parent = nullptr);

// The detail pane of one OTP account: the header with the issuer's tile,
// name and actions, the live code, the "Details" card and the creation
// date. Its host feeds it the code and the seconds left every second.
class AccountDetailView final : public QScrollArea {
public:
    AccountDetailView(const Account& account, std::string code, double remaining,
                      std::function<void()> onEdit, std::function<void()> onDelete,
                      std::function<void()> onToggleFavorite, ClipboardWriting& clipboard,
                      Scheduler& scheduler, QWidget* parent = nullptr);

    void setCode(std::string code, double remaining);
    const Account& account() const noexcept { return account_; }
    const AccountDetailContent& content() const noexcept { return content_; }
    DetailHero* hero() const noexcept { return hero_; }
    HeroCodeCard* codeCard() const noexcept { return card_; }
    HoverGlassButton* deleteButton() const noexcept { return delete_; }

private:
    Account account_;
    AccountDetailContent content_;
    std::string code_;
    DetailHero* hero_ = nullptr;
    HeroCodeCard* card_ = nullptr;
    HoverGlassButton* edit_ = nullptr;
    HoverGlassButton* delete_ = nullptr;
    HoverGlassButton* favorite_ = nullptr;
};

} // namespace quorvel
