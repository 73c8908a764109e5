// A repository held in memory, for testing the content model and the tasks
// without files: envelopes in a map, a catalogue in a few vectors.
#pragma once

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "src/base/exception.h"
#include "src/content/repo_ex.h"

namespace backup::test {

inline InstallationKey test_installation_key() {
    InstallationKey k{};
    for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(0xA0 + i);
    return k;
}

class MemRepo : public RepoEx {
  public:
    explicit MemRepo(rtl::U8String machine = rtl::U8String("100000001"))
        : RepoEx(L"mem://", false, test_installation_key(), std::move(machine)) {}

    std::map<Id, std::vector<uint8_t>> objects;
    int writes = 0;

    struct Task {
        TaskId id;
        rtl::U8String device, path;
        std::vector<BackupInfo> backups;
    };
    std::vector<Task> tasks;
    TaskId last_task_id = 0;

    bool exists(const Id& id, void**) override { return objects.count(id) != 0; }
    void read_raw(uint8_t* buffer, uint64_t& capacity, const Id& id, void**) override {
        const auto it = objects.find(id);
        if (it == objects.end()) throw Exception(not_found, 0, "test", __LINE__);
        capacity = std::min<uint64_t>(capacity, it->second.size());
        std::copy_n(it->second.begin(), capacity, buffer);
    }
    Status write_raw(const uint8_t* envelope, uint64_t length, const Id& id, int) override {
        ++writes;
        objects[id].assign(envelope, envelope + length);
        return ok;
    }
    Status replace_raw(const uint8_t* envelope, uint64_t length, const Id& id, void*) override {
        objects[id].assign(envelope, envelope + length);
        return ok;
    }
    Status remove(const Id& id) override { return objects.erase(id) ? ok : not_found; }
    Status list_objects(IdList& out) override {
        for (const auto& [id, envelope] : objects) out.push_back(id);
        return ok;
    }
    void commit() override { ++commits; }
    int commits = 0;

    Status list_tasks(const rtl::U8String& device, TaskIdList& out) override {
        for (const Task& t : tasks)
            if (t.device == device) out.push_back(t.id);
        return ok;
    }
    Status list_devices(DeviceList& out) override {
        for (const Task& t : tasks)
            if (std::find(out.begin(), out.end(), t.device) == out.end()) out.push_back(t.device);
        return ok;
    }
    Status get_task_path(TaskId task, rtl::U8String& path) override {
        for (const Task& t : tasks)
            if (t.id == task) return path = t.path, ok;
        return db_error;
    }
    Status list_backups(TaskId task, IdList& out) override {
        for (const Task& t : tasks)
            if (t.id == task)
                for (const BackupInfo& b : t.backups) out.push_back(backup_id(b));
        return ok;
    }
    Status get_backup(const Id& id, BackupInfo& info) override {
        for (const Task& t : tasks)
            for (const BackupInfo& b : t.backups)
                if (backup_id(b) == id) {
                    const uint32_t fields = info.fields;
                    info = b;
                    info.fields = fields;
                    return ok;
                }
        return not_found;
    }
    Status delete_backup(const Id& id) override {
        for (Task& t : tasks)
            std::erase_if(t.backups, [&](const BackupInfo& b) { return backup_id(b) == id; });
        return ok;
    }
    Status delete_task(TaskId task) override {
        std::erase_if(tasks, [&](const Task& t) { return t.id == task; });
        return ok;
    }
    Status set_compress(const Id& id, BackupInfo& info) override {
        for (Task& t : tasks)
            for (BackupInfo& b : t.backups)
                if (backup_id(b) == id) return b.compress = info.compress, ok;
        return not_found;
    }
    Status add_backup(BackupInfo& info) override {
        for (Task& t : tasks)
            if (t.device == info.device && t.path == info.path)
                return t.backups.push_back(info), ok;
        tasks.push_back({++last_task_id, info.device, info.path, {info}});
        return ok;
    }

    // Stores `text` bytes as a listing or leaf and returns its id.
    Id put_text(const std::string& text) {
        Id id;
        store_bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size(), id);
        return id;
    }
};

}  // namespace backup::test
