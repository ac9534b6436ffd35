#pragma once

#include "KeysteadUI/ApprovalPanels/Models/BridgeApprovalModels.hpp"

#include "Platform/Files/Uuid.hpp"

#include <functional>
#include <string>

// The two ways between the approver and the panels: the panels show what the
// approver asks, and ask the person's confirmation through the approver's
// side.
namespace quorvel {

// Device-owner confirmation keyed by request identifier. Main thread only;
// `done` runs on the main thread, once.
class BiometricAuthenticating {
public:
    // Why a confirmation ended: the person confirmed, closed it (or it was
    // ended or could not start), or typed a password the system refused.
    enum class Answer { confirmed, declined, refused };

    virtual ~BiometricAuthenticating() = default;
    virtual bool canAuthenticate() = 0;
    virtual void authenticate(const std::string& reason, const platform::Uuid& requestID,
                              std::function<void(bool confirmed)> done) = 0;
    // The same confirmation, telling a refused password from a declined
    // one; by default every unconfirmed answer counts as declined.
    virtual void authenticateTellingWhy(const std::string& reason, const platform::Uuid& requestID,
                                        std::function<void(Answer)> done) {
        authenticate(reason, requestID, [done = std::move(done)](bool confirmed) {
            done(confirmed ? Answer::confirmed : Answer::declined);
        });
    }
    virtual void cancel(const platform::Uuid& requestID) = 0;
};

// Shows and closes the context panel of each request. Main thread only.
class BridgeApprovalContextPresenting {
public:
    virtual ~BridgeApprovalContextPresenting() = default;
    virtual void show(const BridgeApprovalPresentationContext& context, const platform::Uuid& requestID) = 0;
    virtual void close(const platform::Uuid& requestID) = 0;
};

} // namespace quorvel
