/*
 * Builds the command line for an import helper and codes the events and selections exchanged as
 * lines of JSON. VaultImportLineBuffer cuts arriving bytes into lines, decodeLine turns one line
 * into a record or nothing, and encodeLine writes a record with its closing line feed. The
 * fromJson readers report a bad member by throwing JsonError with the path of the value, and
 * decodeLine turns that into no value. The enum texts come from one table per enum, shared by
 * writing and reading.
 */
#include "KeysteadWire/ImportHelper/VaultImportContext.hpp"

#include "KeysteadWire/Coding/RawValueTable.hpp"

#include "Platform/Files/Json.hpp"
#include "Platform/UTF8/UTF8.hpp"

#include <algorithm>

namespace quorvel {

namespace json = platform::json;
using platform::json::Json;

namespace {

constexpr auto kModes =
    rawValueTable<VaultImportMode>({{VaultImportMode::scrape, "scrape"}, {VaultImportMode::ssh, "ssh"}});
constexpr auto kCategories = rawValueTable<VaultImportCategory>(
    {{VaultImportCategory::password, "password"}, {VaultImportCategory::apiKey, "apiKey"}});
constexpr auto kEventKinds =
    rawValueTable<VaultImportEvent::Kind>({{VaultImportEvent::Kind::preview, "preview"},
                                           {VaultImportEvent::Kind::completed, "complete"},
                                           {VaultImportEvent::Kind::failed, "failed"}});

// Serves both the "categories" object and the pair list of a preview item; `path` only tells the
// error which value was wrong.
VaultImportCategory categoryOf(const Json& value, const std::string& path) {
    const std::string text = json::asString(value, path);
    const auto category = vaultImportCategoryFromRawValue(text);
    if (!category) {
        throw json::JsonError(path, "unknown value \"" + text + "\"");
    }
    return *category;
}

// A JSON object whose every value one reader turns into a map entry.
template <class Value, class Read>
std::map<std::string, Value> readKeyedObject(const Json& object, std::string_view key, Read read) {
    const Json& member = json::requireObjectMember(object, key);
    std::map<std::string, Value> out;
    for (auto it = member.begin(); it != member.end(); ++it) {
        // Copied by address and length, so this does not depend on the string type the JSON object
        // uses for its keys.
        const std::string name(it.key().data(), it.key().size());
        // The reader gets the full path for its errors: entry "a1" of "categories" is read as
        // "categories.a1".
        out.emplace(name, read(it.value(), std::string(key) + "." + name));
    }
    return out;
}

// The way back from readKeyedObject's copy: a map key becomes whatever key type the JSON object
// has.
Json::object_t::key_type keyOf(const std::string& text) {
    return {text.data(), text.size()};
}

// A line that is not one whole record of its kind is no record at all; the
// session skips it.
template <class Record>
std::optional<Record> decodedLine(std::string_view line) {
    // Text that is not JSON ends here; JSON of the wrong shape ends in the catch below. Both give
    // the caller the same empty result.
    const std::optional<Json> parsed = json::tryParse(line);
    if (!parsed) {
        return std::nullopt;
    }
    try {
        return Record::fromJson(*parsed);
    } catch (const json::JsonError&) {
        return std::nullopt;
    }
}

template <class Record>
std::string encodedLine(const Record& record) {
    // JSON escapes a line feed inside a text, so a message of two lines does not split its record;
    // the one added here marks the end for VaultImportLineBuffer.
    return json::dump(record.toJson()) + "\n";
}

} // namespace

std::string_view rawValue(VaultImportMode mode) noexcept {
    return kModes.text(mode);
}
std::optional<VaultImportMode> vaultImportModeFromRawValue(std::string_view text) noexcept {
    return kModes.value(text);
}
std::string_view rawValue(VaultImportCategory category) noexcept {
    return kCategories.text(category);
}
std::optional<VaultImportCategory> vaultImportCategoryFromRawValue(std::string_view text) noexcept {
    return kCategories.value(text);
}
std::string_view title(VaultImportCategory category) noexcept {
    // Every category other than password gets the second title, so a new category needs its own
    // case here.
    return category == VaultImportCategory::password ? "Password" : "API Key";
}
std::string_view rawValue(VaultImportEvent::Kind kind) noexcept {
    return kEventKinds.text(kind);
}
std::optional<VaultImportEvent::Kind> vaultImportEventKindFromRawValue(std::string_view text) noexcept {
    // Both spellings of the completion event are in use; "complete" is the
    // one written.
    if (text == "completed") {
        // The table holds only "complete", so without this test the longer spelling would be
        // refused. An event read this way is written back as "complete".
        return VaultImportEvent::Kind::completed;
    }
    return kEventKinds.value(text);
}

std::vector<std::string> VaultImportContext::helperArguments(VaultImportMode mode, std::string_view path,
                                                             std::string_view folder, bool recursive,
                                                             bool includesAllValues) {
    // Option and value are separate elements, so a path with spaces stays one argument without
    // quoting in this list.
    std::vector<std::string> arguments{std::string(commandName), "--mode", std::string(rawValue(mode)),
                                       "--path", std::string(path)};
    // A folder of nothing but whitespace counts as none and adds no option. The trimmed text is
    // what gets passed, while the path goes in unchanged.
    if (const std::string trimmed = platform::text::trimWhitespace(folder); !trimmed.empty()) {
        arguments.insert(arguments.end(), {"--folder", trimmed});
    }
    // This flag and the next apply to scrape only; in ssh mode they are left out even when the
    // caller sets them.
    if (mode == VaultImportMode::scrape && recursive) {
        arguments.emplace_back("--recursive");
    }
    if (mode == VaultImportMode::scrape && includesAllValues) {
        arguments.emplace_back("--all-values");
    }
    return arguments;
}

Json VaultImportPreviewItem::toJson() const {
    Json out = Json::object();
    out["id"] = id;
    out["name"] = name;
    out["source"] = source;
    out["kind"] = kind;
    out["change"] = change;
    if (category) {
        out["category"] = rawValue(*category);
    }
    // Written as a flat array in which keys and texts alternate, not as an object: two entries
    // give four elements, such as ["password", "new", "apiKey", "same"]. fromJson relies on this
    // layout.
    if (changesByCategory) {
        Json pairs = Json::array();
        for (const auto& [key, text] : *changesByCategory) {
            pairs.push_back(rawValue(key));
            pairs.push_back(text);
        }
        out["changesByCategory"] = std::move(pairs);
    }
    return out;
}

VaultImportPreviewItem VaultImportPreviewItem::fromJson(const Json& value) {
    json::requireObject(value, "item");
    VaultImportPreviewItem item;
    item.id = json::requireString(value, "id");
    item.name = json::requireString(value, "name");
    item.source = json::requireString(value, "source");
    item.kind = json::requireString(value, "kind");
    item.change = json::requireString(value, "change");
    item.category = json::optionalRawValue(value, "category", vaultImportCategoryFromRawValue);
    if (const Json* pairs = json::optionalArray(value, "changesByCategory")) {
        // Must come before the loop, which reads index + 1 in each round: with three elements the
        // second round would look for a fourth.
        if (pairs->size() % 2 != 0) {
            throw json::JsonError("changesByCategory", "an odd number of keys and values");
        }
        std::map<VaultImportCategory, std::string> changes;
        for (std::size_t index = 0; index < pairs->size(); index += 2) {
            const auto key = categoryOf((*pairs)[index], json::elementPath("changesByCategory", index));
            // Assignment lets the last text win when a category occurs twice.
            changes[key] =
                json::asString((*pairs)[index + 1], json::elementPath("changesByCategory", index + 1));
        }
        // An empty array still sets the member, to an empty map, and toJson writes it back as an
        // empty array; a missing one leaves it unset.
        item.changesByCategory = std::move(changes);
    }
    return item;
}

Json VaultImportEvent::toJson() const {
    Json out = Json::object();
    out["kind"] = rawValue(kind);
    // Starts as an array so that an event without items writes [] and not null.
    Json rows = Json::array();
    for (const auto& item : items) {
        rows.push_back(item.toJson());
    }
    out["items"] = std::move(rows);
    out["message"] = message;
    return out;
}

VaultImportEvent VaultImportEvent::fromJson(const Json& value) {
    json::requireObject(value, "event");
    VaultImportEvent event;
    event.kind = json::requireRawValue(value, "kind", vaultImportEventKindFromRawValue);
    event.items = json::readArrayMember(value, "items", VaultImportPreviewItem::fromJson);
    event.message = json::requireString(value, "message");
    return event;
}

std::optional<VaultImportEvent> VaultImportEvent::decodeLine(std::string_view line) {
    return decodedLine<VaultImportEvent>(line);
}

std::string VaultImportEvent::encodeLine() const {
    return encodedLine(*this);
}

Json VaultImportSelection::toJson() const {
    Json out = Json::object();
    Json idList = Json::array();
    for (const auto& id : ids) {
        idList.push_back(id);
    }
    out["ids"] = std::move(idList);
    // Starts as an object for the same reason: with no categories it is written as {}, which
    // readKeyedObject can read back.
    Json categoryObject = Json::object();
    for (const auto& [id, category] : categories) {
        categoryObject[keyOf(id)] = rawValue(category);
    }
    out["categories"] = std::move(categoryObject);
    out["replaceOriginals"] = replaceOriginals;
    Json targets = Json::object();
    for (const auto& [id, target] : overwriteItemIDs) {
        targets[keyOf(id)] = json::uuidValue(target);
    }
    out["overwriteItemIDs"] = std::move(targets);
    // Left out when unset, whereas an empty map is still written as {}, so the two stay distinct.
    if (environments) {
        Json tags = Json::object();
        for (const auto& [id, names] : *environments) {
            Json list = Json::array();
            for (const auto& name : names) {
                list.push_back(name);
            }
            tags[keyOf(id)] = std::move(list);
        }
        out["environments"] = std::move(tags);
    }
    return out;
}

VaultImportSelection VaultImportSelection::fromJson(const Json& value) {
    json::requireObject(value, "selection");
    VaultImportSelection selection;
    selection.ids = json::requireStringArray(value, "ids");
    selection.categories = readKeyedObject<VaultImportCategory>(value, "categories", categoryOf);
    selection.replaceOriginals = json::requireBool(value, "replaceOriginals");
    selection.overwriteItemIDs = readKeyedObject<platform::Uuid>(
        value, "overwriteItemIDs", [](const Json& entry, const std::string& path) {
            const std::string text = json::asString(entry, path);
            const auto id = platform::Uuid::parse(text);
            // One malformed identifier fails the whole selection, so decodeLine yields nothing
            // rather than a selection with an overwrite target missing.
            if (!id) {
                throw json::JsonError(path, "not a UUID");
            }
            return *id;
        });
    // Unlike the categories and overwrite targets, this member may be missing, and the field then
    // stays unset.
    if (!json::isAbsent(value, "environments")) {
        selection.environments = readKeyedObject<std::vector<std::string>>(
            value, "environments", [](const Json& entry, const std::string& path) {
                if (!entry.is_array()) {
                    throw json::JsonError(path, "expected an array");
                }
                std::vector<std::string> names;
                for (std::size_t index = 0; index < entry.size(); ++index) {
                    // The path names the exact element, such as "environments.a1[0]" for the first
                    // name of item "a1".
                    names.push_back(json::asString(entry[index], path + "[" + std::to_string(index) + "]"));
                }
                return names;
            });
    }
    return selection;
}

std::optional<VaultImportSelection> VaultImportSelection::decodeLine(std::string_view line) {
    return decodedLine<VaultImportSelection>(line);
}

std::string VaultImportSelection::encodeLine() const {
    return encodedLine(*this);
}

std::vector<std::string> VaultImportLineBuffer::append(std::span<const std::uint8_t> bytes) {
    // Views the same bytes as characters, without a copy, so both overloads share one line in
    // progress.
    return append(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Returns the lines completed by these bytes, without their line feeds, and keeps the unfinished
// rest in pending_ for the next call. "ab\ncd" gives "ab" and keeps "cd"; a following "e\n" then
// gives "cde".
std::vector<std::string> VaultImportLineBuffer::append(std::string_view bytes) {
    std::vector<std::string> lines;
    // After an overflow further input is ignored, since the rest of an oversized line could
    // otherwise pass for a line of its own.
    if (overflowed_) {
        return lines;
    }
    while (!bytes.empty()) {
        const auto end = bytes.find('\n');
        // Without a line feed `end` is npos, and substr then takes all that is left.
        const std::string_view piece = bytes.substr(0, end);
        // The limit applies to one line without its line feed, and a line of exactly maximum_
        // bytes passes. With a maximum of 4, a pending "abc" and a piece "de" make 5 and overflow.
        if (pending_.size() + piece.size() > maximum_) {
            overflowed_ = true;
            pending_.clear();
            // clear() alone may keep the storage; this asks for its release.
            pending_.shrink_to_fit();
            // Lines completed earlier in this call are still handed out.
            return lines;
        }
        pending_.append(piece);
        if (end == std::string_view::npos) {
            break;
        }
        lines.push_back(std::move(pending_));
        // A moved-from string has no guaranteed content, so it is emptied before the next line
        // builds on it.
        pending_.clear();
        // Steps over the line feed as well; two in a row therefore give an empty line.
        bytes.remove_prefix(end + 1);
    }
    return lines;
}

} // namespace quorvel
