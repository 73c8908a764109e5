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

class CatalogueRepo : public MemRepo {
  public:
    bool exists(const Id& id, void** hint) override {
        {
            std::lock_guard<std::mutex> lock(asked_mutex);
            asked.insert(id);
        }
        return MemRepo::exists(id, hint);
    }

    void read_raw(uint8_t* buffer, uint64_t& capacity, const Id& id, void** hint) override {
        if (on_read) on_read();
        MemRepo::read_raw(buffer, capacity, id, hint);
    }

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
        return MemRepo::add_backup(info);
    }

    bool was_asked(const Id& id) {
        std::lock_guard<std::mutex> lock(asked_mutex);
        return asked.count(id) != 0;
    }
    void forget_asked() {
        std::lock_guard<std::mutex> lock(asked_mutex);
        asked.clear();
    }

    size_t record_count() const {
        size_t n = 0;
        for (const Task& t : tasks) n += t.backups.size();
        return n;
    }

    std::function<void()> on_read;  // before every raw read

  private:
    // Distinct, increasing time texts.
    rtl::U8String next_time() {
        ++clock;
        char text[32];
        std::snprintf(text, sizeof text, "2026-01-01 00:%02d:%02d", clock / 60, clock % 60);
        return rtl::U8String(text);
    }

    int clock = 0;
    std::mutex asked_mutex;
    std::set<Id> asked;
};

}  // namespace backup::test
