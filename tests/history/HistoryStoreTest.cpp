// SPDX-License-Identifier: GPL-3.0-or-later
// The store's cases, each run against SQLite and against a PostgreSQL server: a reading stored
// whole, a reading interrupted halfway leaving nothing, the history lost and back during a run
// (readings kept and sent once), the schema migrated from the previous version, and the
// report of a visit made again identical.

#include "HistoryFixture.h"

#include "history/HistoryWriter.h"
#include "history/SqlDialect.h"
#include "history/Trends.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace norvex::history;
using namespace norvex::history::testing;

namespace {

enum class Backend { Sqlite, Postgres };

std::string backendName(const ::testing::TestParamInfo<Backend>& info) {
    return info.param == Backend::Sqlite ? "Sqlite" : "Postgres";
}

// Fails one statement, the n-th from now on, as a lost connection would.
class InterruptingDatabase final : public Database {
public:
    InterruptingDatabase(std::unique_ptr<Database> inner, int failAt)
        : inner_(std::move(inner)), left_(failAt) {}
    Dialect dialect() const override { return inner_->dialect(); }
    bool connected() const override { return inner_->connected(); }
    bool reconnect(Fault& f) override { return inner_->reconnect(f); }
    bool exec(const std::string& sql, const std::vector<Value>& params, std::vector<Row>* rows,
              Fault& fault) override {
        if (sql != "ROLLBACK" && left_ >= 0 && left_-- == 0) {
            fault = {FaultKind::Unavailable, "interrupted by the test"};
            return false;
        }
        return inner_->exec(sql, params, rows, fault);
    }
    bool each(const std::string& sql, const std::vector<Value>& params,
              const std::function<void(const Cells&)>& row, Fault& fault) override {
        return inner_->each(sql, params, row, fault);
    }
    void failAt(int n) { left_ = n; }

private:
    std::unique_ptr<Database> inner_;
    int left_;
};

class StoreCase : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        if (GetParam() == Backend::Postgres) {
            url = postgresUrl();
            if (url.empty())
                GTEST_SKIP()
                    << "no PostgreSQL server: set NORVEX_TEST_PG_URL (postgresql://USER@HOST:PORT/DB) "
                       "to run this case against one";
            // Every case starts from an empty database.
            Fault fault;
            auto db = openPostgres(url, fault);
            ASSERT_TRUE(db && db->connected()) << fault.detail;
            ASSERT_TRUE(
                db->exec("DROP TABLE IF EXISTS reading_values, readings, units, history_schema", fault))
                << fault.detail;
            // A server's history is set up once by its owner (SQLite makes its own file).
            ASSERT_TRUE(openStore(url, fault, OpenMode::Init)) << fault.detail;
        } else {
            url = "sqlite:" + scratch.path() + "/history.sqlite";
        }
        outboxPath = scratch.path() + "/state/outbox.sqlite";
    }

    bool postgres() const { return GetParam() == Backend::Postgres; }

    // Statements straight to the database (as its owner).
    void sql(const std::string& statement) {
        auto db = rawDatabase();
        ASSERT_TRUE(db);
        Fault fault;
        ASSERT_TRUE(db->exec(statement, fault)) << statement << ": " << fault.detail;
    }

    std::unique_ptr<Database> rawDatabase() {
        Fault fault;
        HistoryUrl parsed;
        std::string error;
        EXPECT_TRUE(parseHistoryUrl(url, parsed, error)) << error;
        auto db = parsed.kind == HistoryUrl::Kind::Sqlite ? openSqlite(parsed.target, fault)
                                                          : openPostgres(parsed.target, fault);
        EXPECT_TRUE(db) << fault.detail;
        return db;
    }

    std::unique_ptr<HistoryStore> openFresh() {
        Fault fault;
        auto store = openStore(url, fault);
        EXPECT_TRUE(store) << fault.detail;
        return store;
    }

    static std::vector<std::string> ids(HistoryStore& store) {
        std::vector<std::string> out;
        Fault fault;
        EXPECT_TRUE(store.readingIds(out, fault)) << fault.detail;
        return out;
    }

    ScratchFolder scratch;
    std::string url;
    std::string outboxPath;
};

void expectSameReading(const Reading& a, const Reading& b) {
    EXPECT_EQ(a.id, b.id);
    EXPECT_EQ(a.serial, b.serial);
    EXPECT_EQ(a.takenAt, b.takenAt);
    EXPECT_EQ(a.machine, b.machine);
    EXPECT_EQ(a.parts, b.parts);
    EXPECT_EQ(a.reportSerial, b.reportSerial);
    EXPECT_EQ(a.programRevision, b.programRevision);
    EXPECT_EQ(a.billCredit, b.billCredit);
    EXPECT_EQ(a.ident, b.ident);
    EXPECT_EQ(a.setup, b.setup);
    EXPECT_EQ(a.statistics, b.statistics);
    EXPECT_EQ(a.sensors, b.sensors);
    EXPECT_EQ(a.optics, b.optics);
    EXPECT_EQ(a.video, b.video);
}

TEST_P(StoreCase, AReadingIsStoredWholeAndReadBackAsItWas) {
    auto store = openFresh();
    ASSERT_TRUE(store);
    const Reading r = knownReading("TVK0001", 1'790'000'000, 3);
    Fault fault;
    ASSERT_EQ(store->put(r, fault), PutResult::Stored) << fault.detail;

    Reading back;
    ASSERT_TRUE(store->reading(r.id, back, fault)) << fault.detail;
    expectSameReading(r, back);
    EXPECT_EQ(back.maker, "TVK");
    EXPECT_EQ(back.model, "MODEL-3");
    EXPECT_EQ(back.localTime.tm_year, r.localTime.tm_year);
    EXPECT_EQ(back.localTime.tm_sec, r.localTime.tm_sec);

    // The decoded values went in with it: the unit list shows the rate, and every value the
    // records give can be asked for.
    std::vector<UnitSummary> units;
    ASSERT_TRUE(store->units(units, fault)) << fault.detail;
    ASSERT_EQ(units.size(), 1u);
    EXPECT_EQ(units[0].serial, "TVK0001");
    EXPECT_EQ(units[0].visits, 1);
    EXPECT_EQ(units[0].lastVisit, 1'790'000'000);
    ASSERT_TRUE(units[0].lastRate.has_value());
    EXPECT_DOUBLE_EQ(*units[0].lastRate, 100.0 * 103 / (103 + 3));

    std::vector<VisitSummary> visits;
    ASSERT_TRUE(store->unitHistory("TVK0001", {}, visits, fault)) << fault.detail;
    ASSERT_EQ(visits.size(), 1u);
    EXPECT_EQ(visits[0].values.size(), decodedValues(r).size());
    for (const auto& [name, value] : decodedValues(r))
        EXPECT_DOUBLE_EQ(visits[0].values[name], value) << name;

    // The same reading sent again (an outbox sending twice) is stored once.
    EXPECT_EQ(store->put(r, fault), PutResult::AlreadyStored);
    EXPECT_EQ(ids(*store).size(), 1u);
}

TEST_P(StoreCase, AReadingInterruptedHalfwayLeavesNothing) {
    {
        auto store = openFresh(); // the schema exists before the interrupted run
        ASSERT_TRUE(store);
    }
    const Reading r = knownReading("TVK0002", 1'790'000'100, 5);
    // Statements of a put: BEGIN, unit, reading, values, COMMIT. Each of them in turn fails;
    // nothing of the reading may remain.
    for (int failAt = 1; failAt <= 4; ++failAt) {
        auto inner = rawDatabase();
        ASSERT_TRUE(inner);
        auto interrupting = std::make_unique<InterruptingDatabase>(std::move(inner), -1);
        InterruptingDatabase* handle = interrupting.get();
        Fault fault;
        auto store = HistoryStore::open(std::move(interrupting), fault);
        ASSERT_TRUE(store) << fault.detail;
        handle->failAt(failAt);
        EXPECT_EQ(store->put(r, fault), PutResult::Failed) << "statement " << failAt;
        EXPECT_EQ(fault.kind, FaultKind::Unavailable);

        auto check = openFresh();
        std::vector<UnitSummary> units;
        ASSERT_TRUE(check->units(units, fault)) << fault.detail;
        EXPECT_TRUE(units.empty()) << "statement " << failAt;
        EXPECT_TRUE(ids(*check).empty()) << "statement " << failAt;
        std::vector<VisitSummary> visits;
        ASSERT_TRUE(check->unitHistory("TVK0002", {}, visits, fault));
        EXPECT_TRUE(visits.empty());
    }
    // And the same reading stores whole afterwards.
    auto store = openFresh();
    Fault fault;
    EXPECT_EQ(store->put(r, fault), PutResult::Stored) << fault.detail;
}

// Makes the history unusable and usable again: PostgreSQL's server is stopped and started;
// a SQLite file is made full and given room again.
class Outage {
public:
    Outage(Backend backend, History& history) : backend_(backend), history_(history) {}
    bool possible(std::string& why) const {
        if (backend_ != Backend::Postgres) return true;
        if (postgresControl().empty()) {
            why = "NORVEX_TEST_PG_CTL (a pg_ctl command line for the test server) is not set";
            return false;
        }
        // As another user than the server's the command cannot act on it.
        if (std::system((postgresControl() + " status >/dev/null 2>&1").c_str()) != 0) {
            why = "NORVEX_TEST_PG_CTL cannot control the test server as this user";
            return false;
        }
        return true;
    }
    void begin() {
        if (backend_ == Backend::Postgres) {
            ASSERT_EQ(std::system((postgresControl() + " stop -m fast -w >/dev/null 2>&1").c_str()), 0);
            return;
        }
        Fault fault;
        HistoryStore* store = history_.store(fault);
        ASSERT_TRUE(store) << fault.detail;
        std::vector<Row> rows;
        ASSERT_TRUE(store->database().exec("PRAGMA page_count", {}, &rows, fault));
        ASSERT_TRUE(store->database().exec("PRAGMA max_page_count = " + rows.at(0).at(0).value_or("1"), {},
                                           &rows, fault));
    }
    void end() {
        if (backend_ == Backend::Postgres) {
            ASSERT_EQ(std::system((postgresControl() + " start -w >/dev/null 2>&1").c_str()), 0);
            return;
        }
        Fault fault;
        HistoryStore* store = history_.store(fault);
        ASSERT_TRUE(store) << fault.detail;
        std::vector<Row> rows;
        ASSERT_TRUE(store->database().exec("PRAGMA max_page_count = 1073741823", {}, &rows, fault));
    }

private:
    Backend backend_;
    History& history_;
};

TEST_P(StoreCase, TheHistoryLostAndBackKeepsReadingsAndSendsEachOnce) {
    History history(url, outboxPath);
    Outage outage(GetParam(), history);
    std::string why;
    if (!outage.possible(why)) GTEST_SKIP() << why;

    const Reading a = knownReading("TVK0003", 1'790'000'000, 1);
    const Reading b = knownReading("TVK0003", 1'790'000'100, 2);
    const Reading c = knownReading("TVK0004", 1'790'000'200, 3);
    const Reading d = knownReading("TVK0003", 1'790'000'300, 4);

    StoreReport report = history.store(a);
    ASSERT_EQ(report.outcome, StoreOutcome::Stored) << report.fault.detail;

    outage.begin();
    report = history.store(b);
    EXPECT_EQ(report.outcome, StoreOutcome::KeptLocally);
    EXPECT_TRUE(report.tell) << "the first trouble is told";
    EXPECT_TRUE(report.fault.kind == FaultKind::Unavailable || report.fault.kind == FaultKind::Full)
        << report.fault.detail;
    report = history.store(c);
    EXPECT_EQ(report.outcome, StoreOutcome::KeptLocally);
    EXPECT_FALSE(report.tell) << "the same trouble is told once";
    EXPECT_EQ(history.waiting().here, 2u);

    outage.end();
    report = history.store(d);
    EXPECT_EQ(report.outcome, StoreOutcome::Stored) << report.fault.detail;
    EXPECT_EQ(report.sent, 2);
    EXPECT_EQ(history.waiting().here, 0u);

    auto check = openFresh();
    ASSERT_TRUE(check);
    const std::vector<std::string> stored = ids(*check);
    EXPECT_EQ(stored, (std::vector<std::string>{a.id, b.id, c.id, d.id}));
    Reading back;
    Fault fault;
    ASSERT_TRUE(check->reading(c.id, back, fault)) << fault.detail;
    expectSameReading(c, back);

    // A second sending of a reading that reached the history (the outbox lost its copy's
    // removal) stores nothing new.
    {
        Fault boxFault;
        auto box = Outbox::open(outboxPath, false, boxFault);
        ASSERT_TRUE(box) << boxFault.detail;
        ASSERT_TRUE(box->keep(b, destinationKey(url), boxFault)) << boxFault.detail;
    }
    int sent = 0;
    ASSERT_TRUE(history.flush(sent, fault)) << fault.detail;
    EXPECT_EQ(sent, 1);
    EXPECT_EQ(ids(*check).size(), 4u);
}

TEST_P(StoreCase, TheSchemaOfThePreviousVersionIsMigratedWithItsReadings) {
    const Reading old = knownReading("TVK0005", 1'780'000'000, 7);
    if (postgres()) sql("DROP TABLE IF EXISTS reading_values, readings, units, history_schema");
    {
        // A history as the previous version wrote it: no decoded values.
        auto db = rawDatabase();
        ASSERT_TRUE(db);
        Fault fault;
        for (const std::string& sql : schemaV1())
            ASSERT_TRUE(db->exec(sql, fault)) << sql << ": " << fault.detail;
        ASSERT_TRUE(db->exec("INSERT INTO units (serial, maker, model, first_seen) VALUES ($1, $2, $3, $4)",
                             {old.serial, old.maker, old.model, old.takenAt}, nullptr, fault))
            << fault.detail;
        std::vector<std::uint8_t> revision(old.programRevision.begin(), old.programRevision.end());
        std::vector<std::uint8_t> credit;
        for (auto c : old.billCredit) {
            credit.push_back(static_cast<std::uint8_t>(c >> 8));
            credit.push_back(static_cast<std::uint8_t>(c));
        }
        ASSERT_TRUE(
            db->exec("INSERT INTO readings (id, serial, taken_at, local_time, machine, program, parts, "
                     "report_serial, program_revision, bill_credit, ident, setup, statistics, sensors, "
                     "optics, video) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, "
                     "$15, $16)",
                     {old.id, old.serial, old.takenAt, localTimeText(old.localTime), old.machine,
                      old.programText, static_cast<std::int64_t>(old.parts), old.reportSerial, Blob{revision},
                      Blob{credit}, Blob{old.ident}, Blob{old.setup}, Blob{old.statistics}, Blob{old.sensors},
                      Blob{old.optics}, Blob{old.video}},
                     nullptr, fault))
            << fault.detail;
    }
    Fault fault;
    if (postgres()) {
        // A technician's program does not change a server's schema: its owner does, once.
        EXPECT_FALSE(openStore(url, fault));
        EXPECT_EQ(fault.kind, FaultKind::NoSchema);
        EXPECT_NE(fault.detail.find("--history-init"), std::string::npos) << fault.detail;
        ASSERT_TRUE(openStore(url, fault, OpenMode::Init)) << fault.detail;
    }
    auto store = openFresh();
    ASSERT_TRUE(store);
    std::vector<Row> rows;
    ASSERT_TRUE(store->database().exec("SELECT version FROM history_schema", {}, &rows, fault));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(cellInt(rows[0][0]), SCHEMA_VERSION);

    // The old reading's values were decoded from its records during the migration.
    std::vector<VisitSummary> visits;
    ASSERT_TRUE(store->unitHistory(old.serial, {"acceptance_rate", "trans_white_ch3_red"}, visits, fault));
    ASSERT_EQ(visits.size(), 1u);
    EXPECT_DOUBLE_EQ(visits[0].values["acceptance_rate"], 100.0 * 107 / (107 + 7));
    EXPECT_EQ(visits[0].values.count("trans_white_ch3_red"), 1u);
    Reading back;
    ASSERT_TRUE(store->reading(old.id, back, fault));
    EXPECT_EQ(recreateReport(back), recreateReport(old));

    // New readings go in beside it; a later program's schema is refused, not written over.
    EXPECT_EQ(store->put(knownReading(old.serial, 1'790'000'000, 8), fault), PutResult::Stored);
    ASSERT_TRUE(store->database().exec("UPDATE history_schema SET version = 99", fault));
    store.reset();
    auto refused = openStore(url, fault);
    EXPECT_FALSE(refused);
    EXPECT_EQ(fault.kind, FaultKind::Schema);
}

TEST_P(StoreCase, TheReportOfAVisitIsMadeAgainIdentical) {
    auto store = openFresh();
    ASSERT_TRUE(store);
    Fault fault;
    for (int parts : {PART_STATISTICS | PART_SENSORS | PART_OPTICS | PART_VIDEO, int{PART_SENSORS},
                      PART_STATISTICS | PART_VIDEO}) {
        Reading r = knownReading("TVK0006", 1'790'000'000 + parts, parts, parts);
        // The report as written at the visit, from the records decoded there.
        norvex::diagnostics::StatisticsData stats;
        norvex::diagnostics::SensorsData sensors;
        norvex::diagnostics::OpticsData optics;
        norvex::diagnostics::VideoTestData video;
        norvex::diagnostics::decodeStatistics(r.statistics.data(), stats);
        norvex::diagnostics::decodeSensors(r.sensors.data(), sensors);
        norvex::diagnostics::decodeOptics(r.optics.data(), optics);
        norvex::diagnostics::decodeVideoTest(r.video.data(), video);
        norvex::diagnostics::ReportContext ctx{&stats,       &sensors,          &optics,        &video,
                                               r.billCredit, r.programRevision, r.reportSerial, r.localTime};
        const std::string written = norvex::diagnostics::buildReport(
            ctx, parts & PART_STATISTICS, parts & PART_SENSORS, parts & PART_OPTICS, parts & PART_VIDEO);
        ASSERT_FALSE(written.empty());

        ASSERT_EQ(store->put(r, fault), PutResult::Stored) << fault.detail;
        Reading back;
        ASSERT_TRUE(store->reading(r.id, back, fault)) << fault.detail;
        EXPECT_EQ(recreateReport(back), written) << "parts " << parts;
    }
}

// Runs `body` in `n` child processes released at the same moment; each child's exit status
// (0 when body returned true).
std::vector<int> atOnce(int n, const std::function<bool(int)>& body) {
    int go[2];
    if (::pipe(go) != 0) return {};
    std::vector<pid_t> children;
    for (int i = 0; i < n; ++i) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(go[1]);
            char c;
            if (::read(go[0], &c, 1) != 1) ::_exit(3);
            ::_exit(body(i) ? 0 : 1);
        }
        children.push_back(pid);
    }
    ::close(go[0]);
    const std::string release(static_cast<std::size_t>(n), 'g');
    EXPECT_EQ(::write(go[1], release.data(), release.size()), static_cast<ssize_t>(n));
    ::close(go[1]);
    std::vector<int> statuses;
    for (pid_t pid : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        statuses.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }
    return statuses;
}

TEST_P(StoreCase, TwoProgramsSendingOneOutboxAtOnceStoreEveryReadingOnce) {
    // Readings kept while the history was away, shared by two programs that now each store a
    // reading of their own, sending what waits first, at the same moment.
    std::vector<Reading> kept;
    {
        Fault fault;
        auto box = Outbox::open(outboxPath, true, fault);
        ASSERT_TRUE(box) << fault.detail;
        for (int i = 0; i < 12; ++i) {
            kept.push_back(knownReading("TVK01" + std::to_string(i % 3), 1'790'000'000 + i, i));
            ASSERT_TRUE(box->keep(kept.back(), destinationKey(url), fault)) << fault.detail;
        }
    }
    const std::vector<Reading> fresh{knownReading("TVK0100", 1'790'001'000, 40),
                                     knownReading("TVK0101", 1'790'001'000, 41)};
    const auto statuses = atOnce(2, [&](int i) {
        History history(url, outboxPath);
        const StoreReport report = history.store(fresh[static_cast<std::size_t>(i)]);
        if (report.outcome != StoreOutcome::Stored)
            std::fprintf(stderr, "child %d: %s\n", i, report.fault.detail.c_str());
        return report.outcome == StoreOutcome::Stored;
    });
    EXPECT_EQ(statuses, (std::vector<int>{0, 0}));

    auto check = openFresh();
    ASSERT_TRUE(check);
    std::vector<std::string> stored = ids(*check), expected;
    for (const Reading& r : kept)
        expected.push_back(r.id);
    for (const Reading& r : fresh)
        expected.push_back(r.id);
    std::sort(stored.begin(), stored.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(stored, expected) << "nothing lost, nothing twice";
    std::vector<Row> rows;
    Fault fault;
    ASSERT_TRUE(check->database().exec("SELECT COUNT(*) FROM reading_values", {}, &rows, fault));
    EXPECT_EQ(cellInt(rows.at(0).at(0)), static_cast<std::int64_t>(14 * decodedValues(kept[0]).size()));
    History after(url, outboxPath);
    EXPECT_EQ(after.waiting().here, 0u);
}

TEST_P(StoreCase, AReadingTheHistoryRefusesIsSetAsideAndKeepsNoOtherFromBeingStored) {
    Reading bad = knownReading("TVK0007", 1'790'000'000, 1);
    bad.serial.clear(); // nothing a history can file
    {
        Fault fault;
        auto box = Outbox::open(outboxPath, true, fault);
        ASSERT_TRUE(box && box->keep(bad, destinationKey(url), fault)) << fault.detail;
    }
    History history(url, outboxPath);
    const Reading good = knownReading("TVK0007", 1'790'000'100, 2);
    const StoreReport report = history.store(good);
    EXPECT_EQ(report.outcome, StoreOutcome::Stored) << report.fault.detail;
    const Waiting w = history.waiting();
    EXPECT_EQ(w.here, 0u);
    EXPECT_EQ(w.setAside, 1u) << "refused, yet still on this computer";
    auto check = openFresh();
    EXPECT_EQ(ids(*check), std::vector<std::string>{good.id});

    bad.id = makeReadingId();
    EXPECT_EQ(history.store(bad).outcome, StoreOutcome::Refused);
}

TEST_P(StoreCase, TheCsvStreamedFromTheDatabaseIsTheOneMadeFromTheVisits) {
    auto store = openFresh();
    ASSERT_TRUE(store);
    Fault fault;
    std::vector<Reading> readings{
        knownReading("=TVK8", 1'790'000'000, 1), knownReading("=TVK8", 1'790'000'100, 2, PART_STATISTICS),
        knownReading("=TVK8", 1'790'000'200, 3), knownReading("OTHER", 1'790'000'150, 4)};
    readings[1].sensors.clear(); // a visit that read fewer records
    readings[1].optics.clear();
    readings[1].video.clear();
    readings[2].statistics.clear();
    readings[2].sensors.clear();
    readings[2].optics.clear();
    readings[2].video.clear(); // and one that read none: a line of empty cells
    for (const Reading& r : readings)
        ASSERT_EQ(store->put(r, fault), PutResult::Stored) << fault.detail;
    std::vector<VisitSummary> visits;
    ASSERT_TRUE(store->unitHistory("=TVK8", {}, visits, fault)) << fault.detail;
    ASSERT_EQ(visits.size(), 3u);
    std::string streamed;
    std::size_t count = 0;
    ASSERT_TRUE(store->writeCsv(
        "=TVK8",
        [&](const std::string& text) {
            streamed += text;
            return true;
        },
        count, fault))
        << fault.detail;
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(streamed, historyCsv("=TVK8", visits));
    EXPECT_NE(streamed.find(",'=TVK8,"), std::string::npos);
    ASSERT_TRUE(store->writeCsv(
        "NOSUCH", [&](const std::string&) { return true; }, count, fault));
    EXPECT_EQ(count, 0u);
}

INSTANTIATE_TEST_SUITE_P(Backends, StoreCase, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         backendName);

// --- what a shared server does to a technician's program ------------------------------------------

class PostgresCase : public StoreCase {
protected:
    void SetUp() override {
        StoreCase::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // Roles of the whole server: made once, their rights given afresh by each case.
        for (const char* role : {"norvex_tech", "norvex_viewer"}) {
            Fault fault;
            auto db = rawDatabase();
            (void)db->exec(std::string("CREATE ROLE ") + role + " LOGIN", fault);
            sql(std::string("ALTER ROLE ") + role + " RESET ALL");
            sql(std::string("REVOKE ALL ON ALL TABLES IN SCHEMA public FROM ") + role);
        }
        sql("GRANT SELECT, INSERT ON ALL TABLES IN SCHEMA public TO norvex_tech");
        sql("GRANT SELECT ON ALL TABLES IN SCHEMA public TO norvex_viewer");
    }
    // The test server's URL with another user.
    std::string as(const std::string& role) const {
        const auto at = url.find('@');
        return "postgresql://" + role + url.substr(at);
    }
};

TEST_P(PostgresCase, ARoleWithSelectAndInsertStoresAndOneWithoutKeepsItsReadingsUntilItMay) {
    // The technician's role: no UPDATE, no DDL.
    History tech(as("norvex_tech"), outboxPath);
    Reading first = knownReading("TVK0009", 1'790'000'000, 1);
    first.ident.clear(); // first seen without its identification
    first.maker.clear();
    first.model.clear();
    const Reading second = knownReading("TVK0009", 1'790'000'100, 2);
    for (const Reading& r : {first, second}) {
        const StoreReport report = tech.store(r);
        EXPECT_EQ(report.outcome, StoreOutcome::Stored) << report.fault.detail;
    }
    Fault fault;
    HistoryStore* store = tech.store(fault);
    ASSERT_TRUE(store) << fault.detail;
    std::vector<UnitSummary> units;
    ASSERT_TRUE(store->units(units, fault)) << fault.detail;
    ASSERT_EQ(units.size(), 1u);
    EXPECT_EQ(units[0].maker, "TVK") << "from its latest identification, without an UPDATE";
    EXPECT_EQ(units[0].model, "MODEL-2");

    // A role that may only read, then one in a read-only session: the reading waits, said so.
    History viewer(as("norvex_viewer"), outboxPath);
    const Reading third = knownReading("TVK0009", 1'790'000'200, 3);
    StoreReport report = viewer.store(third);
    EXPECT_EQ(report.outcome, StoreOutcome::KeptLocally);
    EXPECT_EQ(report.fault.kind, FaultKind::Denied) << report.fault.detail;
    sql("GRANT INSERT ON ALL TABLES IN SCHEMA public TO norvex_viewer");
    sql("ALTER ROLE norvex_viewer SET default_transaction_read_only = on");
    int sent = 0;
    EXPECT_FALSE(viewer.flush(sent, fault));
    EXPECT_EQ(fault.kind, FaultKind::Denied) << fault.detail;
    EXPECT_EQ(viewer.waiting().here, 1u);
    sql("ALTER ROLE norvex_viewer RESET ALL");
    ASSERT_TRUE(viewer.flush(sent, fault)) << fault.detail;
    EXPECT_EQ(sent, 1);
    EXPECT_EQ(ids(*openFresh()).size(), 3u);
}

TEST_P(PostgresCase, ALockHeldOnTheServerKeepsTheReadingInsteadOfHoldingTheProgram) {
    // Another session holds the readings table while the program stores.
    auto holder = rawDatabase();
    Fault fault;
    ASSERT_TRUE(holder->exec("BEGIN", fault));
    ASSERT_TRUE(holder->exec("LOCK TABLE readings IN ACCESS EXCLUSIVE MODE", fault)) << fault.detail;
    History history(url, outboxPath);
    const StoreReport report = history.store(knownReading("TVK0010", 1'790'000'000, 1));
    // Had it waited for the lock, it would have stored once the lock went.
    EXPECT_EQ(report.outcome, StoreOutcome::KeptLocally);
    EXPECT_EQ(report.fault.kind, FaultKind::Unavailable) << report.fault.detail;
    ASSERT_TRUE(holder->exec("ROLLBACK", fault));
    int sent = 0;
    ASSERT_TRUE(history.flush(sent, fault)) << fault.detail;
    EXPECT_EQ(sent, 1);
}

TEST_P(PostgresCase, FourProgramsSettingUpAnEmptyDatabaseAtOnceAllSucceed) {
    sql("DROP TABLE IF EXISTS reading_values, readings, units, history_schema");
    Fault fault;
    EXPECT_FALSE(openStore(url, fault)) << "not set up: said, not done";
    EXPECT_EQ(fault.kind, FaultKind::NoSchema);
    const auto statuses = atOnce(4, [&](int) {
        Fault f;
        return openStore(url, f, OpenMode::Init) != nullptr;
    });
    EXPECT_EQ(statuses, (std::vector<int>{0, 0, 0, 0}));
    auto store = openFresh();
    ASSERT_TRUE(store);
    std::vector<Row> rows;
    ASSERT_TRUE(
        store->database().exec("SELECT COUNT(*), MAX(version) FROM history_schema", {}, &rows, fault));
    EXPECT_EQ(cellInt(rows.at(0).at(0)), 1);
    EXPECT_EQ(cellInt(rows.at(0).at(1)), SCHEMA_VERSION);
}

TEST_P(PostgresCase, APasswordInTheUrlIsNeverInAMessage) {
    const auto at = url.find('@');
    // libpq repeats a malformed URL whole; a bare '@' in a password leaves its rest in the
    // host name; a good URL with a password that the server does not need still connects.
    for (const std::string& secret :
         {std::string("s3cr%zzet"), std::string("pa@ss@w0rd"), std::string("hunter22")}) {
        const std::string withPassword = "postgresql://norvex:" + secret + url.substr(at);
        Fault fault;
        auto store = openStore(withPassword + (secret == "hunter22" ? "?sslmode=bogus" : ""), fault);
        EXPECT_FALSE(store) << secret;
        for (const std::string& piece :
             {secret, std::string("zzet"), std::string("w0rd"), std::string("hunter")})
            EXPECT_EQ(fault.detail.find(piece), std::string::npos) << fault.detail;
        EXPECT_EQ(displayUrl(withPassword).find(secret), std::string::npos);
    }
    Fault fault;
    EXPECT_TRUE(openStore("postgresql://norvex:hunter22" + url.substr(at), fault)) << fault.detail;
}

TEST_P(PostgresCase, ACertificateThatDoesNotVerifyIsSaidToBeThat) {
    const char* cert = std::getenv("NORVEX_TEST_PG_CERT");
    if (!cert || !*cert) GTEST_SKIP() << "the test server has no certificate (NORVEX_TEST_PG_CERT)";
    // The server's certificate names "localhost": through 127.0.0.1 it does not match.
    const std::string tail = "?sslmode=verify-full&sslrootcert=" + std::string(cert);
    Fault fault;
    EXPECT_FALSE(openStore(url + tail, fault));
    EXPECT_EQ(fault.kind, FaultKind::Untrusted) << fault.detail;
    std::string byName = url;
    byName.replace(byName.find("127.0.0.1"), 9, "localhost");
    EXPECT_TRUE(openStore(byName + tail, fault)) << fault.detail;
}

INSTANTIATE_TEST_SUITE_P(Server, PostgresCase, ::testing::Values(Backend::Postgres), backendName);

// --- the service history on a thread of its own, and where readings may go ----------------------------

TEST(HistoryWriter, StoringReturnsAtOnceWhileTheHistoryIsHeldAndTheResultComesLater) {
    ScratchFolder scratch;
    const std::string url = "sqlite:" + scratch.path() + "/h.sqlite";
    Fault fault;
    ASSERT_TRUE(openStore(url, fault)) << fault.detail;
    auto holder = openSqlite(scratch.path() + "/h.sqlite", fault);
    ASSERT_TRUE(holder && holder->exec("BEGIN EXCLUSIVE", fault)) << fault.detail;
    std::atomic<int> ready{0};
    HistoryWriter writer(
        url, [&] { ++ready; }, scratch.path() + "/outbox.sqlite");
    const Reading r = knownReading("TVK0011", 1'790'000'000, 1);
    writer.store(r);
    // Stored on the caller's thread it would have waited for the lock and have its result now.
    EXPECT_TRUE(writer.takeResults().empty());
    ASSERT_TRUE(holder->exec("COMMIT", fault));
    writer.finish();
    const auto results = writer.takeResults();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].report.outcome, StoreOutcome::Stored) << results[0].report.fault.detail;
    EXPECT_EQ(ready.load(), 1);
}

TEST(History, KeptReadingsGoOnlyToTheHistoryTheyWereMadeFor) {
    ScratchFolder scratch;
    const std::string box = scratch.path() + "/state/outbox.sqlite";
    // History A cannot be reached: a file stands where its folder should be.
    const std::string folderA = scratch.path() + "/a";
    { std::ofstream(folderA) << "not a folder"; }
    const std::string urlA = "sqlite:" + folderA + "/h.sqlite",
                      urlB = "sqlite:" + scratch.path() + "/b.sqlite";
    const Reading forA = knownReading("TVK0012", 1'790'000'000, 1),
                  forB = knownReading("TVK0012", 1'790'000'100, 2);
    History history(urlA, box);
    EXPECT_EQ(history.store(forA).outcome, StoreOutcome::KeptLocally);

    // Another history chosen (in this program or the next): only its own reading goes there.
    history.reopen(urlB);
    const StoreReport report = history.store(forB);
    EXPECT_EQ(report.outcome, StoreOutcome::Stored) << report.fault.detail;
    EXPECT_EQ(report.sent, 0);
    Fault fault;
    std::vector<std::string> inB;
    ASSERT_TRUE(history.store(fault)->readingIds(inB, fault));
    EXPECT_EQ(inB, std::vector<std::string>{forB.id});
    EXPECT_EQ(history.waiting().elsewhere, 1u);

    // A back: the reading made for it goes there.
    std::filesystem::remove(folderA);
    History later(urlA, box);
    int sent = 0;
    ASSERT_TRUE(later.flush(sent, fault)) << fault.detail;
    EXPECT_EQ(sent, 1);
    std::vector<std::string> inA;
    ASSERT_TRUE(later.store(fault)->readingIds(inA, fault));
    EXPECT_EQ(inA, std::vector<std::string>{forA.id});
}

TEST(History, AReadingNeitherTheHistoryNorTheOutboxTakesIsSaidNotKeptAndHeldUntilOneDoes) {
    ScratchFolder scratch;
    // Neither the history's folder nor the outbox's can be made.
    const std::string blocked = scratch.path() + "/blocked";
    { std::ofstream(blocked) << "not a folder"; }
    History history("sqlite:" + blocked + "/h.sqlite", blocked + "/state/outbox.sqlite");
    const StoreReport report = history.store(knownReading("TVK0013", 1'790'000'000, 1));
    EXPECT_EQ(report.outcome, StoreOutcome::NotKept);
    EXPECT_TRUE(report.tell);
    EXPECT_NE(report.keepFault.detail.find(blocked), std::string::npos) << report.keepFault.detail;
    EXPECT_EQ(history.waiting().held, 1u);
    // Room on this computer again: the held reading goes into the outbox.
    std::filesystem::remove(blocked);
    history.keepHeld();
    const Waiting w = history.waiting();
    EXPECT_EQ(w.held, 0u);
    EXPECT_EQ(w.here, 1u);
    struct stat st {};
    ASSERT_EQ(::stat((blocked + "/state/outbox.sqlite").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the outbox is the user's alone";
}

TEST(HistoryFaults, OnlyARefusalOfTheReadingsContentLosesIt) {
    const std::vector<std::pair<const char*, FaultKind>> states = {
        {"08006", FaultKind::Unavailable},                                    // connection lost
        {"57P01", FaultKind::Unavailable},                                    // server shut down
        {"57014", FaultKind::Unavailable},                                    // statement time-out
        {"55P03", FaultKind::Unavailable},                                    // lock time-out
        {"40001", FaultKind::Unavailable},                                    // serialization failure
        {"53100", FaultKind::Full},        {"53300", FaultKind::Unavailable}, // too many connections
        {"42501", FaultKind::Denied},      {"25006", FaultKind::Denied},      // read-only transaction
        {"42P01", FaultKind::NoSchema},    {"22021", FaultKind::Rejected},    // bad byte for the encoding
        {"23502", FaultKind::Rejected},    {"42601", FaultKind::Invalid},
    };
    for (const auto& [state, kind] : states) {
        EXPECT_EQ(faultKindOfSqlState(state), kind) << state;
        EXPECT_EQ(keepsReading(kind), kind != FaultKind::Rejected) << state;
    }
}

TEST(HistoryUrl, APasswordIsLeftOutOfWhatIsShown) {
    const std::vector<std::pair<std::string, std::string>> urls = {
        {"postgresql://tech:secret@host/db", "postgresql://tech@host/db"},
        {"postgresql://tech:pa@ss@host:5432/db", "postgresql://tech@host:5432/db"},
        {"postgres://tech@host/db?password=secret&sslmode=verify-full",
         "postgres://tech@host/db?password=...&sslmode=verify-full"},
        {"postgresql://host:5432/db", "postgresql://host:5432/db"},
        {"sqlite:/home/t/h.sqlite", "sqlite:/home/t/h.sqlite"},
    };
    for (const auto& [url, shown] : urls) {
        EXPECT_EQ(displayUrl(url), shown);
        EXPECT_EQ(hasPassword(url), url != shown) << url;
    }
    EXPECT_EQ(withoutSecrets("bad token \"secret@host\" in postgresql://tech:secret@host/db",
                             "postgresql://tech:secret@host/db"),
              "bad token \"***@host\" in postgresql://tech@host/db");
    EXPECT_EQ(withoutSecrets("host \"ss@host\"", "postgresql://tech:pa@ss@host/db").find("ss@"),
              std::string::npos);
    EXPECT_EQ(destinationKey("postgresql://tech:old@host/db"),
              destinationKey("postgresql://tech:new@host/db"));
}

TEST(HistorySettings, TheChoiceIsTheUsersAloneAndAnythingButAFileThereIsIgnoredWithAWord) {
    ScratchFolder scratch;
    const char* old = std::getenv("XDG_CONFIG_HOME");
    const std::string saved = old ? old : "";
    ::setenv("XDG_CONFIG_HOME", scratch.path().c_str(), 1);
    std::string error, warning;
    ASSERT_TRUE(saveHistoryUrl("postgresql://tech:secret@host/db", error)) << error;
    struct stat st {};
    ASSERT_EQ(::stat(historySettingsPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(configuredHistoryUrl(&warning), "postgresql://tech:secret@host/db");
    EXPECT_TRUE(warning.empty()) << warning;

    // A FIFO there is not waited on; a folder is not read.
    std::filesystem::remove(historySettingsPath());
    ASSERT_EQ(::mkfifo(historySettingsPath().c_str(), 0600), 0);
    EXPECT_EQ(configuredHistoryUrl(&warning), defaultHistoryUrl());
    EXPECT_NE(warning.find("FIFO"), std::string::npos) << warning;
    std::filesystem::remove(historySettingsPath());
    std::filesystem::create_directory(historySettingsPath());
    warning.clear();
    EXPECT_EQ(configuredHistoryUrl(&warning), defaultHistoryUrl());
    EXPECT_NE(warning.find("folder"), std::string::npos) << warning;
    if (old)
        ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
}

TEST(HistoryUrl, NamesSqliteFilesAndPostgresServers) {
    HistoryUrl u;
    std::string error;
    ASSERT_TRUE(parseHistoryUrl("sqlite:/var/lib/h.sqlite", u, error));
    EXPECT_EQ(u.kind, HistoryUrl::Kind::Sqlite);
    EXPECT_EQ(u.target, "/var/lib/h.sqlite");
    ASSERT_TRUE(parseHistoryUrl("sqlite:rel/h.sqlite", u, error));
    EXPECT_EQ(u.target, "rel/h.sqlite");
    ASSERT_TRUE(parseHistoryUrl("postgresql://tech@workshop/norvex", u, error));
    EXPECT_EQ(u.kind, HistoryUrl::Kind::Postgres);
    EXPECT_EQ(u.target, "postgresql://tech@workshop/norvex");
    EXPECT_FALSE(parseHistoryUrl("sqlite:", u, error));
    EXPECT_FALSE(parseHistoryUrl("mysql://x/y", u, error));
    EXPECT_NE(error.find("sqlite:PATH"), std::string::npos);
}

TEST(HistoryUrl, TheDefaultLivesInTheUsersDataFolder) {
    const char* oldXdg = std::getenv("XDG_DATA_HOME");
    const std::string saved = oldXdg ? oldXdg : "";
    ::setenv("XDG_DATA_HOME", "/srv/data", 1);
    EXPECT_EQ(defaultHistoryUrl(), "sqlite:/srv/data/norvex/history.sqlite");
    ::unsetenv("XDG_DATA_HOME");
    ::setenv("HOME", ::getenv("HOME") ? ::getenv("HOME") : "/root", 1);
    EXPECT_EQ(defaultHistoryUrl(),
              std::string("sqlite:") + ::getenv("HOME") + "/.local/share/norvex/history.sqlite");
    if (oldXdg) ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
}

TEST(SqlDialect, ParametersAndBlobsAreSpelledForEachDatabase) {
    EXPECT_EQ(adaptSql(Dialect::Sqlite, "SELECT $1, $12 FROM t WHERE a = $2"),
              "SELECT ?1, ?12 FROM t WHERE a = ?2");
    EXPECT_EQ(adaptSql(Dialect::Postgres, "CREATE TABLE t (b BLOB, c TEXT)"),
              "CREATE TABLE t (b BYTEA, c TEXT)");
    EXPECT_EQ(adaptSql(Dialect::Postgres, "SELECT $1"), "SELECT $1");
}

} // namespace
