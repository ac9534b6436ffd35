#include "KeysteadData/ImportExport/VaultExportFormat.hpp"

#include "Platform/Files/Json.hpp"

#include <type_traits>
#include <utility>

namespace quorvel {

namespace json = platform::json;
using json::Json;
using Error = VaultImportExportError;

namespace {

std::string_view textOf(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// A list of records takes six to seven times its text once parsed; the
// bound keeps a document of tiny values from taking much more.
constexpr std::size_t kParseMemoryFactor = 16;

Json parseDocument(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > VaultExportFormat::kMaxDocumentBytes) {
        throw Error::invalidJSON();
    }
    try {
        return json::parse(textOf(bytes), kParseMemoryFactor * bytes.size() + 64 * 1024);
    } catch (const std::exception&) {
        throw Error::invalidJSON();
    }
}

// Runs a reader of the document, any of its failures being a document
// that cannot be read.
template <class Read>
auto readOrInvalid(Read&& read) -> decltype(read()) {
    try {
        return read();
    } catch (const Error&) {
        throw;
    } catch (const std::exception&) {
        throw Error::invalidJSON();
    }
}

VaultExportKindHeader readHeader(const Json& document) {
    return readOrInvalid([&] {
        const auto& object = json::requireObject(document);
        return VaultExportKindHeader{json::requireString(object, "format"),
                                     json::requireInt64(object, "version"),
                                     json::optionalRawValue(object, "itemType", &vaultItemTypeFromRawValue)};
    });
}

template <class Item>
std::vector<Item> readItems(const Json& object, std::string_view key) {
    return json::readArrayMember(
        object, key, [](const Json& value) { return Item::fromJson(value, json::DateCoding::iso8601); });
}

template <class Item>
Json itemArray(const std::vector<Item>& items) {
    Json array = Json::array();
    for (const auto& item : items) {
        array.push_back(item.toJson(json::DateCoding::iso8601));
    }
    return array;
}

// The records of `Type`: its alternative of VaultExportItems, whose order
// is that of the kinds.
template <VaultItemType Type>
using ItemOf =
    typename std::variant_alternative_t<static_cast<std::size_t>(Type), VaultExportItems>::value_type;

template <VaultItemType Type>
VaultExportItems readKind(const Json& object) {
    return readItems<ItemOf<Type>>(object, "items");
}

VaultExportItems readKindItems(VaultItemType type, const Json& object) {
    switch (type) {
    case VaultItemType::password:
        return readKind<VaultItemType::password>(object);
    case VaultItemType::apiKey:
        return readKind<VaultItemType::apiKey>(object);
    case VaultItemType::certificate:
        return readKind<VaultItemType::certificate>(object);
    case VaultItemType::secureNote:
        return readKind<VaultItemType::secureNote>(object);
    case VaultItemType::sshKey:
        break;
    }
    return readKind<VaultItemType::sshKey>(object);
}

VaultItemType typeOf(const VaultExportItems& items) noexcept {
    return static_cast<VaultItemType>(items.index());
}

platform::SecretBytes written(const Json& document) {
    try {
        return json::dumpEscapingSlashes(document, json::Style::pretty);
    } catch (const std::exception&) {
        throw Error::invalidJSON();
    }
}

} // namespace

namespace VaultExportFormat {

std::string_view listKey(VaultItemType type) noexcept {
    switch (type) {
    case VaultItemType::password:
        return "passwords";
    case VaultItemType::apiKey:
        return "apiKeys";
    case VaultItemType::certificate:
        return "certificates";
    case VaultItemType::secureNote:
        return "secureNotes";
    case VaultItemType::sshKey:
        break;
    }
    return "sshKeys";
}

VaultImportPayloadKind detectPayloadKind(std::span<const std::uint8_t> bytes) {
    const auto header = readHeader(parseDocument(bytes));
    if (header.version != kVersion) {
        throw Error::unsupportedVersion(header.version);
    }
    if (header.format == kAllFormat) {
        return VaultImportPayloadKind::all();
    }
    if (header.format == kItemFormat) {
        if (!header.itemType) {
            throw Error::invalidJSON();
        }
        return VaultImportPayloadKind::item(*header.itemType);
    }
    throw Error::unsupportedFormat();
}

VaultExportItems decodeContainer(VaultItemType type, std::span<const std::uint8_t> bytes) {
    const Json document = parseDocument(bytes);
    const auto header = readHeader(document);
    if (!header.itemType) {
        throw Error::invalidJSON();
    }
    if (header.format != kItemFormat) {
        throw Error::unsupportedFormat();
    }
    if (header.version != kVersion) {
        throw Error::unsupportedVersion(header.version);
    }
    if (*header.itemType != type) {
        throw Error::typeMismatch(type, *header.itemType);
    }
    return readOrInvalid([&] {
        const auto& object = json::requireObject(document);
        json::requireISO8601Date(object, "exportedAt");
        return readKindItems(type, object);
    });
}

VaultExportAllContainer decodeAllContainer(std::span<const std::uint8_t> bytes) {
    const Json document = parseDocument(bytes);
    auto container = readOrInvalid([&] {
        const auto& object = json::requireObject(document);
        VaultExportAllContainer read;
        read.format = json::requireString(object, "format");
        read.version = json::requireInt64(object, "version");
        read.exportedAt = json::requireISO8601Date(object, "exportedAt");
        read.passwords = readItems<PasswordItem>(object, "passwords");
        if (!json::isAbsent(object, "apiKeys")) {
            read.apiKeys = readItems<APIKeyItem>(object, "apiKeys");
        }
        read.certificates = readItems<CertificateItem>(object, "certificates");
        read.secureNotes = readItems<SecureNoteItem>(object, "secureNotes");
        read.sshKeys = readItems<SSHKeyItem>(object, "sshKeys");
        return read;
    });
    if (container.format != kAllFormat) {
        throw Error::unsupportedFormat();
    }
    if (container.version != kVersion) {
        throw Error::unsupportedVersion(container.version);
    }
    return container;
}

platform::SecretBytes encodeExport(const VaultExportItems& items, platform::Date exportedAt) {
    Json document = Json::object();
    document["format"] = kItemFormat;
    document["version"] = kVersion;
    document["itemType"] = typeOf(items);
    document["exportedAt"] = json::iso8601Value(platform::floorToWholeSeconds(exportedAt));
    document["items"] = std::visit([](const auto& list) { return itemArray(list); }, items);
    return written(document);
}

platform::SecretBytes encodeAllExport(const VaultExportAllContainer& container) {
    Json document = Json::object();
    document["format"] = kAllFormat;
    document["version"] = kVersion;
    document["exportedAt"] = json::iso8601Value(platform::floorToWholeSeconds(container.exportedAt));
    document["passwords"] = itemArray(container.passwords);
    document["apiKeys"] = itemArray(container.apiKeys);
    document["certificates"] = itemArray(container.certificates);
    document["secureNotes"] = itemArray(container.secureNotes);
    document["sshKeys"] = itemArray(container.sshKeys);
    return written(document);
}

} // namespace VaultExportFormat

} // namespace quorvel
