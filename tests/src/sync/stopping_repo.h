// A destination that asks a task to stop once it has taken a given number
// of envelopes, and waits until the stop is in force: a copy cut short at a
// chosen point, whatever the machine's speed.
#pragma once

#include <chrono>
#include <string>
#include <thread>

#include "src/content/repo_ex.h"
#include "src/task/task.h"
#include "tests/src/mem_repo.h"

namespace backup::test {

class StoppingRepo : public RepoEx {
  public:
    StoppingRepo(std::shared_ptr<RepoEx> inner, uint64_t stop_after)
        : RepoEx(L"stopping://", false, test_installation_key(), inner->machine()),
          inner_(std::move(inner)),
          stop_after_(stop_after) {}

    Task* task = nullptr;  // set before the run
    // Instead of stopping the task, refuse every later envelope, as a volume
    // pulled out does.
    bool pulled_out = false;
    uint64_t writes = 0;
    // 'w' per envelope written or replaced, 'c' per commit, 'r' per record
    // written (added or its compress flag set), in order.
    std::string journal;

    Status write_raw(const uint8_t* envelope, uint64_t length, const Id& id, int r) override {
        if (pulled_out && writes >= stop_after_) return os_error;
        const Status s = inner_->write_raw(envelope, length, id, r);
        journal += 'w';
        if (++writes == stop_after_ && task != nullptr && !pulled_out) {
            task->post_stop();
            while (task->state == Task::Running)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return s;
    }

    Status list_tasks(const rtl::U8String& d, TaskIdList& t) override {
        return inner_->list_tasks(d, t);
    }
    Status get_task_path(TaskId t, rtl::U8String& p) override {
        return inner_->get_task_path(t, p);
    }
    Status list_devices(DeviceList& d) override { return inner_->list_devices(d); }
    bool exists(const Id& id, void** hint) override { return inner_->exists(id, hint); }
    void read_raw(uint8_t* b, uint64_t& c, const Id& id, void** hint) override {
        inner_->read_raw(b, c, id, hint);
    }
    Status replace_raw(const uint8_t* e, uint64_t l, const Id& id, void* hint) override {
        journal += 'w';
        return inner_->replace_raw(e, l, id, hint);
    }
    Status remove(const Id& id) override { return inner_->remove(id); }
    Status add_backup(BackupInfo& info) override { return recorded(inner_->add_backup(info)); }
    Status delete_task(TaskId t) override { return inner_->delete_task(t); }
    Status list_backups(TaskId t, IdList& b) override { return inner_->list_backups(t, b); }
    Status get_backup(const Id& b, BackupInfo& i) override { return inner_->get_backup(b, i); }
    Status set_compress(const Id& b, BackupInfo& i) override {
        return recorded(inner_->set_compress(b, i));
    }
    Status delete_backup(const Id& b) override { return inner_->delete_backup(b); }
    Status list_objects(IdList& o) override { return inner_->list_objects(o); }
    void commit() override {
        journal += 'c';
        inner_->commit();
    }

  private:
    Status recorded(Status s) {
        if (s == ok) journal += 'r';
        return s;
    }

    std::shared_ptr<RepoEx> inner_;
    uint64_t stop_after_;
};

}  // namespace backup::test
