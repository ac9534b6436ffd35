#include "KeysteadBridge/MCP/HTTPAuthority/MCPHTTPResolvedItem.hpp"

#include "Platform/Files/Json.hpp"

namespace quorvel {

namespace json = platform::json;

MCPHTTPResolvedItem decodeMCPHTTPResolvedItem(const json::Json& value) {
    json::requireObject(value, "resolvedItem");
    MCPHTTPResolvedItem item;
    item.header = json::readObjectMember(value, "header", decodeMCPCredentialHeader);
    item.id = json::requireUuid(value, "id");
    item.type = json::requireString(value, "type");
    item.field = json::requireString(value, "field");
    item.label = json::requireString(value, "label");
    item.revision = json::requireString(value, "revision");
    return item;
}

json::Json encodeMCPHTTPResolvedItem(const MCPHTTPResolvedItem& item) {
    json::Json out = json::Json::object();
    out["header"] = encodeMCPCredentialHeader(item.header);
    out["id"] = json::uuidValue(item.id);
    out["type"] = item.type;
    out["field"] = item.field;
    out["label"] = item.label;
    out["revision"] = item.revision;
    return out;
}

} // namespace quorvel
