#include "src/repository/local_repo.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include "src/platform/report.h"
#include "src/platform/vos_posix.h"

#define STOWBOX_MODULE "src\\local_repo"

namespace backup {
namespace {

struct OpenFolders {
    std::mutex mutex;
    std::set<rtl::WString> locators;
};

OpenFolders& open_folders() {
    static OpenFolders folders;
    return folders;
}

bool file_exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

[[noreturn]] void raise(Status code, int line) {
    throw Exception(code, 0, STOWBOX_MODULE, line);
}

}  // namespace

std::string folder_of_locator(const rtl::WString& locator) {
    std::string folder = "/";
    folder += rtl::to_utf8(std::wstring_view(locator).substr(8));
    return folder;
}

LocalRepo::Registration::Registration(const rtl::WString& locator) : locator_(locator) {
    OpenFolders& folders = open_folders();
    while (true) {
        {
            std::lock_guard<std::mutex> lock(folders.mutex);
            if (folders.locators.insert(locator_).second) return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

LocalRepo::Registration::~Registration() {
    std::lock_guard<std::mutex> lock(open_folders().mutex);
    open_folders().locators.erase(locator_);
}

static const std::string& checked_folder(const std::string& folder, FolderUse use) {
    check_repo_folder(folder, use, folder_lock_policy().allow_shared_folder);
    return folder;
}

LocalRepo::LocalRepo(const rtl::WString& locator, bool read_only, const InstallationKey& key,
                     rtl::U8String machine, FolderUse use)
    : RepoEx(locator, read_only, key, std::move(machine)),
      folder_(folder_of_locator(locator)),
      read_only_(read_only),
      registered_locator(locator),
      folder_lock_(checked_folder(folder_, use), read_only) {
    open_catalogue(key, read_only, use);
    open_packs();
}

void LocalRepo::open_catalogue(const InstallationKey&, bool read_only, FolderUse use) {
    // The folder lock is ours: a journal left by a killed writer is rolled
    // back now, or a read-only reader would see no backups at all.
    if (has_hot_journal(folder_)) recover_hot_journal();
    if (use != FolderUse::create && !has_catalogue(folder_))
        check_repo_folder(folder_, use, true);  // it went between the check and the lock
    catalogue = std::make_unique<Catalogue>();
    try {
        catalogue->open_catalogue(folder_ + "/backup.db", &cipher().catalogue_key, read_only);
    } catch (const Status& s) {
        if (s != failed) throw;
        throw RepoRefused("the catalogue " + folder_ +
                              "/backup.db cannot be read with this installation's key (another "
                              "organisation's repository, or not a catalogue)",
                          STOWBOX_MODULE, __LINE__);
    }
    if (!read_only && catalogue->check_version() != ok) raise(failed, __LINE__);
}

void LocalRepo::recover_hot_journal() {
    Catalogue writer;
    try {
        writer.open_catalogue(folder_ + "/backup.db", &cipher().catalogue_key, false);
        writer.get_setting("repo_version");  // the first read rolls the journal back
    } catch (const Status&) {
        report_bug(STOWBOX_MODULE, __LINE__, "the catalogue journal could not be rolled back");
    }
}

LocalRepo::~LocalRepo() {
    try {
        catalogue.reset();
        boost::unique_lock<boost::upgrade_mutex> lock(pack_lock);
        for (auto& pack : packs) pack->close_pack();
    } catch (const Exception& e) {
        report_bug(e.file, e.line, "closing the repository failed");
    }
}

std::string LocalRepo::pack_base(size_t number) const {
    return folder_ + "/" + std::to_string(number);
}

// Numbers run on while either file of a pack is there: a pack that lost its
// index or its data stays in the list as damaged and keeps its number, so a
// new pack never takes (and empties) its files.
void LocalRepo::open_packs() {
    const auto access = read_only_ ? ObjectPack::Access::read_only : ObjectPack::Access::read_write;
    for (size_t n = 0;; ++n) {
        if (!file_exists(pack_base(n) + ".idx") && !file_exists(pack_base(n) + ".pck")) break;
        auto pack = std::make_unique<ObjectPack>();
        pack->open_pack(vos::wide(pack_base(n)), access);
        packs.push_front(std::move(pack));
        ++pack_total_;
    }
}

size_t LocalRepo::pack_count() const {
    boost::shared_lock<boost::upgrade_mutex> lock(pack_lock);
    return pack_total_;
}

std::vector<std::string> LocalRepo::damaged_packs() const {
    boost::shared_lock<boost::upgrade_mutex> lock(pack_lock);
    std::vector<std::string> lines;
    size_t n = pack_total_;
    for (const auto& pack : packs) {
        --n;
        if (pack->damaged()) lines.push_back(std::to_string(n) + ".pck: " + pack->damage());
    }
    std::reverse(lines.begin(), lines.end());
    return lines;
}

uint64_t LocalRepo::freed_bytes() const {
    boost::shared_lock<boost::upgrade_mutex> lock(pack_lock);
    uint64_t total = 0;
    for (const auto& pack : packs) total += pack->freed_bytes();
    return total;
}

std::vector<LocalRepo::LostEnvelope> LocalRepo::scan_lost_packs() {
    boost::unique_lock<boost::upgrade_mutex> lock(pack_lock);
    std::vector<LostEnvelope> found;
    for (auto& pack : packs) {
        if (!pack->index_lost()) continue;
        for (const PackLocation& at : pack->scan_envelopes()) found.push_back({pack.get(), at});
    }
    return found;
}

bool LocalRepo::adopt_lost(std::vector<LostEnvelope>& envelopes, const Id& id) {
    boost::unique_lock<boost::upgrade_mutex> lock(pack_lock);
    if (holder_of(id) != nullptr) return false;
    for (LostEnvelope& e : envelopes) {
        if (e.taken || !e.pack->seals_at(e.at, cipher(), id)) continue;
        e.pack->adopt(id, e.at);
        e.taken = true;
        return true;
    }
    return false;
}

std::vector<std::string> LocalRepo::finish_lost_packs(const std::vector<LostEnvelope>& envelopes) {
    boost::unique_lock<boost::upgrade_mutex> lock(pack_lock);
    std::vector<std::string> rebuilt;
    size_t n = pack_total_;
    for (auto& pack : packs) {
        --n;
        const bool any =
            std::any_of(envelopes.begin(), envelopes.end(),
                        [&](const LostEnvelope& e) { return e.taken && e.pack == pack.get(); });
        if (!any) continue;  // nothing confirmed: the pack stays as it was
        pack->write_rebuilt_index();
        rebuilt.push_back(std::to_string(n) + ".pck");
    }
    return rebuilt;
}

// ---- objects ---------------------------------------------------------------------------------

ObjectPack* LocalRepo::holder_of(const Id& id) {
    for (auto& pack : packs)
        if (pack->contains(id)) return pack.get();
    return nullptr;
}

bool LocalRepo::exists(const Id& id, void** hint) {
    boost::shared_lock<boost::upgrade_mutex> lock(pack_lock);
    ObjectPack* pack = holder_of(id);
    if (hint) *hint = pack;
    return pack != nullptr;
}

void LocalRepo::read_raw(uint8_t* buffer, uint64_t& capacity, const Id& id, void** hint) {
    boost::unique_lock<boost::upgrade_mutex> lock(pack_lock);
    Status last = not_found;
    for (auto& pack : packs) {
        uint64_t n = capacity;
        const Status s = pack->get(id, buffer, n);
        if (s == ok) {
            capacity = n;
            if (hint) *hint = pack.get();
            return;
        }
        if (s != not_found) last = s;
    }
    raise(last, __LINE__);
}

ObjectPack* LocalRepo::create_pack_with(const uint8_t* envelope, uint64_t length, const Id& id) {
    if (read_only_) raise(failed, __LINE__);
    auto pack = std::make_unique<ObjectPack>();
    pack->open_pack(vos::wide(pack_base(pack_total_)), ObjectPack::Access::create);
    Status s = os_error;
    if (pack->data_open()) {
        s = pack->put(id, envelope, length);
        if (s != ok) pack->destroy_pack();
    }
    if (s != ok) {
        report_bug(STOWBOX_MODULE, __LINE__, "cannot create a pack");
        raise(s, __LINE__);
    }
    packs.push_front(std::move(pack));
    ++pack_total_;
    return packs.front().get();
}

Status LocalRepo::write_raw(const uint8_t* envelope, uint64_t length, const Id& id, int) {
    boost::upgrade_lock<boost::upgrade_mutex> check(pack_lock);
    if (holder_of(id) != nullptr) return ok;
    boost::upgrade_to_unique_lock<boost::upgrade_mutex> write(check);
    for (auto& pack : packs)
        if (pack->put(id, envelope, length) == ok) return ok;
    create_pack_with(envelope, length, id);
    return ok;
}

Status LocalRepo::replace_raw(const uint8_t* envelope, uint64_t length, const Id& id, void* hint) {
    boost::unique_lock<boost::upgrade_mutex> lock(pack_lock);
    auto* holder = static_cast<ObjectPack*>(hint);
    if (holder == nullptr) holder = holder_of(id);  // the LAN server replaces without a hint
    if (holder == nullptr) {
        for (auto& pack : packs)
            if (pack->put(id, envelope, length) == ok) return ok;
        create_pack_with(envelope, length, id);
        return ok;
    }
    const Status s = holder->replace(id, envelope, length);
    if (s == ok) return ok;
    if (s != disk_full) raise(s, __LINE__);
    // The holder's volume space is gone: keep the new copy elsewhere first.
    ObjectPack* target = nullptr;
    for (auto& pack : packs)
        if (pack.get() != holder && pack->put(id, envelope, length) == ok) {
            target = pack.get();
            break;
        }
    if (target == nullptr) target = create_pack_with(envelope, length, id);
    target->commit();
    if (const Status r = holder->remove(id); r != ok) raise(r, __LINE__);
    return ok;
}

Status LocalRepo::remove(const Id& id) {
    boost::unique_lock<boost::upgrade_mutex> lock(pack_lock);
    for (auto& pack : packs) {
        const Status s = pack->remove(id);
        if (s == ok) return ok;
        if (s != not_found) raise(s, __LINE__);
    }
    return not_found;
}

Status LocalRepo::list_objects(IdList& objects) {
    boost::shared_lock<boost::upgrade_mutex> lock(pack_lock);
    for (auto& pack : packs) {
        IdList ids = pack->list_ids();
        objects.insert(objects.end(), ids.begin(), ids.end());
    }
    return ok;
}

void LocalRepo::commit() {
    boost::unique_lock<boost::upgrade_mutex> lock(pack_lock);
    for (auto& pack : packs) pack->commit();
}

// ---- catalogue -------------------------------------------------------------------------------

Status LocalRepo::list_tasks(const rtl::U8String& device, TaskIdList& tasks) {
    std::lock_guard<std::mutex> lock(catalogue_mutex);
    return catalogue->list_tasks(device, tasks);
}

Status LocalRepo::get_task_path(TaskId task, rtl::U8String& path) {
    std::lock_guard<std::mutex> lock(catalogue_mutex);
    return catalogue->get_task_path(task, path);
}

Status LocalRepo::list_devices(DeviceList& devices) {
    std::lock_guard<std::mutex> lock(catalogue_mutex);
    return catalogue->list_devices(devices);
}

Status LocalRepo::add_backup(BackupInfo& info) {
    std::lock_guard<std::mutex> lock(catalogue_mutex);
    return catalogue->add_backup(info);
}

Status LocalRepo::delete_task(TaskId task) {
    std::lock_guard<std::mutex> lock(catalogue_mutex);
    return catalogue->delete_task(task);
}

Status LocalRepo::list_backups(TaskId task, IdList& backups) {
    std::lock_guard<std::mutex> lock(catalogue_mutex);
    return catalogue->list_backups(task, backups);
}

Status LocalRepo::get_backup(const Id& backup, BackupInfo& info) {
    std::lock_guard<std::mutex> lock(catalogue_mutex);
    return catalogue->get_backup(backup, info);
}

Status LocalRepo::set_compress(const Id& backup, BackupInfo& info) {
    std::lock_guard<std::mutex> lock(catalogue_mutex);
    return catalogue->set_compress(backup, info);
}

Status LocalRepo::delete_backup(const Id& backup) {
    std::lock_guard<std::mutex> lock(catalogue_mutex);
    return catalogue->delete_backup(backup);
}

rtl::U8String LocalRepo::get_setting(const rtl::U8String& name) {
    std::lock_guard<std::mutex> lock(catalogue_mutex);
    return catalogue->get_setting(name);
}

Status LocalRepo::set_setting(const rtl::U8String& name, const rtl::U8String& value) {
    if (read_only_) return failed;
    std::lock_guard<std::mutex> lock(catalogue_mutex);
    return catalogue->set_setting(name.str(), value.str());
}

}  // namespace backup
