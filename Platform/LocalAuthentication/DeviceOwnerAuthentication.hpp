#pragma once

#include "Platform/LocalAuthentication/PamPasswordCheck.hpp"
#include "Platform/MainExecutor/MainExecutor.hpp"
#include "Platform/SecretBytes/SecretBytes.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace quorvel::platform {

// The field in which the person types the login password: the app's own
// dialog. Main thread only.
class PasswordFieldPresenting {
public:
    virtual ~PasswordFieldPresenting() = default;

    // Whether a field can be shown at all (a display is there).
    virtual bool canPresent() const = 0;
    // Shows field `field` asking for the password for `reason`. `submitted`
    // gets what was typed, `dismissed` runs when the person closes the field
    // without submitting; at most one of them runs, once.
    virtual void open(std::uint64_t field, const std::string& reason,
                      std::function<void(SecretBytes password)> submitted,
                      std::function<void()> dismissed) = 0;
    // Takes the field away without calling either handler. Unknown: nothing.
    virtual void close(std::uint64_t field) = 0;
};

// Confirms that the person at this computer owns the account: the login
// password typed into the app's field and checked with PAM off the main
// thread. Biometry is never available. Main thread only; replies come on
// the main thread.
class DeviceOwnerAuthentication {
public:
    enum class Error { userCancel, authenticationFailed, invalidated, notAvailable };
    using Reply = std::function<void(bool success, std::optional<Error> error)>;

    DeviceOwnerAuthentication(MainExecutor& executor, PasswordFieldPresenting& field, PamPasswordCheck pam,
                              std::string user = PamPasswordCheck::currentUserName());
    ~DeviceOwnerAuthentication();
    DeviceOwnerAuthentication(const DeviceOwnerAuthentication&) = delete;
    DeviceOwnerAuthentication& operator=(const DeviceOwnerAuthentication&) = delete;

    // Asked anew each time: a field can be shown and PAM starts for the user.
    bool canEvaluate() const;

    // Starts one evaluation; `reply` runs exactly once on the main thread
    // (at once, with notAvailable, when it cannot start). Returns its
    // handle for `invalidate`.
    std::uint64_t evaluate(const std::string& reason, Reply reply);
    // Ends an evaluation still running: closes its field, replies with
    // invalidated and ignores the PAM result that may still come. Unknown
    // or finished: nothing.
    void invalidate(std::uint64_t evaluation);

private:
    void finish(std::uint64_t evaluation, bool success, std::optional<Error> error);

    MainExecutor& executor_;
    PasswordFieldPresenting& field_;
    PamPasswordCheck pam_;
    std::string user_;
    std::uint64_t next_ = 1;
    std::map<std::uint64_t, Reply> running_;
    // Pool work outlives nothing: a result arriving after this object is
    // gone sees the flag expired and is dropped.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace quorvel::platform
