#pragma once

#include "KeysteadTerms/Vault/VaultItemKind.hpp"
#include "KeysteadTerms/Vault/VaultItemType.hpp"

#include "Platform/Files/JsonFwd.hpp"
#include "Platform/Files/Uuid.hpp"

#include <utility>

namespace quorvel {

namespace vault_record_detail {

using platform::json::DateCoding;
using platform::json::Json;

// The JSON calls of a form: the full items are read and written with the
// dates in the form their carrier asks for, the metadata records only in the
// stores' form. toJson gives a Json, which this header only names.
template <class Record, VaultRecordForm Form>
struct JsonCalls {
    static Record fromJson(const Json& json, DateCoding dates = DateCoding::iso8601) {
        return Record::decodeJson(json, dates);
    }
    auto toJson(DateCoding dates = DateCoding::iso8601) const {
        return static_cast<const Record&>(*this).encodeJson(dates);
    }
};

template <class Record>
struct JsonCalls<Record, VaultRecordForm::storedMetadata> {
    static Record fromJson(const Json& json) { return Record::decodeJson(json, DateCoding::iso8601); }
    auto toJson() const { return static_cast<const Record&>(*this).encodeJson(DateCoding::iso8601); }
};

} // namespace vault_record_detail

// What the identified records of a vault kind share, whatever their form:
// the full items and their metadata records are each an aggregate of the
// kind's fields behind an identity that only the constructor sets. `Record`
// is the record type of kind `Type` in `Form` itself, which inherits the
// constructor.
//
// The constructor stores `common.environments` in normal form. Equality
// compares the identity and every field, texts by canonical equivalence.
//
// JSON (fromJson, toJson): one flat object, "id" and the record's fields,
// coded from the form's field list of the kind (VaultRecordCoding.hpp). Each
// form's coding is compiled once, in the source of its records.
template <VaultItemType Type, VaultRecordForm Form, class Record, class Fields>
class VaultRecord : public Fields, public vault_record_detail::JsonCalls<Record, Form> {
public:
    static constexpr VaultItemType type = Type;
    static constexpr VaultRecordForm form = Form;
    static constexpr const VaultItemKind& kind = vaultItemKind(Type);
    // The aggregate of the kind's fields in this form.
    using Aggregate = Fields;

    VaultRecord(platform::Uuid id, Fields fields) : Fields(std::move(fields)), id_(id) {
        this->common.normalizeEnvironments();
    }

    const platform::Uuid& id() const noexcept { return id_; }

    friend bool operator==(const Record& a, const Record& b) { return same(a, b); }

private:
    friend struct vault_record_detail::JsonCalls<Record, Form>;

    static Record decodeJson(const platform::json::Json& json, platform::json::DateCoding dates);
    platform::json::Json encodeJson(platform::json::DateCoding dates) const;
    static bool same(const Record& a, const Record& b);

    platform::Uuid id_;
};

} // namespace quorvel
