// The in-memory repository with the catalogue's rules for new records (a
// record equal to the source's latest adds nothing; times and ids filled
// in), and a record of every id whose presence was asked: storing any
// content asks, so a file whose content id is not asked was not read.
#pragma once

#include <functional>
#include <set>
#include <string>

#include "tests/src/mem_repo.h"

namespace backup::test {

// Remembers every id asked for; hooks before each read and each write.
class AskingStore : public MemStore {
  public:
    bool exists(const Id& id) override {
        {
            std::lock_guard<std::mutex> lock(asked_mutex);
            asked.insert(id);
        }
        return MemStore::exists(id);
    }
    void read_raw(uint8_t* buffer, uint64_t& capacity, const Id& id) override {
        if (on_read) on_read();
        MemStore::read_raw(buffer, capacity, id);
    }
    Status write_raw(const uint8_t* envelope, uint64_t length, const Id& id) override {
        if (on_write) on_write();
        return MemStore::write_raw(envelope, length, id);
    }

    std::function<void()> on_read;   // before every raw read
    std::function<void()> on_write;  // before every raw write
    std::mutex asked_mutex;
    std::set<Id> asked;
};

class RuledCatalogue : public MemCatalogue {
  public:
    Status add_backup(BackupInfo& info) override {
        for (Task& t : tasks) {
            if (t.device != info.device || t.path != info.path) continue;
            const BackupInfo& latest = t.backups.back();
            if (latest.root == info.root && latest.log == info.log) {
                info.time = latest.time;
                info.id = backup_id(latest);
                return ok;
            }
        }
        if (info.time.empty()) info.time = next_time();
        info.id = backup_id(info);
        return MemCatalogue::add_backup(info);
    }

  private:
    // Distinct, increasing time texts.
    rtl::U8String next_time() {
        ++clock;
        char text[32];
        std::snprintf(text, sizeof text, "2026-01-01 00:%02d:%02d", clock / 60, clock % 60);
        return rtl::U8String(text);
    }

    int clock = 0;
};

class CatalogueRepo : public MemRepo {
  public:
    CatalogueRepo()
        : MemRepo(std::make_unique<AskingStore>(), std::make_unique<RuledCatalogue>()),
          on_read(asking_store().on_read) {}

    bool was_asked(const Id& id) {
        AskingStore& s = asking_store();
        std::lock_guard<std::mutex> lock(s.asked_mutex);
        return s.asked.count(id) != 0;
    }
    void forget_asked() {
        AskingStore& s = asking_store();
        std::lock_guard<std::mutex> lock(s.asked_mutex);
        s.asked.clear();
    }

    size_t record_count() const {
        size_t n = 0;
        for (const Task& t : tasks) n += t.backups.size();
        return n;
    }

    std::function<void()>& on_read;  // before every raw read

  protected:
    AskingStore& asking_store() { return static_cast<AskingStore&>(store); }
};

}  // namespace backup::test
