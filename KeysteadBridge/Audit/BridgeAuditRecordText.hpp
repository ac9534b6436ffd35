#pragma once

#include "KeysteadBridge/Audit/BridgeAuditRecord.hpp"

#include <string>
#include <string_view>

// A record's text as the audit log hashes and writes it: canonical JSON,
// written member by member without building the record's tree.
namespace quorvel::audit_text {

// Whether canonical JSON writes `text` as it is between its quotes.
bool needsNoEscaping(std::string_view text);
// A text as canonical JSON writes it.
void appendQuoted(std::string& out, const std::string& text);
// canonicalJson(record.toJson()), written straight from the record.
std::string encodedRecord(const BridgeAuditRecord& record);

} // namespace quorvel::audit_text
