#pragma once

#include "Platform/SecretBytes/SecretBytes.hpp"

#include <string>
#include <string_view>

namespace quorvel::platform {

// Checks a user's login password with PAM. The service's stack comes from
// /etc/pam.d/<service> (the install writes one that includes the system's
// common auth and account stacks); without that file PAM's "other" answers.
// The conversation answers only the password prompt: a module that asks for
// anything else gets no answer and the check fails.
//
// Blocks while the modules work (pam_unix waits on purpose after a wrong
// password): call it off the main thread.
class PamPasswordCheck {
public:
    static constexpr std::string_view defaultService = "quorvel";

    explicit PamPasswordCheck(std::string service = std::string(defaultService));

    // Whether PAM starts a transaction for `user` with this service.
    bool canStart(const std::string& user) const;
    // True only when the stack authenticated `user` with `password` and the
    // account is usable.
    bool verify(const std::string& user, const SecretBytes& password) const;

    const std::string& service() const noexcept { return service_; }

    // The name of the user running this process; empty when unknown.
    static std::string currentUserName();

private:
    std::string service_;
};

} // namespace quorvel::platform
