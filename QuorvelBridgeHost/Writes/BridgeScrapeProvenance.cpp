#include "QuorvelBridgeHost/Writes/BridgeScrapeProvenance.hpp"

namespace quorvel {

BridgeScrapeProvenance::BridgeScrapeProvenance(bool isScraped, std::optional<std::string> machineName,
                                               std::optional<std::string> machineId)
    : isScraped_(isScraped) {
    if (isScraped) {
        machineName_ = std::move(machineName);
        machineId_ = std::move(machineId);
    }
}

BridgeScrapeProvenance BridgeScrapeProvenance::merging(std::optional<bool> isScraped,
                                                       std::optional<std::string> machineName,
                                                       std::optional<std::string> machineId,
                                                       const BridgeScrapeProvenance& existing) {
    const bool scraped = isScraped.value_or(existing.isScraped_);
    return {scraped, machineName ? std::move(machineName) : existing.machineName_,
            machineId ? std::move(machineId) : existing.machineId_};
}

} // namespace quorvel
