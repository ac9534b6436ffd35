/*
 * Converts the authority's records to and from JSON and works out whether a grant is still usable.
 * The records nest, and so do their converters: a lease holds a grant, a grant its principal, and
 * a principal its binding, with each level calling the next. Each encoder writes the keys its
 * decoder reads, so a field has to be added to both. Required fields throw when missing, and unset
 * optional dates are left out.
 */
#include "KeysteadBridge/MCP/HTTPAuthority/MCPHTTPAuthorityRecords.hpp"

#include "Platform/Files/Json.hpp"

namespace quorvel {

namespace json = platform::json;

AgentJITGrantStatus MCPHTTPGrantSummary::status(platform::Date instant) const noexcept {
    // Only the presence of the date counts, not its value: a grant whose revokedAt lies after the
    // given instant is already reported as revoked.
    if (revokedAt) {
        return AgentJITGrantStatus::revoked;
    }
    // With an expiry of 100, the grant is active at 99 and expired at 100.
    return expiresAt <= instant ? AgentJITGrantStatus::expired : AgentJITGrantStatus::active;
}

MCPHTTPAssociationBinding decodeMCPHTTPAssociationBinding(const json::Json& value) {
    json::requireObject(value, "binding");
    MCPHTTPAssociationBinding binding;
    // Taken as sent, without comparing it with the identity read next; a decoded binding is not
    // yet one whose two halves are known to agree.
    binding.serverID = json::requireString(value, "serverID");
    binding.identity = json::readObjectMember(value, "identity", decodeMCPServerIdentity);
    // The client is exchanged as text: parseMCPClientConfigSource turns it into the enum here and
    // rawValue turns it back in the encoder, so the two must know the same spellings.
    binding.client = json::requireRawValue(value, "client", parseMCPClientConfigSource);
    return binding;
}

json::Json encodeMCPHTTPAssociationBinding(const MCPHTTPAssociationBinding& binding) {
    json::Json out = json::Json::object();
    out["serverID"] = binding.serverID;
    out["identity"] = encodeMCPServerIdentity(binding.identity);
    out["client"] = std::string(rawValue(binding.client));
    return out;
}

MCPHTTPPrincipal decodeMCPHTTPPrincipal(const json::Json& value) {
    json::requireObject(value, "principal");
    MCPHTTPPrincipal principal;
    principal.id = json::requireUuid(value, "id");
    principal.binding = json::readObjectMember(value, "binding", decodeMCPHTTPAssociationBinding);
    // Required like the identifier, because principals are compared on all their fields and a
    // changed generation makes them unequal.
    principal.generation = json::requireUuid(value, "generation");
    return principal;
}

json::Json encodeMCPHTTPPrincipal(const MCPHTTPPrincipal& principal) {
    json::Json out = json::Json::object();
    out["id"] = json::uuidValue(principal.id);
    out["binding"] = encodeMCPHTTPAssociationBinding(principal.binding);
    out["generation"] = json::uuidValue(principal.generation);
    return out;
}

MCPHTTPGrantSummary decodeMCPHTTPGrantSummary(const json::Json& value) {
    json::requireObject(value, "grant");
    MCPHTTPGrantSummary grant;
    grant.id = json::requireUuid(value, "id");
    grant.principal = json::readObjectMember(value, "principal", decodeMCPHTTPPrincipal);
    grant.sessionID = json::requireString(value, "sessionID");
    grant.revision = json::requireString(value, "revision");
    grant.expiresAt = json::requireReferenceDate(value, "expiresAt");
    grant.credentialLabels = json::requireStringArray(value, "credentialLabels");
    // A grant may come without these two dates. A missing creation date has no effect on its
    // status, while a missing revocation date means it was not revoked.
    grant.createdAt = json::optionalReferenceDate(value, "createdAt");
    grant.revokedAt = json::optionalReferenceDate(value, "revokedAt");
    return grant;
}

json::Json encodeMCPHTTPGrantSummary(const MCPHTTPGrantSummary& grant) {
    json::Json out = json::Json::object();
    out["id"] = json::uuidValue(grant.id);
    out["principal"] = encodeMCPHTTPPrincipal(grant.principal);
    out["sessionID"] = grant.sessionID;
    out["revision"] = grant.revision;
    out["expiresAt"] = json::referenceDateValue(grant.expiresAt);
    out["credentialLabels"] = grant.credentialLabels;
    if (grant.createdAt) {
        out["createdAt"] = json::referenceDateValue(*grant.createdAt);
    }
    // The key must stay out for a grant that was not revoked, since a date under it makes the
    // receiver report the grant as revoked.
    if (grant.revokedAt) {
        out["revokedAt"] = json::referenceDateValue(*grant.revokedAt);
    }
    return out;
}

MCPHTTPLease decodeMCPHTTPLease(const json::Json& value) {
    json::requireObject(value, "lease");
    MCPHTTPLease lease;
    lease.grant = json::readObjectMember(value, "grant", decodeMCPHTTPGrantSummary);
    const json::Json& headers = json::requireObjectMember(value, "headers");
    // The header names are data, not fixed keys, so the object is walked member by member. A value
    // that is not a string fails the whole lease, with a path such as "headers.Accept" naming the
    // header.
    for (auto it = headers.begin(); it != headers.end(); ++it) {
        const std::string name(it.key());
        // Names are kept exactly as written and compared by case, so "Accept" and "accept" would
        // be two entries.
        lease.headers.emplace(name, json::asString(it.value(), "headers." + name));
    }
    lease.secrets = json::requireStringArray(value, "secrets");
    return lease;
}

json::Json encodeMCPHTTPLease(const MCPHTTPLease& lease) {
    json::Json out = json::Json::object();
    out["grant"] = encodeMCPHTTPGrantSummary(lease.grant);
    json::Json headers = json::Json::object();
    // The headers leave in the map's sorted order, not in the order in which they were added.
    for (const auto& [name, value] : lease.headers) {
        headers[json::JsonString(name)] = value;
    }
    out["headers"] = std::move(headers);
    out["secrets"] = lease.secrets;
    return out;
}

MCPHTTPEnrollmentTicket decodeMCPHTTPEnrollmentTicket(const json::Json& value) {
    json::requireObject(value, "enrollment");
    // Fills the ticket by position, so these three reads must follow the order of its fields.
    return {json::requireUuid(value, "id"), json::requireString(value, "token"),
            json::requireReferenceDate(value, "expiresAt")};
}

json::Json encodeMCPHTTPEnrollmentTicket(const MCPHTTPEnrollmentTicket& ticket) {
    json::Json out = json::Json::object();
    out["id"] = json::uuidValue(ticket.id);
    // The encoded ticket holds the token in clear, so the JSON needs the same care as the ticket
    // itself.
    out["token"] = ticket.token;
    out["expiresAt"] = json::referenceDateValue(ticket.expiresAt);
    return out;
}

} // namespace quorvel
