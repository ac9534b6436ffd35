/*
 * Maps activity reports, their events and the bridge's reply to and from JSON through tables of
 * fields. Each table pairs a member's JSON name with the member itself and, where the plain form
 * will not do, with a coder that converts or checks it. Both toJson and fromJson of a record use
 * the same table, so the two directions stay in step. Decoding checks values one at a time;
 * isAcceptable checks list sizes and rules across members, and fromJson does not call it, so a
 * receiver has to.
 */
#include "KeysteadWire/Records/AgentActivityReport.hpp"

#include "KeysteadWire/Coding/BridgeJson.hpp"
#include "KeysteadWire/Coding/RecordFields.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

namespace quorvel {

namespace json = platform::json;

namespace {

using Event = AgentActivityEvent;
using Report = AgentActivityReport;

} // namespace

// The coders of the report's values beside those every record shares, and
// its records' lists of fields.
namespace agent_activity_report_fields {

using record_fields::codedBy;
using record_fields::field;
using record_fields::omittedWhenEmpty;

// Past this (the 23rd century) a time is none a runner saw, and the clock's
// nanoseconds would leave no room for the days the bridge adds to a time.
constexpr double latestSeconds = 8e9;

// Times keep their fraction on the way: the journals cut them to whole
// seconds, but the order of two events of one second is the runner's.
struct Seconds {
    static Json encode(platform::Date date) { return platform::secondsSince1970(date); }
    static platform::Date require(const Json& object, std::string_view key) {
        const double seconds = json::requireDouble(object, key);
        // The finite test is needed for NaN, which compares false both ways and would pass the two
        // range tests. Both ends are allowed: 0 and 8e9 pass, -0.5 does not.
        if (!std::isfinite(seconds) || seconds < 0 || seconds > latestSeconds) {
            throw json::JsonError(std::string(key), "time out of range");
        }
        return platform::dateFromSecondsSince1970(seconds);
    }
};

// An integer of `Integer`'s range; any other number is refused.
template <class Integer>
struct Ranged {
    static Json encode(Integer value) { return value; }
    // The comparison is made on the 64-bit value before it is narrowed. For a 16-bit port 65535
    // passes and 65536 is refused, where a bare cast would turn it into 0.
    static Integer inRange(std::int64_t value, std::string_view key) {
        if (value < std::numeric_limits<Integer>::min() || value > std::numeric_limits<Integer>::max()) {
            throw json::JsonError(std::string(key), "integer out of range");
        }
        return static_cast<Integer>(value);
    }
    static Integer require(const Json& object, std::string_view key) {
        return inRange(json::requireInt64(object, key), key);
    }
    // An absent value stays absent, but one that is present and out of range throws; it is not
    // quietly treated as missing.
    static std::optional<Integer> optional(const Json& object, std::string_view key) {
        const std::optional<std::int64_t> value = json::optionalInt64(object, key);
        if (!value) {
            return std::nullopt;
        }
        return inRange(*value, key);
    }
};

// Full 64-bit unsigned values need a coder of their own: Ranged reads through a signed 64-bit
// integer, which ends at 9223372036854775807, half way through this range.
struct Unsigned {
    static Json encode(std::uint64_t value) { return value; }
    static std::uint64_t require(const Json& object, std::string_view key) {
        return json::requireUInt64(object, key);
    }
    static std::optional<std::uint64_t> optional(const Json& object, std::string_view key) {
        return json::optionalUInt64(object, key);
    }
};

// Carries the kind as its text, using the event's own pair of functions, so the spelling is kept
// in one place.
struct EventKind {
    static Json encode(Event::Kind kind) { return Event::rawValue(kind); }
    static Event::Kind require(const Json& object, std::string_view key) {
        return json::requireRawValue(object, key, &Event::kindFromRawValue);
    }
};

using Capture = record_fields::StoredRawValue<AgentActivityCapture, agentActivityCaptureFromRawValue>;

struct UuidList {
    static Json encode(const std::vector<platform::Uuid>& ids) { return bridge_json::uuidArray(ids); }
    static std::vector<platform::Uuid> require(const Json& object, std::string_view key) {
        return json::readArrayMember(object, key, &bridge_json::uuidElement);
    }
};

using record_fields::RecordList;
using record_fields::RecordValue;

// The same coders serve plain members such as pid and optional ones such as parent and port, which
// is why Ranged and Unsigned offer both require and optional. The strings are the names on the
// wire: renaming one breaks exchange with a peer that uses the old name, while renaming a C++
// member does not.
const auto event = std::make_tuple(
    codedBy<EventKind>(field("kind", &Event::kind)), codedBy<Seconds>(field("at", &Event::at)),
    codedBy<Ranged<std::int32_t>>(field("pid", &Event::pid)),
    codedBy<Unsigned>(field("startTime", &Event::startTime)),
    codedBy<Ranged<std::int32_t>>(field("parent", &Event::parent)),
    omittedWhenEmpty(field("arguments", &Event::arguments)),
    field("workingDirectory", &Event::workingDirectory), field("executable", &Event::executable),
    codedBy<Ranged<std::int32_t>>(field("status", &Event::status)),
    codedBy<Ranged<std::int32_t>>(field("descriptor", &Event::descriptor)),
    codedBy<Unsigned>(field("generation", &Event::generation)), field("address", &Event::address),
    codedBy<Ranged<std::uint16_t>>(field("port", &Event::port)), field("datagram", &Event::datagram));

const auto ending =
    std::make_tuple(codedBy<Seconds>(field("at", &Report::Ending::at)),
                    codedBy<Ranged<std::int32_t>>(field("exitStatus", &Report::Ending::exitStatus)),
                    field("survivors", &Report::Ending::survivors));

const auto file =
    std::make_tuple(codedBy<Seconds>(field("at", &Report::File::at)), field("path", &Report::File::path));

// Processes and connections are coded separately because a run can be traced for one and sampled
// for the other. The nested records go through their own tables: events and files as lists, ending
// as a single value that may be absent.
const auto report = std::make_tuple(
    field("runID", &Report::runID), codedBy<UuidList>(field("grantIDs", &Report::grantIDs)),
    codedBy<Unsigned>(field("sequence", &Report::sequence)),
    codedBy<Capture>(field("processes", &Report::processes)),
    codedBy<Capture>(field("connections", &Report::connections)), field("partial", &Report::partial),
    codedBy<Seconds>(field("startedAt", &Report::startedAt)),
    codedBy<Ranged<std::int32_t>>(field("rootPID", &Report::rootPID)),
    field("rootArguments", &Report::rootArguments), field("workingDirectory", &Report::workingDirectory),
    codedBy<RecordList<Event>>(field("events", &Report::events)),
    codedBy<RecordList<Report::File>>(field("files", &Report::files)),
    codedBy<RecordValue<Report::Ending>>(field("ending", &Report::ending)));

const auto result = std::make_tuple(
    field("recorded", &AgentActivityResultPayload::recorded),
    omittedWhenEmpty(field("unwrittenJournals", &AgentActivityResultPayload::unwrittenJournals)),
    field("writeFailure", &AgentActivityResultPayload::writeFailure));

} // namespace agent_activity_report_fields

std::string_view rawValue(AgentActivityCapture capture) noexcept {
    // Whatever is not traced is written as sampled, so a further enumerator would need its own
    // case here and in the reader below.
    return capture == AgentActivityCapture::traced ? "traced" : "sampled";
}

std::optional<AgentActivityCapture> agentActivityCaptureFromRawValue(std::string_view text) noexcept {
    if (text == "traced") {
        return AgentActivityCapture::traced;
    }
    if (text == "sampled") {
        return AgentActivityCapture::sampled;
    }
    return std::nullopt;
}

std::string_view Event::rawValue(Kind kind) noexcept {
    switch (kind) {
    case Kind::spawned:
        return "spawned";
    case Kind::executed:
        return "executed";
    case Kind::exited:
        return "exited";
    case Kind::connected:
        return "connected";
    case Kind::socket:
        return "socket";
    }
    // Reached only by a value outside the enumerators. With no default label in the switch, a
    // compiler can still warn about a kind that has no case.
    return "spawned";
}

std::optional<Event::Kind> Event::kindFromRawValue(std::string_view text) noexcept {
    // Compares against rawValue, so each text is spelled once. A new kind must be added to this
    // list too, or it would be written but not read back.
    for (const Kind kind : {Kind::spawned, Kind::executed, Kind::exited, Kind::connected, Kind::socket}) {
        if (rawValue(kind) == text) {
            return kind;
        }
    }
    return std::nullopt;
}

Json Event::toJson() const {
    return record_fields::encode(*this, agent_activity_report_fields::event);
}

Event Event::fromJson(const Json& value) {
    return record_fields::decode<Event>(value, "event", agent_activity_report_fields::event);
}

Json Report::Ending::toJson() const {
    return record_fields::encode(*this, agent_activity_report_fields::ending);
}

Report::Ending Report::Ending::fromJson(const Json& value) {
    return record_fields::decode<Ending>(value, "ending", agent_activity_report_fields::ending);
}

Json Report::File::toJson() const {
    return record_fields::encode(*this, agent_activity_report_fields::file);
}

Report::File Report::File::fromJson(const Json& value) {
    return record_fields::decode<File>(value, "file", agent_activity_report_fields::file);
}

bool Report::isAcceptable() const {
    // The limits are inclusive: 4096 events pass and 4097 do not. Testing sizes first also bounds
    // the walk over the events below.
    if (grantIDs.empty() || rootPID <= 0 || events.size() > maximumEvents || files.size() > maximumFiles ||
        rootArguments.empty() || rootArguments.size() > maximumArguments) {
        return false;
    }
    // A report without an ending is fine; the ending is tested for presence before its survivors
    // are counted.
    if (ending && ending->survivors.size() > maximumSurvivors) {
        return false;
    }
    // An empty list of events passes, so a report may carry just files or an ending.
    return std::all_of(events.begin(), events.end(), [](const Event& event) {
        const bool socket = event.kind == Event::Kind::connected || event.kind == Event::Kind::socket;
        // Both socket kinds must have an address, a port and a descriptor. The test is for
        // presence, not value, so port 0 counts as given; generation and datagram may be missing.
        return event.pid > 0 && event.arguments.size() <= maximumArguments &&
               (!socket || (event.address && event.port && event.descriptor));
    });
}

Json Report::toJson() const {
    // Writes the report as it stands, without testing its limits; a sender that fills events has
    // to keep to maximumEvents itself.
    return record_fields::encode(*this, agent_activity_report_fields::report);
}

Report Report::fromJson(const Json& value) {
    return record_fields::decode<Report>(value, "body", agent_activity_report_fields::report);
}

Json AgentActivityResultPayload::toJson() const {
    return record_fields::encode(*this, agent_activity_report_fields::result);
}

AgentActivityResultPayload AgentActivityResultPayload::fromJson(const Json& value) {
    return record_fields::decode<AgentActivityResultPayload>(value, "reply",
                                                             agent_activity_report_fields::result);
}

} // namespace quorvel
