#include "KeysteadBridge/Activity/AgentActivityJournal.hpp"
#include "KeysteadBridge/Activity/AgentCommandRedactor.hpp"
#include "KeysteadBridge/Activity/AgentNetworkActivityStore.hpp"
#include "Platform/Files/Json.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

namespace quorvel::network_activity_tests {
namespace {

namespace json = platform::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using std::nullopt;
using Zone = AgentNetworkDestinationZone;

const platform::Date t0 = platform::dateFromSecondsSince1970(1'740'821'400);

TEST(AgentNetworkRecords, RemoteAddressesFallIntoTheirZones) {
    const std::vector<std::pair<std::string, Zone>> cases = {
        {"127.0.0.53", Zone::loopback},
        {"127.255.0.1", Zone::loopback},
        {"::1", Zone::loopback},
        {"10.1.2.3", Zone::privateNetwork},
        {"172.16.0.1", Zone::privateNetwork},
        {"172.31.255.255", Zone::privateNetwork},
        {"192.168.7.1", Zone::privateNetwork},
        {"169.254.1.1", Zone::privateNetwork},
        {"fd00::5", Zone::privateNetwork},
        {"fc00::1", Zone::privateNetwork},
        {"fe80::1", Zone::privateNetwork},
        {"febf::1", Zone::privateNetwork},
        {"172.15.0.1", Zone::publicInternet},
        {"172.32.0.1", Zone::publicInternet},
        {"0.0.0.0", Zone::publicInternet},
        {"100.64.0.1", Zone::publicInternet},
        {"224.0.0.1", Zone::publicInternet},
        {"8.8.8.8", Zone::publicInternet},
        {"::", Zone::publicInternet},
        {"::ffff:10.0.0.1", Zone::publicInternet},
        {"fec0::1", Zone::publicInternet},
        {"2001:db8::7", Zone::publicInternet},
        {"fe80::1%eth0", Zone::unknown},
        {"example.com", Zone::unknown},
        {"unknown", Zone::unknown},
        {"", Zone::unknown},
    };
    for (const auto& [address, zone] : cases) {
        EXPECT_EQ(classifyDestinationZone(address), zone) << address;
    }
    const auto blank = AgentNetworkSocketObservation::make({.depth = -3, .remoteAddress = " \x01\t"});
    EXPECT_EQ(blank.remoteAddress, "unknown");
    EXPECT_EQ(blank.depth, 0);
}

TEST(AgentNetworkRecords, SnapshotsNormaliseAndReadWhatTheyWrite) {
    const platform::Uuid a = *platform::Uuid::parse("00000000-0000-4000-8000-00000000000A");
    const platform::Uuid b = *platform::Uuid::parse("00000000-0000-4000-8000-00000000000B");
    const auto observation = AgentNetworkSocketObservation::make(
        {"c", t0, 812, 5, "/usr/bin/curl", 1, "10.0.0.5", 443, AgentNetworkProtocol::tcp, nullopt, nullopt});
    AgentNetworkActivityRecord first = AgentNetworkActivityRecord::made(b, a, {b, a, b}, observation);
    AgentNetworkActivityRecord second = AgentNetworkActivityRecord::made(a, a, {a}, observation);
    EXPECT_EQ(first.grantIDs, (std::vector<platform::Uuid>{a, b}));
    EXPECT_EQ(first.destinationZone, Zone::privateNetwork);
    const json::Json record = first.toJson();
    EXPECT_FALSE(record.contains("sentBytes"));
    EXPECT_FALSE(record.contains("receivedBytes"));
    EXPECT_EQ(AgentNetworkActivityRecord::fromJson(record), first);

    const auto snapshot = AgentNetworkActivityRunSnapshot::make({a,
                                                                 {b, a, b},
                                                                 AgentNetworkCaptureCoverage::partial,
                                                                 t0,
                                                                 t0 + 1s,
                                                                 {"9:1", "10:1"},
                                                                 {first, second},
                                                                 {}});
    EXPECT_EQ(snapshot.grantIDs, (std::vector<platform::Uuid>{a, b}));
    EXPECT_EQ(snapshot.records[0].id, a) << "equal times order by identifier";
    EXPECT_EQ(snapshot.survivingDescendantIdentityKeys, (std::vector<std::string>{"10:1", "9:1"}));
    json::Json line = snapshot.toJson();
    EXPECT_EQ(AgentNetworkActivityRunSnapshot::fromJson(line), snapshot);
    line.erase("domainEvidence");
    line.erase("survivingDescendantIdentityKeys");
    EXPECT_TRUE(AgentNetworkActivityRunSnapshot::fromJson(line).survivingDescendantIdentityKeys.empty());
    line["coverage"] = "complete";
    EXPECT_THROW(AgentNetworkActivityRunSnapshot::fromJson(line), json::JsonError);
    line["coverage"] = "observed";
    line.erase("records");
    EXPECT_THROW(AgentNetworkActivityRunSnapshot::fromJson(line), json::JsonError);
}

std::string textOf(const json::Json& value) {
    const auto text = value.dump();
    return {text.begin(), text.end()};
}

template <class Record>
std::string firstError(const json::Json& in) {
    try {
        (void)Record::fromJson(in);
    } catch (const json::JsonError& error) {
        return error.path() + ": " + error.reason();
    }
    return "read";
}

// The journal keeps these lines across versions: the text of full and sparse
// records, evidence and snapshots is what older and newer bridges read.
TEST(AgentNetworkRecords, RecordsEvidenceAndSnapshotsKeepTheirJournalText) {
    const platform::Uuid a = *platform::Uuid::parse("00000000-0000-4000-8000-00000000000A");
    const platform::Uuid b = *platform::Uuid::parse("00000000-0000-4000-8000-00000000000B");
    const AgentNetworkActivityRecord fullRecord{.id = b,
                                                .runID = a,
                                                .grantIDs = {a, b},
                                                .pid = 812,
                                                .processStartTime = 5,
                                                .executable = "/usr/bin/curl",
                                                .depth = 2,
                                                .remoteAddress = "10.0.0.5",
                                                .remotePort = 443,
                                                .networkProtocol = AgentNetworkProtocol::udp,
                                                .destinationZone = Zone::privateNetwork,
                                                .firstSeenAt = t0,
                                                .lastSeenAt = t0 + 3s,
                                                .connectionCount = 4,
                                                .sentBytes = 100,
                                                .receivedBytes = 2000};
    const std::string fullRecordText =
        R"({"connectionCount":4,"depth":2,"destinationZone":"privateNetwork",)"
        R"("executable":"/usr/bin/curl","firstSeenAt":"2025-03-01T09:30:00Z",)"
        R"("grantIDs":["00000000-0000-4000-8000-00000000000A","00000000-0000-4000-8000-00000000000B"],)"
        R"("id":"00000000-0000-4000-8000-00000000000B","lastSeenAt":"2025-03-01T09:30:03Z",)"
        R"("networkProtocol":"udp","pid":812,"processStartTime":5,"receivedBytes":2000,)"
        R"("remoteAddress":"10.0.0.5","remotePort":443,"runID":"00000000-0000-4000-8000-00000000000A",)"
        R"("sentBytes":100})";
    EXPECT_EQ(textOf(fullRecord.toJson()), fullRecordText);
    EXPECT_EQ(AgentNetworkActivityRecord::fromJson(json::parse(fullRecordText)), fullRecord);
    const AgentNetworkActivityRecord sparseRecord{.id = b, .runID = a, .firstSeenAt = t0, .lastSeenAt = t0};
    const std::string sparseRecordText =
        R"({"connectionCount":1,"depth":0,"destinationZone":"unknown","firstSeenAt":"2025-03-01T09:30:00Z",)"
        R"("grantIDs":[],"id":"00000000-0000-4000-8000-00000000000B","lastSeenAt":"2025-03-01T09:30:00Z",)"
        R"("networkProtocol":"tcp","pid":0,"processStartTime":0,"remoteAddress":"","remotePort":0,)"
        R"("runID":"00000000-0000-4000-8000-00000000000A"})";
    EXPECT_EQ(textOf(sparseRecord.toJson()), sparseRecordText);
    EXPECT_EQ(AgentNetworkActivityRecord::fromJson(json::parse(sparseRecordText)), sparseRecord);

    const AgentNetworkDomainEvidence fullEvidence{.id = a,
                                                  .runID = a,
                                                  .grantIDs = {b},
                                                  .pid = 813,
                                                  .processStartTime = 6,
                                                  .executable = "curl",
                                                  .hostname = "example.com",
                                                  .confidence = AgentNetworkEvidenceConfidence::observed,
                                                  .firstSeenAt = t0,
                                                  .lastSeenAt = t0 + 1s,
                                                  .observationCount = 3};
    const std::string fullEvidenceText =
        R"({"confidence":"observed","executable":"curl","firstSeenAt":"2025-03-01T09:30:00Z",)"
        R"("grantIDs":["00000000-0000-4000-8000-00000000000B"],"hostname":"example.com",)"
        R"("id":"00000000-0000-4000-8000-00000000000A","lastSeenAt":"2025-03-01T09:30:01Z",)"
        R"("observationCount":3,"pid":813,"processStartTime":6,)"
        R"("runID":"00000000-0000-4000-8000-00000000000A","source":"commandArgument"})";
    EXPECT_EQ(textOf(fullEvidence.toJson()), fullEvidenceText);
    EXPECT_EQ(AgentNetworkDomainEvidence::fromJson(json::parse(fullEvidenceText)), fullEvidence);
    const AgentNetworkDomainEvidence sparseEvidence{.id = a, .runID = a, .firstSeenAt = t0, .lastSeenAt = t0};
    const std::string sparseEvidenceText =
        R"({"confidence":"inferred","firstSeenAt":"2025-03-01T09:30:00Z","grantIDs":[],"hostname":"",)"
        R"("id":"00000000-0000-4000-8000-00000000000A","lastSeenAt":"2025-03-01T09:30:00Z",)"
        R"("observationCount":1,"pid":0,"processStartTime":0,)"
        R"("runID":"00000000-0000-4000-8000-00000000000A","source":"commandArgument"})";
    EXPECT_EQ(textOf(sparseEvidence.toJson()), sparseEvidenceText);
    EXPECT_EQ(AgentNetworkDomainEvidence::fromJson(json::parse(sparseEvidenceText)), sparseEvidence);

    const AgentNetworkActivityRunSnapshot fullSnapshot{.runID = a,
                                                       .grantIDs = {a, b},
                                                       .coverage = AgentNetworkCaptureCoverage::partial,
                                                       .updatedAt = t0 + 4s,
                                                       .endedAt = t0 + 5s,
                                                       .survivingDescendantIdentityKeys = {"9:1"},
                                                       .records = {sparseRecord},
                                                       .domainEvidence = {sparseEvidence},
                                                       .connections = AgentActivityCapture::sampled};
    const std::string fullSnapshotText =
        R"({"connections":"sampled","coverage":"partial","domainEvidence":[)" + sparseEvidenceText +
        R"(],"endedAt":"2025-03-01T09:30:05Z",)"
        R"("grantIDs":["00000000-0000-4000-8000-00000000000A","00000000-0000-4000-8000-00000000000B"],)"
        R"("records":[)" +
        sparseRecordText +
        R"(],"runID":"00000000-0000-4000-8000-00000000000A","survivingDescendantIdentityKeys":["9:1"],)"
        R"("updatedAt":"2025-03-01T09:30:04Z"})";
    EXPECT_EQ(textOf(fullSnapshot.toJson()), fullSnapshotText);
    EXPECT_EQ(AgentNetworkActivityRunSnapshot::fromJson(json::parse(fullSnapshotText)), fullSnapshot);
    const AgentNetworkActivityRunSnapshot sparseSnapshot{.runID = a, .updatedAt = t0};
    const std::string sparseSnapshotText =
        R"({"coverage":"observed","domainEvidence":[],"grantIDs":[],"records":[],)"
        R"("runID":"00000000-0000-4000-8000-00000000000A","survivingDescendantIdentityKeys":[],)"
        R"("updatedAt":"2025-03-01T09:30:00Z"})";
    EXPECT_EQ(textOf(sparseSnapshot.toJson()), sparseSnapshotText);
    json::Json oldest = json::parse(sparseSnapshotText);
    oldest.erase("domainEvidence");
    oldest["survivingDescendantIdentityKeys"] = nullptr;
    oldest["endedAt"] = nullptr;
    EXPECT_EQ(AgentNetworkActivityRunSnapshot::fromJson(oldest), sparseSnapshot);

    // A bad value is reported by the first key read.
    json::Json bad = json::parse(fullRecordText);
    bad["remotePort"] = 70000;
    bad["pid"] = 1LL << 40;
    bad["sentBytes"] = -1;
    EXPECT_EQ(firstError<AgentNetworkActivityRecord>(bad), "pid: out of range");
    bad["pid"] = 812;
    EXPECT_EQ(firstError<AgentNetworkActivityRecord>(bad), "remotePort: out of range");
    bad["remotePort"] = 443;
    EXPECT_EQ(firstError<AgentNetworkActivityRecord>(bad).rfind("sentBytes: ", 0), 0u);
    bad = json::parse(fullSnapshotText);
    bad["domainEvidence"] = 1;
    bad["connections"] = "guessed";
    bad["grantIDs"] = json::Json::array({"x"});
    EXPECT_EQ(firstError<AgentNetworkActivityRunSnapshot>(bad), "grantIDs[0].grantIDs: not a UUID");
    bad["grantIDs"] = json::Json::array();
    EXPECT_EQ(firstError<AgentNetworkActivityRunSnapshot>(bad).rfind("domainEvidence: ", 0), 0u);
    bad["domainEvidence"] = nullptr;
    EXPECT_EQ(firstError<AgentNetworkActivityRunSnapshot>(bad), "connections: unknown value \"guessed\"");
    bad = json::parse(fullEvidenceText);
    bad["confidence"] = "guessed";
    bad["source"] = "guessed";
    EXPECT_EQ(firstError<AgentNetworkDomainEvidence>(bad), "source: unknown value \"guessed\"");
}

AgentNetworkSocketObservation seen(std::string connection, std::int32_t pid, std::string address,
                                   std::optional<std::uint64_t> sent = nullopt, platform::Date at = t0,
                                   std::uint64_t start = 1) {
    return AgentNetworkSocketObservation::make({std::move(connection), at, pid, start, "curl", 0,
                                                std::move(address), 443, AgentNetworkProtocol::tcp, sent});
}

TEST(AgentNetworkAccumulator, ConnectionsAndByteCountsFoldIntoRecords) {
    AgentNetworkActivityAccumulator accumulator(platform::Uuid::random(), {}, 0, 0, 0);
    EXPECT_TRUE(accumulator.recordObservations({}));
    AgentNetworkActivityAccumulator folded(platform::Uuid::random(), {}, 2048, 4096, 512);
    // 100, 250, 40 on one socket; then on another: 100, none, 150.
    const std::vector<std::pair<std::optional<std::uint64_t>, std::uint64_t>> counts = {
        {100, 100}, {250, 250}, {40, 290}};
    for (const auto& [sent, total] : counts) {
        EXPECT_TRUE(folded.recordObservations({seen("a", 1, "10.0.0.1", sent)}));
        EXPECT_EQ(folded.records().at(0).sentBytes, total);
    }
    const std::vector<std::pair<std::optional<std::uint64_t>, std::uint64_t>> gaps = {
        {100, 100}, {nullopt, 100}, {150, 250}};
    for (const auto& [sent, total] : gaps) {
        EXPECT_TRUE(folded.recordObservations({seen("b", 2, "10.0.0.1", sent)}));
        const auto records = folded.records();
        const auto record =
            std::find_if(records.begin(), records.end(), [](const auto& r) { return r.pid == 2; });
        EXPECT_EQ(record->sentBytes, total);
    }
    // One identity twice counts once; two identities to one endpoint, two.
    EXPECT_TRUE(folded.recordObservations({seen("a", 1, "10.0.0.1"), seen("c", 1, "10.0.0.1")}));
    const auto records = folded.records();
    EXPECT_EQ(std::find_if(records.begin(), records.end(), [](const auto& r) { return r.pid == 1; })
                  ->connectionCount,
              2);
    // The same pid started again is another process.
    EXPECT_TRUE(folded.recordObservations({seen("d", 1, "10.0.0.1", nullopt, t0, 9)}));
    EXPECT_EQ(folded.records().size(), 3u);
}

TEST(AgentNetworkAccumulator, LimitsKeepWhatIsHeldAndSayThePictureIsPartial) {
    AgentNetworkActivityAccumulator records(platform::Uuid::random(), {}, 2, 100, 1);
    EXPECT_TRUE(records.recordObservations({seen("a", 1, "10.0.0.1"), seen("b", 1, "10.0.0.2")}));
    EXPECT_FALSE(
        records.recordObservations({seen("c", 1, "10.0.0.3"), seen("d", 1, "10.0.0.1", nullopt, t0 + 5s)}));
    const auto held = records.records();
    ASSERT_EQ(held.size(), 2u);
    EXPECT_EQ(held.back().lastSeenAt, t0 + 5s);
    EXPECT_EQ(held.back().connectionCount, 2);

    AgentNetworkActivityAccumulator connections(platform::Uuid::random(), {}, 10, 1, 1);
    EXPECT_TRUE(connections.recordObservations({seen("a", 1, "10.0.0.1", 10)}));
    EXPECT_FALSE(
        connections.recordObservations({seen("b", 1, "10.0.0.1", 99, t0 + 3s), seen("c", 1, "10.0.0.9", 7)}));
    const auto kept = connections.records();
    ASSERT_EQ(kept.size(), 2u);
    const auto known =
        std::find_if(kept.begin(), kept.end(), [](const auto& r) { return r.remoteAddress == "10.0.0.1"; });
    EXPECT_EQ(known->connectionCount, 1);
    EXPECT_EQ(known->sentBytes, 10u);
    EXPECT_EQ(known->lastSeenAt, t0 + 3s);

    InjectedProcessTreeSample curl{
        7, 1, 3, "curl", {"curl", "https://a.example.com", "https://b.example.com"}};
    EXPECT_FALSE(connections.recordDomainEvidence({curl}, t0));
    EXPECT_EQ(connections.domainEvidence().size(), 1u);
    EXPECT_TRUE(connections.recordDomainEvidence({{8, 1, 3, "make", {"make", "fetch"}}}, t0));
}

TEST(AgentNetworkDomainEvidenceTest, HostNamesAreReadFromCommandLines) {
    struct Case {
        std::string executable;
        std::vector<std::string> arguments;
        std::vector<std::string> hosts;
    };
    const std::vector<Case> cases = {
        {"/usr/bin/curl", {"curl", "https://API.Example.COM:8443/v1/x?y=1"}, {"api.example.com"}},
        {"curl",
         {"curl", "-H", "https://hidden.example.com", "https://shown.example.com"},
         {"shown.example.com"}},
        {"curl", {"curl", "https://x.example.org", "--data=https://in-data.example.com"}, {"x.example.org"}},
        {"curl",
         {"curl", "-o", "out.json", "https://files.example.net/a"},
         {"files.example.net", "out.json"}},
        {"ssh", {"ssh", "-p", "22", "build.example.com"}, {"build.example.com"}},
        {"ssh", {"ssh", "deploy@build.example.com"}, {}},
        {"git", {"git", "clone", "git@github.com:org/repo.git"}, {"github.com"}},
        {"ping", {"ping", "8.8.8.8"}, {}},
        {"curl", {"curl", "http://localhost:8080/x"}, {}},
        {"env", {"env", "API_URL=https://env.example.com"}, {}},
        {"tool", {"tool", "--url=https://flag.example.com"}, {"flag.example.com"}},
        {"make", {"make", "fetch", "mirror.example.com"}, {}},
        {"curl", {"curl", "https://same.example.com", "https://same.example.com/2"}, {"same.example.com"}},
        {"curl", {}, {}},
    };
    for (const Case& entry : cases) {
        std::vector<std::string> found;
        for (const auto& observation : AgentNetworkDomainObservation::extract(
                 {{4711, 1, 955, entry.executable, entry.arguments}}, t0)) {
            found.push_back(observation.hostname);
            EXPECT_EQ(observation.confidence, AgentNetworkEvidenceConfidence::inferred);
        }
        EXPECT_EQ(found, entry.hosts) << entry.arguments.size();
    }
    EXPECT_EQ(AgentNetworkDomainObservation::extract({{2, 1, 1, "curl", {"curl", "https://a.example.com"}},
                                                      {1, 1, 1, "curl", {"curl", "https://a.example.com"}}},
                                                     t0)
                  .size(),
              2u);
    EXPECT_FALSE(AgentNetworkDomainObservation::normalizedHostname(std::string(250, 'a') + ".com"));
    EXPECT_FALSE(AgentNetworkDomainObservation::normalizedHostname(std::string(64, 'a') + ".com"));
    EXPECT_FALSE(AgentNetworkDomainObservation::normalizedHostname("-a.example.com"));
    EXPECT_FALSE(AgentNetworkDomainObservation::normalizedHostname("a..example.com"));
    EXPECT_EQ(AgentNetworkDomainObservation::optionName("--Header=x"), "header");
    EXPECT_TRUE(AgentNetworkDomainObservation::isEnvironmentAssignment("ÄPI_ÜRL=x"));
}

class AgentNetworkStore : public ::testing::Test {
protected:
    fs::path folder = [] {
        const fs::path path = fs::path(std::getenv("HOME")) / "network-tests" /
                              ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(path);
        fs::create_directories(path);
        return path;
    }();
    AgentNetworkActivityStore store{folder / "agent-network-activity.jsonl",
                                    folder / "agent-network-active.jsonl", 3000, 30 * 86400};

    static AgentNetworkActivityRunSnapshot runWith(std::size_t records, platform::Date updated,
                                                   std::optional<platform::Date> ended = nullopt) {
        AgentNetworkActivityRunSnapshot snapshot{
            platform::Uuid::random(), {}, AgentNetworkCaptureCoverage::observed, updated, ended, {}, {}, {}};
        for (std::size_t index = 0; index < records; ++index) {
            snapshot.records.push_back(
                AgentNetworkActivityRecord::made(platform::Uuid::random(), snapshot.runID, {},
                                                 seen("c" + std::to_string(index), 1, "10.0.0.1", nullopt,
                                                      updated - std::chrono::seconds(records - index))));
        }
        return AgentNetworkActivityRunSnapshot::make(std::move(snapshot));
    }
};

TEST_F(AgentNetworkStore, ActiveRunsMoveToTheHistoryWithinItsBudget) {
    const auto running = runWith(1, t0);
    const auto other = runWith(1, t0);
    store.recordAll({{running, false, {}}});
    store.recordAll({{other, false, {}}});
    auto updated = running;
    updated.updatedAt = t0 + 1s;
    store.recordAll({{updated, false, {}}});
    const auto both = store.snapshots(t0 + 2s);
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[1].runID, running.runID);

    store.recordAll({{updated, true, t0 + 3s}});
    store.recordAll({{other, true, t0 + 3s}});
    EXPECT_FALSE(fs::exists(folder / "agent-network-active.jsonl")) << "the last finished run takes the file";
    for (const auto& snapshot : store.snapshots(t0 + 4s)) {
        EXPECT_EQ(snapshot.endedAt, t0 + 3s);
    }

    // Newest first: A keeps 2000, B its last 1000, C is dropped; an empty
    // run stays whatever the budget.
    const platform::Date later = t0 + 1h;
    const auto c = runWith(2000, later + 1s, later + 1s);
    const auto b = runWith(2000, later + 2s, later + 2s);
    const auto empty = runWith(0, later + 2s, later + 2s);
    const auto a = runWith(2000, later + 3s, later + 3s);
    const auto kept = store.retained({c, b, empty, a}, later + 4s);
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[2].runID, a.runID);
    EXPECT_EQ(kept[2].records.size(), 2000u);
    EXPECT_EQ(kept[0].records.size() + kept[1].records.size(), 1000u);
    EXPECT_EQ(std::vector<AgentNetworkActivityRecord>(b.records.end() - 1000, b.records.end()),
              (kept[0].runID == b.runID ? kept[0] : kept[1]).records);

    // Retention: a run ended 31 days before is gone, by its update without
    // an end.
    const auto stale =
        store.retained({runWith(1, later - 40 * 24h, later - 31 * 24h), runWith(1, later - 31 * 24h),
                        runWith(1, later - 40 * 24h, later - 29 * 24h)},
                       later);
    EXPECT_EQ(stale.size(), 1u);
}

TEST_F(AgentNetworkStore, ALinkInTheHistorysPlaceIsNeitherFollowedNorReplaced) {
    store.recordAll({{runWith(1, t0), true, t0}});
    fs::remove(folder / "agent-network-activity.jsonl");
    fs::create_symlink(folder / "elsewhere", folder / "agent-network-activity.jsonl");
    try {
        store.snapshots(t0);
        FAIL() << "read through a link";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), EINVAL);
    }
    EXPECT_THROW(store.recordAll({{runWith(1, t0), true, t0}}), std::system_error);
    EXPECT_TRUE(fs::is_symlink(folder / "agent-network-activity.jsonl"));
    EXPECT_FALSE(fs::exists(folder / "elsewhere"));
}

TEST_F(AgentNetworkStore, ADamagedLineLeavesTheOtherRuns) {
    const auto one = runWith(1, t0);
    store.recordAll({{one, true, t0}});
    {
        std::ofstream out(folder / "agent-network-activity.jsonl", std::ios::app);
        out << "{\"runID\": 3}\n";
    }
    AgentNetworkActivityStore fresh(folder / "agent-network-activity.jsonl",
                                    folder / "agent-network-active.jsonl");
    const auto all = fresh.snapshots(t0);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].runID, one.runID);
    EXPECT_EQ(AgentNetworkActivityStore::snapshotsMatchingGrant(platform::Uuid::random(), all).size(), 0u);
}

TEST_F(AgentNetworkStore, TheHistorysRewriteKeepsWhatItsReadersRead) {
    // A history another bridge left: a run twice, one past the retention,
    // three over the records budget between them, one that connected
    // nowhere and a damaged line.
    const platform::Date now = t0 + 40 * 24h;
    const auto twiceOlder = runWith(1, now - 7s, now - 7s);
    auto twiceNewer = runWith(2, now - 1s, now - 1s);
    twiceNewer.runID = twiceOlder.runID;
    for (auto& record : twiceNewer.records) {
        record.runID = twiceOlder.runID;
    }
    const auto trimmed = runWith(15, now - 5s, now - 5s);
    const std::vector<AgentNetworkActivityRunSnapshot> left{runWith(1, t0, t0),
                                                            twiceOlder,
                                                            trimmed,
                                                            twiceNewer,
                                                            runWith(0, now - 2s, now - 2s),
                                                            runWith(10, now - 4s, now - 4s),
                                                            runWith(10, now - 3s, now - 3s),
                                                            runWith(1, now - 6s, now - 6s)};
    {
        std::ofstream out(folder / "agent-network-activity.jsonl");
        for (const auto& snapshot : left) {
            out << agent_journal::lineOf(snapshot.toJson());
        }
        out << "{\"runID\": 3}\n";
    }
    const auto storeOf = [&] {
        return AgentNetworkActivityStore(folder / "agent-network-activity.jsonl",
                                         folder / "agent-network-active.jsonl", 30, 30 * 86400);
    };
    std::vector<AgentNetworkActivityRunSnapshot> read = storeOf().snapshots(now);
    ASSERT_EQ(read.size(), 5u) << "the expired run, the older line and the run past the budget are left out";
    EXPECT_EQ(read[0].runID, trimmed.runID);
    EXPECT_EQ(read[0].records.size(), 8u);

    // A bridge's first finished run rewrites the history.
    AgentNetworkActivityStore writer = storeOf();
    const auto finished = runWith(0, now, now);
    writer.recordAll({{finished, true, now}});
    read.push_back(finished);
    EXPECT_EQ(writer.snapshots(now), read);
    std::ifstream in(folder / "agent-network-activity.jsonl");
    std::vector<AgentNetworkActivityRunSnapshot> written;
    for (std::string line; std::getline(in, line);) {
        written.push_back(AgentNetworkActivityRunSnapshot::fromJson(json::parse(line)));
    }
    ASSERT_EQ(written.size(), read.size());
    for (std::size_t index = 0; index < read.size(); ++index) {
        EXPECT_EQ(json::dump(written[index].toJson()), json::dump(read[index].toJson())) << index;
    }
    EXPECT_TRUE(fs::exists(agent_journal::rejectedPathOf(folder / "agent-network-activity.jsonl")));
}

} // namespace
} // namespace quorvel::network_activity_tests
