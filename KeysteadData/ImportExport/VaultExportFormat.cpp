#include "KeysteadData/ImportExport/VaultExportFormat.hpp"

#include "KeysteadData/Metadata/RecordsOverCores.hpp"

#include "KeysteadCore/SSHAgent/SSHKeyTypeDetector.hpp"

#include "Platform/Files/Json.hpp"
#include "Platform/UTF8/UTF8.hpp"

#include <algorithm>
#include <cstring>
#include <exception>
#include <map>
#include <thread>
#include <type_traits>
#include <utility>

namespace quorvel {

namespace json = platform::json;
using json::Json;
using Error = VaultImportExportError;

namespace {

// A record takes six to seven times its text once parsed; the bound keeps
// one of tiny values from taking much more.
constexpr std::size_t kParseMemoryFactor = 16;
Json parsed(std::string_view text) {
    return json::parse(text, kParseMemoryFactor * text.size() + 4096);
}

// A document cut at its top level: every member that is no array parsed,
// and every array member kept as the texts of its elements, which are then
// read (strictly, each as a whole JSON value) apart from one another. What
// lies between the pieces is checked here; what lies in them by the
// parser, so the whole document is read as strictly as in one piece.
class SplitDocument {
public:
    explicit SplitDocument(std::span<const std::uint8_t> bytes) : text_(platform::text::bytesAsText(bytes)) {
        if (bytes.size() > VaultExportFormat::kMaxDocumentBytes) {
            throw Error::invalidJSON();
        }
        try {
            split();
        } catch (const Error&) {
            throw;
        } catch (const std::exception&) {
            throw Error::invalidJSON();
        }
    }

    const Json& scalars() const noexcept { return scalars_; }
    bool hasList(std::string_view key) const { return lists_.contains(key); }

    // The elements of an array member; invalidJSON when the member is
    // missing or no array.
    const std::vector<std::string_view>& list(std::string_view key) const {
        const auto found = lists_.find(key);
        if (found == lists_.end()) {
            throw Error::invalidJSON();
        }
        return found->second;
    }

    // Every array member's elements read as JSON, those of `except` left to
    // their reader.
    void validateListsBut(std::initializer_list<std::string_view> except) const {
        try {
            for (const auto& entry : lists_) {
                // Named, not a structured binding: clang 14 lets no lambda
                // capture one.
                const auto& elements = entry.second;
                if (std::ranges::find(except, entry.first) == except.end()) {
                    forEachRecordIndex(elements.size(), [&](std::size_t index) { parsed(elements[index]); });
                }
            }
        } catch (const std::exception&) {
            throw Error::invalidJSON();
        }
    }

private:
    void split() {
        skipWhitespace();
        expect('{');
        skipWhitespace();
        if (consume('}')) {
            finish();
            return;
        }
        while (true) {
            skipWhitespace();
            const Json key = parsed(skipString());
            if (!key.is_string()) {
                throw Error::invalidJSON();
            }
            std::string name(key.get_ref<const json::JsonString&>());
            skipWhitespace();
            expect(':');
            skipWhitespace();
            // A repeated key: the last one stands, as in a whole parse.
            scalars_.erase(json::JsonString(name));
            lists_.erase(name);
            if (peek() == '[') {
                lists_[name] = elements();
            } else {
                scalars_[json::JsonString(name)] = parsed(skipValue());
            }
            skipWhitespace();
            if (consume(',')) {
                continue;
            }
            expect('}');
            finish();
            return;
        }
    }

    std::vector<std::string_view> elements() {
        ++position_;
        std::vector<std::string_view> found;
        skipWhitespace();
        if (consume(']')) {
            return found;
        }
        while (true) {
            skipWhitespace();
            found.push_back(skipValue());
            skipWhitespace();
            if (consume(',')) {
                continue;
            }
            expect(']');
            return found;
        }
    }

    // The text of one value, found by its brackets and strings; whether it
    // is well formed is the parser's to tell.
    std::string_view skipValue() {
        const std::size_t start = position_;
        const char first = peek();
        if (first == '"') {
            return skipString();
        }
        if (first == '{' || first == '[') {
            std::size_t depth = 0;
            while (position_ < text_.size()) {
                const char c = text_[position_];
                if (c == '"') {
                    skipString();
                    continue;
                }
                ++position_;
                if (c == '{' || c == '[') {
                    ++depth;
                } else if ((c == '}' || c == ']') && --depth == 0) {
                    return text_.substr(start, position_ - start);
                }
            }
            throw Error::invalidJSON();
        }
        while (position_ < text_.size() &&
               std::string_view(",}] \t\r\n").find(text_[position_]) == std::string_view::npos) {
            ++position_;
        }
        if (position_ == start) {
            throw Error::invalidJSON();
        }
        return text_.substr(start, position_ - start);
    }

    // Most of a document's bytes lie in strings: their closing quote is
    // found with memchr, a quote counting as one only after an even run of
    // backslashes (each backslash escapes the character after it).
    std::string_view skipString() {
        const std::size_t start = position_;
        expect('"');
        const char* const text = text_.data();
        std::size_t from = position_;
        while (from < text_.size()) {
            const void* found = std::memchr(text + from, '"', text_.size() - from);
            if (found == nullptr) {
                break;
            }
            const auto quote = static_cast<std::size_t>(static_cast<const char*>(found) - text);
            std::size_t backslashes = 0;
            while (quote - backslashes > position_ && text[quote - backslashes - 1] == '\\') {
                ++backslashes;
            }
            if (backslashes % 2 == 0) {
                position_ = quote + 1;
                return text_.substr(start, position_ - start);
            }
            from = quote + 1;
        }
        throw Error::invalidJSON();
    }

    void skipWhitespace() {
        while (position_ < text_.size() &&
               std::string_view(" \t\r\n").find(text_[position_]) != std::string_view::npos) {
            ++position_;
        }
    }
    char peek() const { return position_ < text_.size() ? text_[position_] : '\0'; }
    bool consume(char c) {
        if (peek() != c) {
            return false;
        }
        ++position_;
        return true;
    }
    void expect(char c) {
        if (!consume(c)) {
            throw Error::invalidJSON();
        }
    }
    void finish() {
        skipWhitespace();
        if (position_ != text_.size()) {
            throw Error::invalidJSON();
        }
    }

    std::string_view text_;
    std::size_t position_ = 0;
    Json scalars_ = Json::object();
    std::map<std::string, std::vector<std::string_view>, std::less<>> lists_;
};

// Runs a reader of the document, any of its failures being a document
// that cannot be read; one of a member names the member and what is wrong
// with it. A piece's syntax error is told without its place, which counts
// from the piece rather than the document.
template <class Read>
auto readOrInvalid(Read&& read) -> decltype(read()) {
    try {
        return read();
    } catch (const Error&) {
        throw;
    } catch (const json::JsonError& error) {
        throw error.path() == "document" ? Error::invalidJSON() : Error::invalidJSON(error.what());
    } catch (const std::exception&) {
        throw Error::invalidJSON();
    }
}

// The header, the whole document read: detection refuses a document that
// is not JSON anywhere.
VaultExportKindHeader readHeader(const SplitDocument& document) {
    return readOrInvalid([&] {
        const auto& object = document.scalars();
        return VaultExportKindHeader{json::requireString(object, "format"),
                                     json::requireInt64(object, "version"),
                                     json::optionalRawValue(object, "itemType", &vaultItemTypeFromRawValue)};
    });
}

// An item as the file states it. A key that states no type is imported as
// the type its public key shows: the record's own default (ed25519) would
// file an RSA key under the wrong algorithm.
template <class Item>
Item readItem(const Json& record) {
    Item item = Item::fromJson(record, json::DateCoding::iso8601);
    if constexpr (std::is_same_v<Item, SSHKeyItem>) {
        if (json::isAbsent(record, "keyType")) {
            const std::string_view publicKey = platform::text::bytesAsText(item.publicKey);
            item.keyType = platform::text::isValidUTF8(publicKey) ? SSHKeyTypeDetector::detect(publicKey)
                                                                  : SSHKeyType::ed25519;
        }
    }
    return item;
}

template <class Item>
std::vector<Item> readItems(const SplitDocument& document, std::string_view key) {
    const auto& elements = document.list(key);
    std::vector<std::optional<Item>> read(elements.size());
    forEachRecordIndex(elements.size(), [&](std::size_t index) {
        const Json record = parsed(elements[index]);
        json::within(json::elementPath(key, index), [&] { read[index].emplace(readItem<Item>(record)); });
    });
    std::vector<Item> items;
    items.reserve(read.size());
    for (auto& item : read) {
        items.push_back(std::move(*item));
    }
    return items;
}

// The records of `Type`: its alternative of VaultExportItems, whose order
// is that of the kinds.
template <VaultItemType Type>
using ItemOf =
    typename std::variant_alternative_t<static_cast<std::size_t>(Type), VaultExportItems>::value_type;

template <VaultItemType Type>
VaultExportItems readKind(const SplitDocument& document) {
    return readItems<ItemOf<Type>>(document, "items");
}

VaultExportItems readKindItems(VaultItemType type, const SplitDocument& document) {
    return withVaultItemType(type, [&]<VaultItemType Type>() { return readKind<Type>(document); });
}

VaultItemType typeOf(const VaultExportItems& items) noexcept {
    return static_cast<VaultItemType>(items.index());
}

// The written document, assembled from pieces: the members are written in
// ascending key order, each list as its records' texts, each record
// pretty-printed where it stands (four spaces in) with "/" escaped.
class DocumentWriter {
public:
    template <class Item>
    void list(std::string_view key, const std::vector<Item>& items) {
        std::vector<platform::SecretBytes> texts(items.size());
        forEachRecordIndex(items.size(), [&](std::size_t index) {
            texts[index] = recordText(items[index].toJson(json::DateCoding::iso8601));
        });
        member(key);
        if (items.empty()) {
            piece("[]");
            return;
        }
        piece("[\n    ");
        for (std::size_t index = 0; index < texts.size(); ++index) {
            if (index > 0) {
                piece(",\n    ");
            }
            pieces_.push_back(std::move(texts[index]));
        }
        piece("\n  ]");
    }

    void scalar(std::string_view key, const Json& value) {
        member(key);
        pieces_.push_back(json::dumpEscapingSlashes(value));
    }

    platform::SecretBytes finish() {
        piece("\n}");
        std::size_t size = 0;
        for (const auto& part : pieces_) {
            size += part.size();
        }
        platform::SecretBytes out(size);
        std::size_t at = 0;
        for (const auto& part : pieces_) {
            std::copy(part.data(), part.data() + part.size(), out.data() + at);
            at += part.size();
        }
        pieces_.clear();
        return out;
    }

private:
    static platform::SecretBytes recordText(const Json& record) {
        const json::JsonString text = record.dump(2, ' ', false, Json::error_handler_t::replace);
        std::size_t extra = 0;
        for (const char c : text) {
            extra += c == '/' ? 1 : c == '\n' ? 4 : 0;
        }
        platform::SecretBytes out(text.size() + extra);
        std::uint8_t* next = out.data();
        for (const char c : text) {
            if (c == '/') {
                *next++ = '\\';
            }
            *next++ = static_cast<std::uint8_t>(c);
            if (c == '\n') {
                next = std::fill_n(next, 4, static_cast<std::uint8_t>(' '));
            }
        }
        return out;
    }

    void member(std::string_view key) {
        piece(pieces_.empty() ? "{\n  \"" : ",\n  \"");
        piece(key);
        piece("\": ");
    }
    void piece(std::string_view text) { pieces_.emplace_back(text); }

    std::vector<platform::SecretBytes> pieces_;
};

platform::SecretBytes written(DocumentWriter& writer) {
    try {
        return writer.finish();
    } catch (const std::exception&) {
        throw Error::invalidJSON();
    }
}

} // namespace

namespace VaultExportFormat {

namespace {

VaultImportPayloadKind detectIn(const SplitDocument& document, const VaultExportKindHeader& header) {
    document.validateListsBut({});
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

} // namespace

VaultImportPayloadKind detectPayloadKind(std::span<const std::uint8_t> bytes) {
    const SplitDocument document(bytes);
    return detectIn(document, readHeader(document));
}

VaultExportItems decodeContainer(VaultItemType type, std::span<const std::uint8_t> bytes) {
    const SplitDocument document(bytes);
    const auto header = readHeader(document);
    document.validateListsBut({"items"});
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
        json::requireISO8601Date(document.scalars(), "exportedAt");
        return readKindItems(type, document);
    });
}

namespace {

VaultExportAllContainer readAllContainer(const SplitDocument& document) {
    auto container = readOrInvalid([&] {
        const auto& object = document.scalars();
        document.validateListsBut({"passwords", "apiKeys", "certificates", "secureNotes", "sshKeys"});
        VaultExportAllContainer read;
        read.format = json::requireString(object, "format");
        read.version = json::requireInt64(object, "version");
        read.exportedAt = json::requireISO8601Date(object, "exportedAt");
        read.passwords = readItems<PasswordItem>(document, "passwords");
        if (document.hasList("apiKeys") || !json::isAbsent(object, "apiKeys")) {
            read.apiKeys = readItems<APIKeyItem>(document, "apiKeys");
        }
        read.certificates = readItems<CertificateItem>(document, "certificates");
        read.secureNotes = readItems<SecureNoteItem>(document, "secureNotes");
        read.sshKeys = readItems<SSHKeyItem>(document, "sshKeys");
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

} // namespace

VaultExportAllContainer decodeAllContainer(std::span<const std::uint8_t> bytes) {
    return readAllContainer(SplitDocument(bytes));
}

std::variant<VaultImportPayloadKind, VaultExportAllContainer>
readPayload(std::span<const std::uint8_t> bytes) {
    const SplitDocument document(bytes);
    const auto header = readHeader(document);
    if (header.format != kAllFormat || header.version != kVersion) {
        return detectIn(document, header);
    }
    // Past this header every failure of detection or decoding is the same
    // invalid document, so the records are read once, not validated first.
    return readAllContainer(document);
}

platform::SecretBytes encodeExport(const VaultExportItems& items, platform::Date exportedAt) {
    DocumentWriter writer;
    writer.scalar("exportedAt", json::iso8601Value(platform::floorToWholeSeconds(exportedAt)));
    writer.scalar("format", Json(kItemFormat));
    writer.scalar("itemType", Json(typeOf(items)));
    std::visit([&](const auto& list) { writer.list("items", list); }, items);
    writer.scalar("version", Json(kVersion));
    return written(writer);
}

platform::SecretBytes encodeAllExport(const VaultExportAllContainer& container) {
    DocumentWriter writer;
    writer.list("apiKeys", container.apiKeys);
    writer.list("certificates", container.certificates);
    writer.scalar("exportedAt", json::iso8601Value(platform::floorToWholeSeconds(container.exportedAt)));
    writer.scalar("format", Json(kAllFormat));
    writer.list("passwords", container.passwords);
    writer.list("secureNotes", container.secureNotes);
    writer.list("sshKeys", container.sshKeys);
    writer.scalar("version", Json(kVersion));
    return written(writer);
}

} // namespace VaultExportFormat

} // namespace quorvel
