// The repository kind that lives in a folder: the catalogue in backup.db and
// the objects in numbered packs N.pck / N.idx.
#pragma once

#include <boost/thread/shared_mutex.hpp>
#include <forward_list>
#include <memory>
#include <mutex>

#include "src/catalogue/catalogue.h"
#include "src/content/repo_ex.h"
#include "src/platform/folder_lock.h"
#include "src/repository/repo_folder.h"
#include "src/store/pack.h"

namespace backup {

class LocalRepo : public RepoEx {
  public:
    // `locator` is a normalised "file:///" locator. Throws a bare Status when
    // the catalogue cannot be opened, Exception(failed) when its version is
    // unknown or its schema cannot be made.
    // Only FolderUse::create may start a catalogue; any other open of a
    // folder without one raises RepoRefused.
    LocalRepo(const rtl::WString& locator, bool read_only, const InstallationKey& key,
              rtl::U8String machine, FolderUse use = FolderUse::open);
    ~LocalRepo() override;

    Status list_tasks(const rtl::U8String& device, TaskIdList& tasks) override;
    Status get_task_path(TaskId task, rtl::U8String& path) override;
    Status list_devices(DeviceList& devices) override;
    bool exists(const Id& id, void** hint = nullptr) override;
    void read_raw(uint8_t* buffer, uint64_t& capacity, const Id& id,
                  void** hint = nullptr) override;
    Status write_raw(const uint8_t* envelope, uint64_t length, const Id& id,
                     int reserved = 0) override;
    Status replace_raw(const uint8_t* envelope, uint64_t length, const Id& id, void* hint) override;
    Status remove(const Id& id) override;
    Status add_backup(BackupInfo& info) override;
    Status delete_task(TaskId task) override;
    Status list_backups(TaskId task, IdList& backups) override;
    Status get_backup(const Id& backup, BackupInfo& info) override;
    Status set_compress(const Id& backup, BackupInfo& info) override;
    Status delete_backup(const Id& backup) override;
    Status list_objects(IdList& objects) override;
    void commit() override;

    rtl::U8String get_setting(const rtl::U8String& name);
    // Refused (failed) on a read-only open.
    Status set_setting(const rtl::U8String& name, const rtl::U8String& value);
    const std::string& folder() const { return folder_; }
    size_t pack_count() const;
    // One line per pack that could not be opened whole: "0.pck: why".
    std::vector<std::string> damaged_packs() const;
    // Bytes of freed slots given back to the file system so far.
    uint64_t freed_bytes() const;

    // For the index repair: the envelopes of packs whose index is lost, and
    // adopting one of them for an id (true when one is sealed for it).
    struct LostEnvelope {
        ObjectPack* pack;
        PackLocation at;
        bool taken = false;
    };
    std::vector<LostEnvelope> scan_lost_packs();
    bool adopt_lost(std::vector<LostEnvelope>& envelopes, const Id& id);
    // Writes the rebuilt indexes; the names of the packs that got one.
    std::vector<std::string> finish_lost_packs(const std::vector<LostEnvelope>& envelopes);

  private:
    // Registers the locator in the process-wide set of open folders, waiting
    // while another object of this process still has it.
    class Registration {
      public:
        explicit Registration(const rtl::WString& locator);
        ~Registration();
        Registration(const Registration&) = delete;
        Registration& operator=(const Registration&) = delete;

      private:
        rtl::WString locator_;
    };

    void open_catalogue(const InstallationKey& key, bool read_only, FolderUse use);
    void recover_hot_journal();
    void open_packs();
    ObjectPack* holder_of(const Id& id);  // pack_lock held
    ObjectPack* create_pack_with(const uint8_t* envelope, uint64_t length,
                                 const Id& id);  // exclusive held
    std::string pack_base(size_t number) const;

    std::string folder_;
    bool read_only_;
    Registration registered_locator;
    FolderLock folder_lock_;
    std::forward_list<std::unique_ptr<ObjectPack>> packs;  // most recently opened first
    size_t pack_total_ = 0;
    mutable boost::upgrade_mutex pack_lock;
    std::unique_ptr<Catalogue> catalogue;
    std::mutex catalogue_mutex;
};

// "file:///home/ann/backups" -> "/home/ann/backups".
std::string folder_of_locator(const rtl::WString& locator);

}  // namespace backup
