/*
 * Prepares the enrolment of a client as a preview and two closures, and carries it out in step
 * with the HTTP authority. The closures share one captured state: the binding, the declaration and
 * a file plan made with a placeholder token. Applying checks that state, gets a ticket, plans
 * again with the real token, checks once more, writes the file and then commits the ticket. A
 * commit without a clear answer is settled by a second commit and then a status query, which
 * decides whether the file stays.
 */
#include "Quorvel/MCPManager/MCPHTTPEnrollmentChange.hpp"

#include "KeysteadBridge/MCP/Clients/MCPHTTPClientConfiguration.hpp"
#include "KeysteadBridge/MCP/Common/MCPClientConfigTypes.hpp"
#include "KeysteadBridge/MCP/Common/MCPManagementError.hpp"
#include "KeysteadBridge/MCP/Upstream/MCPWorkspaceStore.hpp"

#include <memory>

namespace quorvel {

namespace fs = std::filesystem;
using Case = MCPManagementError::Case;

namespace {

// Filled once by prepare and only read afterwards, so validation and apply compare against the
// same starting point.
struct Captured {
    MCPHTTPAssociationBinding binding;
    fs::path home;
    MCPServerDefinition definition;
    MCPPreparedFileChange preview;
    MCPHTTPAuthoritySender send;
};

// Used for both the preview and the real change. The inputs are the same except for the token, so
// the two plans can be compared by the file contents they started from.
MCPPreparedFileChange planned(const Captured& captured, std::string_view token) {
    return MCPHTTPClientConfiguration::prepareEnrollment(captured.binding, token, captured.home,
                                                         captured.definition.upstream.url);
}

// Only the originals are compared: the replacements differ anyway, as one holds the placeholder
// token and the other the real one.
void requireSameOriginal(const MCPPreparedFileChange& change, const MCPPreparedFileChange& preview) {
    if (change.original != preview.original) {
        throw MCPManagementError(Case::stale);
    }
}

// Looks for changes on both sides, in the client's file and in the server's declaration by its
// revision. The new plan also shows whether planning today would still start from the same file
// contents.
void revalidate(const Captured& captured) {
    captured.preview.validate();
    const MCPServerDefinition now = MCPWorkspaceStore::definition(captured.binding.identity.workspacePath,
                                                                  captured.binding.identity.upstreamName);
    if (now.revision != captured.definition.revision) {
        throw MCPManagementError(Case::stale);
    }
    requireSameOriginal(planned(captured, MCPHTTPEnrollmentChange::previewToken), captured.preview);
}

std::string enroll(const Captured& captured) {
    revalidate(captured);
    const MCPHTTPAuthorityReply prepared =
        captured.send({MCPHTTPAuthorityCommand::PrepareEnrollment{captured.binding}});
    if (!prepared.enrollment) {
        throw MCPManagementError(Case::unavailable);
    }
    const MCPHTTPEnrollmentTicket& ticket = *prepared.enrollment;
    // Gives up the ticket and rethrows the first failure with its own type. It does not return;
    // the string return type only lets callers write it as their return value.
    const auto discardThen = [&](const std::exception_ptr& failure) -> std::string {
        try {
            (void)captured.send({MCPHTTPAuthorityCommand::DiscardEnrollment{ticket.id}});
        } catch (const std::exception&) {
            // The failure that ended the enrolment is the one to report.
        }
        std::rethrow_exception(failure);
    };
    MCPPreparedFileChange change;
    try {
        change = planned(captured, ticket.token);
        requireSameOriginal(change, captured.preview);
        // The authority's answer may have taken a while, so the file and the declaration are
        // checked again right before the write. Nothing has been written yet, and a failure needs
        // only the ticket discarded.
        revalidate(captured);
        change.apply();
    } catch (const std::exception&) {
        return discardThen(std::current_exception());
    }
    // The commit follows the write, so a write that fails leaves no committed enrolment behind.
    try {
        (void)captured.send({MCPHTTPAuthorityCommand::CommitEnrollment{ticket.id}});
        return std::string(MCPHTTPEnrollmentChange::enrolledMessage);
    } catch (const std::exception&) {
        // The commit may have been taken and its answer lost: asked once
        // more, and then about the ticket, before the file is undone.
    }
    try {
        const MCPHTTPAuthorityReply again =
            captured.send({MCPHTTPAuthorityCommand::CommitEnrollment{ticket.id}});
        // A reply without a principal does not prove the enrolment, so it falls through to the
        // status query just as an exception does.
        if (again.principal) {
            return std::string(MCPHTTPEnrollmentChange::enrolledAfterRetryMessage);
        }
    } catch (const std::exception&) {
    }
    try {
        const MCPHTTPAuthorityReply status =
            captured.send({MCPHTTPAuthorityCommand::EnrollmentStatus{ticket.id}});
        if (status.valid) {
            return std::string(MCPHTTPEnrollmentChange::enrolledAfterRetryMessage);
        }
        change.revert();
        // Thrown inside the try so that the handler below discards the ticket as well. An
        // exception from the status query takes the same way out but skips the revert, as the
        // authority has then not said that the enrolment is invalid.
        throw MCPManagementError(Case::unavailable);
    } catch (const std::exception&) {
        return discardThen(std::current_exception());
    }
}

} // namespace

MCPPreparedManagementChange MCPHTTPEnrollmentChange::prepare(const MCPHTTPAssociationBinding& binding,
                                                             const fs::path& home,
                                                             MCPHTTPAuthoritySender sender) {
    auto captured = std::make_shared<Captured>();
    captured->binding = binding;
    captured->home = home;
    captured->definition =
        MCPWorkspaceStore::definition(binding.identity.workspacePath, binding.identity.upstreamName);
    captured->send = std::move(sender);
    // Comes after the other fields are set, because planned reads the binding, the home and the
    // declared URL from them.
    captured->preview = planned(*captured, previewToken);

    MCPPreparedManagementChange change;
    change.preview = "Enroll " + std::string(displayName(binding.client)) + " for " +
                     binding.identity.upstreamName + "\nFile: " + captured->preview.fileURL.string() +
                     "\nProtected endpoint: " + std::string(MCPHTTPClientConfiguration::proxyEndpointPrefix) +
                     binding.serverID + "\nA new scoped client token will be stored in this user-local file.";
    change.validate = [captured] { revalidate(*captured); };
    // Apply makes its own checks first, so it does not depend on validate having been called.
    change.apply = [captured] { return enroll(*captured); };
    return change;
}

} // namespace quorvel
