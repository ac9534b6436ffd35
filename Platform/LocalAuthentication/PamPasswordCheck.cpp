/*
 * Runs a PAM transaction to tell whether a password belongs to a user whose account may be used.
 * verify hands PAM the converse callback with a Conversation that points at the password, and the
 * modules call back into it during pam_authenticate. canStart only opens and ends a transaction,
 * so it needs no password.
 */
#include "Platform/LocalAuthentication/PamPasswordCheck.hpp"

#include <security/pam_appl.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace quorvel::platform {

namespace {

// State of one transaction, reached through PAM's data pointer. It lives on the stack of the
// method that called pam_start, so it must outlast pam_end.
struct Conversation {
    const SecretBytes* password = nullptr;
    bool answered = false;
};

// PAM frees the responses with free(): they are allocated with calloc. The
// password copy is wiped by PAM's modules when they are done with it
// (pam_unix overwrites its token); what we hand over is the least we can.
int converse(int count, const struct pam_message** messages, struct pam_response** responses, void* data) {
    if (count <= 0 || count > PAM_MAX_NUM_MSG) {
        return PAM_CONV_ERR;
    }
    auto* conversation = static_cast<Conversation*>(data);
    // Zeroed, so a null resp marks a message without an answer; fail relies on that to know which
    // copies to wipe and free.
    auto* replies =
        static_cast<pam_response*>(std::calloc(static_cast<std::size_t>(count), sizeof(pam_response)));
    if (replies == nullptr) {
        return PAM_BUF_ERR;
    }
    // PAM takes the replies over only on success, so on failure they are wiped and freed here and
    // the caller's pointer stays unset.
    auto fail = [&] {
        for (int i = 0; i < count; ++i) {
            if (replies[i].resp != nullptr) {
                explicit_bzero(replies[i].resp, std::strlen(replies[i].resp));
                std::free(replies[i].resp);
            }
        }
        std::free(replies);
        return PAM_CONV_ERR;
    };
    for (int i = 0; i < count; ++i) {
        switch (messages[i]->msg_style) {
        case PAM_PROMPT_ECHO_OFF: {
            // One password, asked once: a second prompt (a new password,
            // say) is something this check cannot answer.
            if (conversation->answered || conversation->password == nullptr) {
                return fail();
            }
            const auto text = conversation->password->view();
            // One byte more than the text, left zero as the terminator: a password of 8 bytes
            // takes 9.
            auto* copy = static_cast<char*>(std::calloc(text.size() + 1, 1));
            if (copy == nullptr) {
                return fail();
            }
            if (!text.empty()) {
                std::memcpy(copy, text.data(), text.size());
            }
            replies[i].resp = copy;
            conversation->answered = true;
            break;
        }
        case PAM_TEXT_INFO:
        case PAM_ERROR_MSG:
            break;
        default:
            return fail();
        }
    }
    *responses = replies;
    return PAM_SUCCESS;
}

} // namespace

PamPasswordCheck::PamPasswordCheck(std::string service) : service_(std::move(service)) {}

bool PamPasswordCheck::canStart(const std::string& user) const {
    if (user.empty()) {
        return false;
    }
    Conversation conversation;
    const pam_conv conv{converse, &conversation};
    pam_handle_t* handle = nullptr;
    const int started = pam_start(service_.c_str(), user.c_str(), &conv, &handle);
    if (handle != nullptr) {
        pam_end(handle, started);
    }
    return started == PAM_SUCCESS;
}

bool PamPasswordCheck::verify(const std::string& user, const SecretBytes& password) const {
    // PAM reads the password as a C string, so with a zero byte inside only the part before it
    // would be checked: "abc", zero, "def" would pass as "abc".
    if (user.empty() || password.view().find('\0') != std::string_view::npos) {
        return false;
    }
    Conversation conversation{&password, false};
    const pam_conv conv{converse, &conversation};
    pam_handle_t* handle = nullptr;
    int status = pam_start(service_.c_str(), user.c_str(), &conv, &handle);
    if (status != PAM_SUCCESS) {
        if (handle != nullptr) {
            pam_end(handle, status);
        }
        return false;
    }
    status = pam_authenticate(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
    // A right password is not enough: the account stack can still refuse, for instance an expired
    // account.
    if (status == PAM_SUCCESS) {
        status = pam_acct_mgmt(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
    }
    pam_end(handle, status);
    return status == PAM_SUCCESS;
}

std::string PamPasswordCheck::currentUserName() {
    // getpwuid_r keeps the entry's strings in this buffer, so the name is copied into the result
    // before the buffer goes. A user without an entry gives return value 0 with a null found,
    // hence both tests.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        return {};
    }
    return found->pw_name;
}

} // namespace quorvel::platform
