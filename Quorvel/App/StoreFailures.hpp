#pragma once

#include "KeysteadData/Legacy/LegacyICloudSyncReconciliation.hpp"

#include "Platform/Result/LocalizedError.hpp"

#include <exception>

namespace quorvel {

// Runs a store's work for a list's repository: the stores' errors come out
// as the list's own `Failure`, worded as their descriptions say.
template <class Failure, class Work>
auto asListFailures(Work&& work) -> decltype(work()) {
    try {
        return work();
    } catch (const platform::LocalizedError& error) {
        throw Failure(error.localizedDescription());
    } catch (const LegacyICloudSyncReconciliationError& error) {
        throw Failure(error.description());
    } catch (const Failure&) {
        throw;
    } catch (const std::exception& error) {
        throw Failure(error.what());
    }
}

} // namespace quorvel
