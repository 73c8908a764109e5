// A repository held in memory, for testing the content model and the tasks
// without files: the façade over a store of envelopes in a map and a
// catalogue in a few vectors. Tests that need a store or a catalogue that
// misbehaves derive from MemStore or MemCatalogue and hand them in.
#pragma once

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "src/base/exception.h"
#include "src/content/repo.h"

namespace backup::test {

// Fills the key with a fixed rising pattern, k[0] = 0xA0, k[1] = 0xA1 and so on, so every MemRepo
// has the same installation key.
inline InstallationKey test_installation_key() {
    InstallationKey k{};
    for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(0xA0 + i);
    return k;
}

class MemStore : public ObjectStore {
  public:
    std::map<Id, std::vector<uint8_t>> objects;
    int writes = 0;
    int commits = 0;

    // The content model's workers call in from several threads at once.
    std::recursive_mutex mutex;

    bool exists(const Id& id) override {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        return objects.count(id) != 0;
    }
    // capacity is in and out: on entry the room in buffer, on return the number of bytes copied,
    // which is the smaller of that room and the stored envelope's size. An unknown id throws
    // not_found rather than returning a status.
    void read_raw(uint8_t* buffer, uint64_t& capacity, const Id& id) override {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        const auto it = objects.find(id);
        if (it == objects.end()) throw Exception(not_found, 0, "test", __LINE__);
        capacity = std::min<uint64_t>(capacity, it->second.size());
        std::copy_n(it->second.begin(), capacity, buffer);
    }
    // Counts every write so tests can tell whether an object was stored again; replace_raw below
    // overwrites without counting.
    Status write_raw(const uint8_t* envelope, uint64_t length, const Id& id) override {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        ++writes;
        objects[id].assign(envelope, envelope + length);
        return ok;
    }
    Status replace_raw(const uint8_t* envelope, uint64_t length, const Id& id) override {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        objects[id].assign(envelope, envelope + length);
        return ok;
    }
    Status remove(const Id& id) override {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        // Removing an id that is not stored reports not_found.
        return objects.erase(id) ? ok : not_found;
    }
    // Pieces of at most kPiece ids, so callers meet more than one.
    static constexpr size_t kPiece = 3;
    void list_objects(const IdPieceVisitor& visit) override {
        IdList piece;
        for (const auto& [id, envelope] : objects) {
            piece.push_back(id);
            // With 7 objects the visitor sees pieces of 3, 3 and 1 ids, in the map's id order.
            if (piece.size() == kPiece) visit(std::span<const Id>(piece)), piece.clear();
        }
        if (!piece.empty()) visit(std::span<const Id>(piece));
    }
    // Only counts; nothing is staged, so objects are visible as soon as they are written.
    void commit() override { ++commits; }
};

class MemCatalogue : public BackupCatalogue {
  public:
    struct Task {
        TaskId id;
        rtl::U8String device, path;
        std::vector<BackupInfo> backups;
    };
    std::vector<Task> tasks;
    TaskId last_task_id = 0;

    // Appends to out without clearing it, so ids already in out stay.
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
        // An unknown task gives db_error, not not_found.
        return db_error;
    }
    Status list_backups(TaskId task, IdList& out) override {
        for (const Task& t : tasks)
            if (t.id == task)
                for (const BackupInfo& b : t.backups) out.push_back(backup_id(b));
        return ok;
    }
    // Copies the whole record but keeps the caller's fields value, so the caller's field selection
    // survives the lookup.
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
        // Reports ok even when no backup had that id.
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
        // A backup with a device and path not seen before opens a new task; ids run 1, 2, 3
        // because last_task_id starts at 0.
        tasks.push_back({++last_task_id, info.device, info.path, {info}});
        return ok;
    }
};

class MemRepo : public Repository {
  public:
    using Task = MemCatalogue::Task;

    explicit MemRepo(rtl::U8String machine = rtl::U8String("100000001"))
        : MemRepo(std::make_unique<MemStore>(), std::make_unique<MemCatalogue>(),
                  std::move(machine)) {}

    // With parts of a test's own kind.
    MemRepo(std::unique_ptr<MemStore> store, std::unique_ptr<MemCatalogue> catalogue,
            rtl::U8String machine = rtl::U8String("100000001"))
        : MemRepo(*store, *catalogue, std::move(store), std::move(catalogue), std::move(machine)) {}

    // These references point into the store and catalogue the Repository base owns, so they stay
    // valid for the MemRepo's lifetime and let tests inspect and seed its state directly.
    MemStore& store;
    MemCatalogue& records;
    std::map<Id, std::vector<uint8_t>>& objects;
    int& writes;
    int& commits;
    std::vector<Task>& tasks;
    TaskId& last_task_id;

    // Stores `text` bytes as a listing or leaf and returns its id.
    Id put_text(const std::string& text) {
        Id id;
        store_bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size(), id);
        return id;
    }

  private:
    // Takes the references before the unique_ptrs are moved into the base; the public constructor
    // dereferences the pointers in the same call, before the base constructor moves them.
    MemRepo(MemStore& store_view, MemCatalogue& records_view, std::unique_ptr<MemStore>&& store,
            std::unique_ptr<MemCatalogue>&& catalogue, rtl::U8String machine)
        : Repository(RepoIdentity{"mem://", false, test_installation_key(), std::move(machine)},
                     std::move(store), std::move(catalogue)),
          store(store_view),
          records(records_view),
          objects(store_view.objects),
          writes(store_view.writes),
          commits(store_view.commits),
          tasks(records_view.tasks),
          last_task_id(records_view.last_task_id) {}
};

}  // namespace backup::test
