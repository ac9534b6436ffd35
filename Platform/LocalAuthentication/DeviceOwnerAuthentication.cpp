/*
 * Asks for the login password in a presented field, checks it with PAM on a pool thread and passes
 * the verdict to the caller's reply. A started evaluation stays in running_ until finish takes it
 * out; the PAM result, a dismissal and invalidate all end there, so the first to arrive decides
 * and later ones find no entry.
 */
#include "Platform/LocalAuthentication/DeviceOwnerAuthentication.hpp"

#include <stdexcept>
#include <utility>

namespace quorvel::platform {

DeviceOwnerAuthentication::DeviceOwnerAuthentication(MainExecutor& executor, PasswordFieldPresenting& field,
                                                     PamPasswordCheck pam, std::string user)
    : executor_(executor), field_(field), pam_(std::move(pam)), user_(std::move(user)) {}

DeviceOwnerAuthentication::~DeviceOwnerAuthentication() {
    // close calls neither handler, so nothing changes running_ while this loop walks it.
    for (const auto& [evaluation, reply] : running_) {
        field_.close(evaluation);
    }
}

bool DeviceOwnerAuthentication::canEvaluate() const {
    return field_.canPresent() && pam_.canStart(user_);
}

std::uint64_t DeviceOwnerAuthentication::evaluate(const std::string& reason, Reply reply) {
    const auto evaluation = next_++;
    if (!canEvaluate()) {
        reply(false, Error::notAvailable);
        return evaluation;
    }
    // Stored before the field opens, so that a handler run from inside open already finds its
    // entry.
    running_.emplace(evaluation, std::move(reply));
    std::weak_ptr<bool> alive = alive_;
    field_.open(
        evaluation, reason,
        [this, evaluation, alive](SecretBytes password) {
            if (alive.expired() || !running_.contains(evaluation)) {
                return;
            }
            // The work takes the password over and owns copies of the checker and user name, so it
            // touches nothing of this object while on the pool.
            executor_.runOnPool([pam = pam_, user = user_,
                                 password = std::move(password)] { return pam.verify(user, password); },
                                [this, evaluation, alive](std::future<bool> result) {
                                    if (alive.expired()) {
                                        return;
                                    }
                                    bool confirmed = false;
                                    try {
                                        // get rethrows whatever the check threw, which then counts
                                        // as a failed authentication.
                                        confirmed = result.get();
                                    } catch (const std::exception&) {
                                        confirmed = false;
                                    }
                                    finish(evaluation, confirmed,
                                           confirmed ? std::nullopt
                                                     : std::optional(Error::authenticationFailed));
                                });
        },
        [this, evaluation, alive] {
            if (!alive.expired()) {
                finish(evaluation, false, Error::userCancel);
            }
        });
    return evaluation;
}

void DeviceOwnerAuthentication::invalidate(std::uint64_t evaluation) {
    finish(evaluation, false, Error::invalidated);
}

void DeviceOwnerAuthentication::finish(std::uint64_t evaluation, bool success, std::optional<Error> error) {
    const auto found = running_.find(evaluation);
    if (found == running_.end()) {
        return;
    }
    // Taken out of the map before it is called, because the reply may start or invalidate
    // evaluations; no member is used after it.
    auto reply = std::move(found->second);
    running_.erase(found);
    field_.close(evaluation);
    reply(success, error);
}

} // namespace quorvel::platform
