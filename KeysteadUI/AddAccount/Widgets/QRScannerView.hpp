#pragma once

#include <QWidget>

#include <functional>
#include <string>

class QPushButton;

namespace quorvel {

// Where a camera scanner would be: this computer scans the screen instead,
// so it only offers a fixed example link as if a code had been read. No
// screen shows it.
class QRScannerView final : public QWidget {
public:
    static constexpr const char* exampleLink =
        "otpauth://totp/Example:Alice?secret=JBSWY3DPEHPK3PXP&issuer=Example";

    explicit QRScannerView(std::function<void(const std::string&)> onCodeFound, QWidget* parent = nullptr);
    QPushButton* simulateButton() const noexcept { return simulate_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPushButton* simulate_;
};

} // namespace quorvel
