/*
 * Tests for_each_backup over an in-memory catalogue with two devices, A and B, each with one
 * source and two backups, inserted as A1 A2 B1 B2. A subclass of the memory catalogue can make one
 * part fail: the device list, A's task list, task 1's backup list or the A2 record. The failure is
 * either a returned db_error Status or a thrown Exception. Each case arms one failure and sets a
 * policy, then walks while collecting the visited ids. It then checks the BackupWalk result: its
 * status, the unreadable counts, the items handed to policy.report and whether the visitor ended
 * the walk.
 */
#include "src/content/backup_walk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/src/mem_repo.h"

namespace backup::test {
namespace {

// Devices A and B, one source each, two backups each; one part can be made
// to fail, by a returned Status or by an exception.
class FailingCatalogue : public MemCatalogue {
  public:
    // Which part fails. It fails only while fail is also set, so a Fixture can be built and walked
    // cleanly before a failure is armed.
    CatalogueItem failing = CatalogueItem::device_list;
    bool fail = false;
    bool throws = false;
    // The record whose read fails when failing is record; the Fixture points it at A2.
    Id failing_record;

    Status list_devices(DeviceList& out) override {
        if (failing_now(CatalogueItem::device_list)) return failure();
        return MemCatalogue::list_devices(out);
    }
    Status list_tasks(const rtl::U8String& device, TaskIdList& out) override {
        // Only device A's task list and task 1's backup list are made to fail, so B stays
        // readable, and a walk that skips or reports still reaches B's two backups.
        if (device.str() == "A" && failing_now(CatalogueItem::task_list)) return failure();
        return MemCatalogue::list_tasks(device, out);
    }
    Status list_backups(TaskId task, IdList& out) override {
        if (task == 1 && failing_now(CatalogueItem::backup_list)) return failure();
        return MemCatalogue::list_backups(task, out);
    }
    Status get_backup(const Id& id, BackupInfo& info) override {
        if (id == failing_record && failing_now(CatalogueItem::record)) return failure();
        return MemCatalogue::get_backup(id, info);
    }

  private:
    // Both must hold: fail switches failing on, and failing picks the part.
    bool failing_now(CatalogueItem item) const { return fail && failing == item; }
    Status failure() const {
        // The thrown form carries its own status inside the Exception; when damage stops a walk,
        // its message is expected to appear in the walk's status.
        if (throws) throw Exception(Status(db_error, 0, "the catalogue is damaged"), "test", 0);
        return Status(db_error, 0, "cannot read");
    }
};

struct Fixture {
    FailingCatalogue catalogue;
    std::vector<Id> backups;  // A1 A2 B1 B2

    Fixture() {
        for (const char* device : {"A", "B"})
            for (const char* time : {"2026-01-01 00:00:00", "2026-01-02 00:00:00"}) {
                // kFieldAll lets backup_id be computed from the whole record, and the ids are kept
                // in insertion order, which the default walk is expected to reproduce.
                BackupInfo info(kFieldAll);
                info.device = rtl::U8String(device);
                info.path = rtl::U8String(std::string("/") + device);
                info.time = rtl::U8String(time);
                (void)catalogue.add_backup(info);
                backups.push_back(backup_id(info));
            }
        catalogue.failing_record = backups[1];  // A2: stopping there leaves A1 visited
    }

    std::vector<Id> walk(const BackupWalkPolicy& policy, BackupWalk& out) {
        std::vector<Id> seen;
        // The visitor records each id and returns true to go on; a false return ends the walk, as
        // the last test shows.
        out = for_each_backup(catalogue, policy, [&](BackupInfo& info) {
            seen.push_back(info.id);
            return true;
        });
        return seen;
    }
};

struct PolicyCase {
    CatalogueItem failing;
    OnUnreadable action;
    size_t visited;  // of the four backups
};

TEST(BackupWalkTest, EachUnreadablePartFollowsItsPolicy) {
    using enum CatalogueItem;
    using O = OnUnreadable;
    // Failing device list hides all four; failing A task list or task 1 backup list hides A's two
    // and leaves B's; failing A2 costs only A2 under skip or report, and under stop leaves just
    // A1, visited before the failure.
    const PolicyCase cases[] = {
        {device_list, O::stop, 0}, {device_list, O::skip, 0}, {device_list, O::report, 0},
        {task_list, O::stop, 0},   {task_list, O::skip, 2},   {task_list, O::report, 2},
        {backup_list, O::stop, 0}, {backup_list, O::skip, 2}, {backup_list, O::report, 2},
        {record, O::stop, 1},      {record, O::skip, 3},      {record, O::report, 3},
    };
    // Each case runs with the failure returned and then thrown; stop_at_damage is turned off
    // below, so a thrown failure follows the same policy as a returned one.
    for (const bool throws : {false, true})
        for (const PolicyCase& c : cases) {
            SCOPED_TRACE(std::to_string(static_cast<int>(c.failing)) + " policy " +
                         std::to_string(static_cast<int>(c.action)) + (throws ? " thrown" : ""));
            Fixture f;
            f.catalogue.fail = true;
            f.catalogue.failing = c.failing;
            f.catalogue.throws = throws;
            BackupWalkPolicy policy;
            policy.lists = policy.records = c.action;
            policy.stop_at_damage = false;
            std::vector<UnreadableItem> reported;
            policy.report = [&](const UnreadableItem& item) { reported.push_back(item); };
            BackupWalk out;
            EXPECT_EQ(f.walk(policy, out).size(), c.visited);
            // Under stop the walk ends with the failure's db_error and counts nothing; otherwise
            // it ends ok with exactly one unreadable part, counted as a record only in the record
            // case.
            const bool stops = c.action == O::stop;
            EXPECT_EQ(out.status.code(), stops ? db_error : ok);
            EXPECT_EQ(out.unreadable_lists + out.unreadable_records, stops ? 0u : 1u);
            EXPECT_EQ(out.unreadable_records, c.failing == record && !stops ? 1u : 0u);
            // Only report hands the item to the callback; skip just counts it.
            ASSERT_EQ(reported.size(), c.action == O::report ? 1u : 0u);
            if (!reported.empty()) {
                EXPECT_EQ(reported[0].what, c.failing);
                EXPECT_EQ(reported[0].thrown, throws);
                EXPECT_EQ(reported[0].status.code(), db_error);
                // A record failure names A2, and any failure below the device list names device A;
                // the device is not checked for a device-list failure.
                if (c.failing == record) {
                    EXPECT_EQ(reported[0].backup, f.backups[1]);
                }
                if (c.failing != device_list) {
                    EXPECT_EQ(reported[0].device.str(), "A");
                }
            }
        }
}

TEST(BackupWalkTest, WalksInOrderAndHonoursDeviceSourceFieldsAndAnEarlyEnd) {
    Fixture f;
    BackupWalk out;
    // A default policy visits all four in insertion order and ends ok, not by the visitor.
    EXPECT_EQ(f.walk(BackupWalkPolicy{}, out), f.backups);
    EXPECT_EQ(out.status.code(), ok);
    EXPECT_FALSE(out.ended_by_visitor);

    // Ids only: a record that does not read is never asked for.
    f.catalogue.fail = true;
    f.catalogue.failing = CatalogueItem::record;
    BackupWalkPolicy ids_only;
    // With no fields asked, no record is read, so the armed A2 failure is never hit even under
    // stop.
    ids_only.fields = 0;
    ids_only.records = OnUnreadable::stop;
    EXPECT_EQ(f.walk(ids_only, out).size(), 4u);
    EXPECT_EQ(out.status.code(), ok);

    // Damage (a thrown failure) stops a walk that skips what merely does not read.
    f.catalogue.throws = true;
    BackupWalkPolicy skipping;
    skipping.records = OnUnreadable::skip;
    // A thrown failure counts as damage: with stop_at_damage left at its default it stops this
    // skipping walk after A1, and the status carries both the walk's wording and the thrown
    // message.
    EXPECT_EQ(f.walk(skipping, out).size(), 1u);
    EXPECT_NE(out.status.message().find("cannot read the backup record"), std::string::npos)
        << out.status.message();
    EXPECT_NE(out.status.message().find("the catalogue is damaged"), std::string::npos)
        << out.status.message();
    skipping.stop_at_damage = false;
    // With stop_at_damage off, the thrown failure is skipped like a returned one, leaving three.
    EXPECT_EQ(f.walk(skipping, out).size(), 3u);
    f.catalogue.throws = false;

    const rtl::U8String b("B");
    BackupWalkPolicy one_device;
    // The A2 failure is still armed but lies outside B, so this default walk meets no failure.
    one_device.device = &b;
    EXPECT_EQ(f.walk(one_device, out), (std::vector<Id>{f.backups[2], f.backups[3]}));

    BackupWalkPolicy first_source_only;
    // Only task 1, A's source, is taken; A2 still fails to read, so skipping it leaves A1 alone.
    first_source_only.take_task = [](TaskId task) { return task == 1; };
    first_source_only.records = OnUnreadable::skip;
    EXPECT_EQ(f.walk(first_source_only, out), std::vector<Id>{f.backups[0]});

    size_t calls = 0;
    // The visitor returns false on its first call (1 < 1 is false), so the walk ends after one
    // backup and sets ended_by_visitor.
    out =
        for_each_backup(f.catalogue, BackupWalkPolicy{}, [&](BackupInfo&) { return ++calls < 1; });
    EXPECT_EQ(calls, 1u);
    EXPECT_TRUE(out.ended_by_visitor);
}

}  // namespace
}  // namespace backup::test
