#pragma once

#include <optional>
#include <string>

namespace quorvel {

// Where a vault item that a workspace scrape moved into the vault came from.
// A provenance without the scrape flag never names a machine.
class BridgeScrapeProvenance {
public:
    BridgeScrapeProvenance(bool isScraped, std::optional<std::string> machineName,
                           std::optional<std::string> machineId);

    // The provenance after a write that may leave any of the three
    // unstated: what it states replaces, what it leaves out stays, and an
    // item that ends up not scraped names no machine.
    static BridgeScrapeProvenance merging(std::optional<bool> isScraped,
                                          std::optional<std::string> machineName,
                                          std::optional<std::string> machineId,
                                          const BridgeScrapeProvenance& existing);

    bool isScraped() const noexcept { return isScraped_; }
    const std::optional<std::string>& machineName() const noexcept { return machineName_; }
    const std::optional<std::string>& machineId() const noexcept { return machineId_; }

    friend bool operator==(const BridgeScrapeProvenance&, const BridgeScrapeProvenance&) = default;

private:
    bool isScraped_;
    std::optional<std::string> machineName_;
    std::optional<std::string> machineId_;
};

} // namespace quorvel
