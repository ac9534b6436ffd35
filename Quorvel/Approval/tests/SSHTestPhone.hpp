#pragma once

#include "KeysteadBridge/RemoteApproval/tests/RemoteApprovalPhoneFolder.hpp"

#include <string>

namespace quorvel::ssh_remote_approval_testing {

// The test phone paired over one phone folder, and what its person does
// with SSH approval requests there.
class PairedSSHPhone {
public:
    explicit PairedSSHPhone(remote_approval_testing::PhoneFolder& place) : place_(place) {}

    static Json run(const Json& command) { return remote_approval_testing::phone(command); }

    void pair(RemoteApprovalService& service) { paired_ = place_.pairWithTestPhone(service); }

    // Approves ("approve", mode "once" or "session") or denies ("deny").
    Json respond(const platform::Uuid& id, const std::string& value, const std::string& mode,
                 const Json& extra = Json::object()) {
        Json command{{"command", "respondSSHInStore"},
                     {"file", place_.storeFile.string()},
                     {"approvalID", id.uppercaseString()},
                     {"keys", paired_["keys"]},
                     {"macPublicKey", paired_["macPublicKey"]},
                     {"phonePrivateKey", paired_["phonePrivateKey"]},
                     {"value", value},
                     {"mode", mode}};
        command.update(extra);
        return run(command);
    }

    // The request's record as stored; "missing" once it is gone.
    Json record(const platform::Uuid& id) {
        return run(Json{{"command", "storeFetch"},
                        {"file", place_.storeFile.string()},
                        {"zone", "RemoteJITApprovalsV1"},
                        {"name", id.lowercaseString()}});
    }

    // This computer's acknowledgement of the request, opened and checked.
    Json acknowledgement(const platform::Uuid& id) {
        return run(Json{{"command", "openSSHAcknowledgement"},
                        {"file", place_.storeFile.string()},
                        {"approvalID", id.uppercaseString()},
                        {"keys", paired_["keys"]},
                        {"macPublicKey", paired_["macPublicKey"]}});
    }

private:
    remote_approval_testing::PhoneFolder& place_;
    Json paired_;
};

} // namespace quorvel::ssh_remote_approval_testing
