#pragma once

#include "KeysteadData/Legacy/LegacyICloudSyncReconciliation.hpp"
#include "KeysteadUI/Kit/Models/FailureText.hpp"

#include "Platform/Result/LocalizedError.hpp"

#include <exception>
#include <string>
#include <string_view>

namespace quorvel {

// What a person is shown when one of the app's stores failed for a reason
// of no known type; the failure's words go to the log.
inline constexpr std::string_view storeFailureText =
    "Quorvel could not read or save its data. Try again, and restart Quorvel if it keeps failing.";

inline std::string untypedStoreFailureText(const std::exception& failure) {
    return untypedFailureText(failure, "A store's work", storeFailureText);
}

// Runs a store's work for a list's repository: the stores' errors come out
// as the list's own `Failure`, worded as their descriptions say; any other
// as the fixed text, logged.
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
        throw Failure(untypedStoreFailureText(error));
    }
}

} // namespace quorvel
