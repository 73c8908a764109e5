// A destination that asks a task to stop once it has taken a given number
// of envelopes, and waits until the stop is in force: a copy cut short at a
// chosen point, whatever the machine's speed.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "src/content/repo.h"
#include "src/task/task.h"
#include "tests/src/mem_repo.h"
#include "tests/src/task/recording_listener.h"

namespace backup::test {

// What the store and the catalogue wrappers share with the test.
struct StoppingState {
    Task* task = nullptr;  // set before the run
    // Instead of stopping the task, refuse every later envelope, as a volume
    // pulled out does.
    bool pulled_out = false;
    uint64_t writes = 0;
    // 'w' per envelope written or replaced, 'c' per commit, 'r' per record
    // written (added or its compress flag set), in order.
    std::string journal;
    uint64_t stop_after = 0;
};

class StoppingStore : public ObjectStore {
  public:
    StoppingStore(std::shared_ptr<Repository> inner, std::shared_ptr<StoppingState> state)
        : inner_(std::move(inner)), state_(std::move(state)) {}

    Status write_raw(const uint8_t* envelope, uint64_t length, const Id& id) override {
        StoppingState& s = *state_;
        if (s.pulled_out && s.writes >= s.stop_after) return os_error;
        const Status status = inner_->write_raw(envelope, length, id);
        s.journal += 'w';
        if (++s.writes == s.stop_after && s.task != nullptr && !s.pulled_out) {
            s.task->post_stop();
            EXPECT_TRUE(await_stopping(*s.task));
        }
        return status;
    }
    bool exists(const Id& id) override { return inner_->exists(id); }
    void read_raw(uint8_t* b, uint64_t& c, const Id& id) override { inner_->read_raw(b, c, id); }
    Status replace_raw(const uint8_t* e, uint64_t l, const Id& id) override {
        state_->journal += 'w';
        return inner_->replace_raw(e, l, id);
    }
    Status remove(const Id& id) override { return inner_->remove(id); }
    void list_objects(const IdPieceVisitor& visit) override {
        inner_->object_upkeep()->list_objects(visit);
    }
    void commit() override {
        state_->journal += 'c';
        inner_->commit();
    }

  private:
    std::shared_ptr<Repository> inner_;
    std::shared_ptr<StoppingState> state_;
};

class JournalingCatalogue : public BackupCatalogue {
  public:
    JournalingCatalogue(std::shared_ptr<Repository> inner, std::shared_ptr<StoppingState> state)
        : inner_(std::move(inner)), state_(std::move(state)) {}

    Status list_tasks(const rtl::U8String& d, TaskIdList& t) override {
        return inner_->list_tasks(d, t);
    }
    Status get_task_path(TaskId t, rtl::U8String& p) override {
        return inner_->get_task_path(t, p);
    }
    Status list_devices(DeviceList& d) override { return inner_->list_devices(d); }
    Status add_backup(BackupInfo& info) override { return recorded(inner_->add_backup(info)); }
    Status delete_task(TaskId t) override { return inner_->delete_task(t); }
    Status list_backups(TaskId t, IdList& b) override { return inner_->list_backups(t, b); }
    Status get_backup(const Id& b, BackupInfo& i) override { return inner_->get_backup(b, i); }
    Status set_compress(const Id& b, BackupInfo& i) override {
        return recorded(inner_->set_compress(b, i));
    }
    Status delete_backup(const Id& b) override { return inner_->delete_backup(b); }

  private:
    Status recorded(Status s) {
        if (s == ok) state_->journal += 'r';
        return s;
    }

    std::shared_ptr<Repository> inner_;
    std::shared_ptr<StoppingState> state_;
};

class StoppingRepo : public Repository {
  public:
    StoppingRepo(std::shared_ptr<Repository> inner, uint64_t stop_after)
        : StoppingRepo(inner, make_state(stop_after)) {}

    Task*& task;
    bool& pulled_out;
    uint64_t& writes;
    std::string& journal;

  private:
    static std::shared_ptr<StoppingState> make_state(uint64_t stop_after) {
        auto state = std::make_shared<StoppingState>();
        state->stop_after = stop_after;
        return state;
    }
    StoppingRepo(const std::shared_ptr<Repository>& inner, std::shared_ptr<StoppingState> state)
        : Repository(RepoIdentity{"stopping://", false, test_installation_key(), inner->machine()},
                     std::make_unique<StoppingStore>(inner, state),
                     std::make_unique<JournalingCatalogue>(inner, state)),
          task(state->task),
          pulled_out(state->pulled_out),
          writes(state->writes),
          journal(state->journal),
          state_(std::move(state)) {}

    std::shared_ptr<StoppingState> state_;
};

}  // namespace backup::test
