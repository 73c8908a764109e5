// A destination that counts what a copy asks of it (lookups, reads, writes),
// checks as each envelope arrives that everything it names is already
// there, and on request fails one object, drops like a lost connection
// after some writes, or stops the copying task after some writes. It can
// claim to serve several requests at once, so the copy keeps several
// transfers in flight against it.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "src/content/repo.h"
#include "src/task/task.h"
#include "tests/src/mem_repo.h"
#include "tests/src/task/recording_listener.h"

namespace backup::test {

struct CountingState {
    unsigned lanes = 1;
    // id -> the ids it names (an index's blocks, a listing's entries)
    std::map<Id, std::vector<Id>> names;
    std::optional<Id> refuse;  // its write fails as a damaged envelope does
    int drop_after = -1;       // writes, then every request fails as on a closed socket
    int stop_after = -1;       // writes, then `task` is stopped
    Task* task = nullptr;

    std::atomic<int> single_lookups{0}, batched_lookups{0}, looked_up_ids{0};
    std::atomic<int> whole_reads{0}, header_reads{0}, writes{0}, replaces{0};
    std::atomic<int> written_before_children{0};
    std::atomic<int> writes_after_stop{0};  // begun once the stop was in force
    std::atomic<int> writes_begun{0};       // each write's turn, taken as it begins
    std::atomic<int> refused_after_drop{0};
};

class CountingStore : public ObjectStore {
  public:
    CountingStore(std::shared_ptr<Repository> inner, std::shared_ptr<CountingState> state)
        : inner_(std::move(inner)), s_(std::move(state)) {}

    bool exists(const Id& id) override {
        link_check();
        ++s_->single_lookups;
        return inner_->exists(id);
    }
    std::vector<bool> exists_many(std::span<const Id> ids) override {
        link_check();
        ++s_->batched_lookups;
        s_->looked_up_ids += static_cast<int>(ids.size());
        std::vector<bool> present;
        for (const Id& id : ids) present.push_back(inner_->exists(id));
        return present;
    }
    void read_raw(uint8_t* b, uint64_t& c, const Id& id) override {
        link_check();
        ++(c <= kHeaderSize ? s_->header_reads : s_->whole_reads);
        inner_->read_raw(b, c, id);
    }
    Status write_raw(const uint8_t* e, uint64_t l, const Id& id) override {
        link_check();
        if (s_->refuse == id) return failed;
        for (const Id& named : named_by(id))
            if (!inner_->exists(named)) ++s_->written_before_children;
        hold_until_stopped(++s_->writes_begun);
        if (s_->task != nullptr && s_->task->state != Task::Running) ++s_->writes_after_stop;
        const Status st = inner_->write_raw(e, l, id);
        after_write(++s_->writes);
        return st;
    }
    Status replace_raw(const uint8_t* e, uint64_t l, const Id& id) override {
        link_check();
        ++s_->replaces;
        return inner_->replace_raw(e, l, id);
    }
    Status remove(const Id& id) override { return inner_->remove(id); }
    void list_objects(const IdPieceVisitor& visit) override {
        inner_->object_upkeep()->list_objects(visit);
    }
    void commit() override {
        link_check();
        inner_->commit();
    }
    unsigned parallel_requests() const override { return s_->lanes; }

  private:
    std::vector<Id> named_by(const Id& id) {
        const auto it = s_->names.find(id);
        return it == s_->names.end() ? std::vector<Id>{} : it->second;
    }
    void link_check() {
        if (s_->drop_after >= 0 && s_->writes >= s_->drop_after) {
            ++s_->refused_after_drop;
            throw std::system_error(ECONNRESET, std::generic_category(), "write");
        }
    }
    // The stop is asked for after `stop_after` writes, and no later write
    // passes until it is in force, so the copy is cut at this point however
    // late the scheduler acts. A write's turn is taken as it begins: writes
    // begun beside the last one before the stop would otherwise pass unheld.
    void after_write(int writes) {
        if (writes == s_->stop_after && s_->task != nullptr) s_->task->post_stop();
    }
    void hold_until_stopped(int turn) {
        if (s_->task == nullptr || s_->stop_after < 0 || turn <= s_->stop_after) return;
        EXPECT_TRUE(await_stopping(*s_->task));
    }

    std::shared_ptr<Repository> inner_;
    std::shared_ptr<CountingState> s_;
};

// The catalogue of another repository, unchanged.
class ForwardCatalogue : public BackupCatalogue {
  public:
    explicit ForwardCatalogue(std::shared_ptr<Repository> inner) : inner_(std::move(inner)) {}
    Status list_tasks(const rtl::U8String& d, TaskIdList& t) override {
        return inner_->list_tasks(d, t);
    }
    Status get_task_path(TaskId t, rtl::U8String& p) override {
        return inner_->get_task_path(t, p);
    }
    Status list_devices(DeviceList& d) override { return inner_->list_devices(d); }
    Status add_backup(BackupInfo& info) override { return inner_->add_backup(info); }
    Status delete_task(TaskId t) override { return inner_->delete_task(t); }
    Status list_backups(TaskId t, IdList& b) override { return inner_->list_backups(t, b); }
    Status get_backup(const Id& b, BackupInfo& i) override { return inner_->get_backup(b, i); }
    Status set_compress(const Id& b, BackupInfo& i) override {
        return inner_->set_compress(b, i);
    }
    Status delete_backup(const Id& b) override { return inner_->delete_backup(b); }

  private:
    std::shared_ptr<Repository> inner_;
};

// `inner` with its store behind a CountingStore; the catalogue is inner's.
class CountingRepo : public Repository {
  public:
    explicit CountingRepo(const std::shared_ptr<Repository>& inner,
                          std::shared_ptr<CountingState> state = std::make_shared<CountingState>())
        : Repository(RepoIdentity{"counting://", false, test_installation_key(), inner->machine()},
                     std::make_unique<CountingStore>(inner, state),
                     std::make_unique<ForwardCatalogue>(inner)),
          counts(*state),
          state_(std::move(state)) {}

    CountingState& counts;

  private:
    std::shared_ptr<CountingState> state_;
};

}  // namespace backup::test
