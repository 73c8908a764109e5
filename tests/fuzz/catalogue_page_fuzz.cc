// Fuzzes the catalogue page codec and what reads through it. The first input
// byte chooses the mode: a plain database that the target encrypts page by
// page (so SQLite and the catalogue see the fuzzer's pages after the codec
// has decrypted them), or a file taken as it is found on disk. The catalogue
// is then opened, read whole and written once.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "src/catalogue/catalogue.h"
#include "src/catalogue/page_cipher.h"
#include "src/content/backup_info.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using namespace backup;

constexpr size_t kLargestPage = 65536;

const CatalogueKey& fuzz_key() {
    static const CatalogueKey key = [] {
        CatalogueKey k;
        for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(i);
        return k;
    }();
    return key;
}

// Cuts the plain file into pages of the size its header announces and
// encrypts each as the codec would write it.
std::vector<uint8_t> encrypt_pages(const uint8_t* bytes, size_t size) {
    uint32_t page_size = size >= 24 ? header_page_size(bytes + 16) : 0;
    if (page_size == 0) page_size = 4096;
    std::vector<uint8_t> file(bytes, bytes + size);
    file.resize((size + page_size - 1) / page_size * page_size, 0);
    const PageCipher cipher(fuzz_key());
    for (size_t offset = 0; offset < file.size(); offset += page_size)
        cipher.encrypt(static_cast<uint32_t>(offset / page_size + 1), file.data() + offset,
                       page_size);
    return file;
}

void read_everything(Catalogue& catalogue) {
    std::vector<rtl::U8String> devices;
    if (catalogue.list_devices(devices) != ok) return;
    for (const auto& device : devices) {
        std::vector<int64_t> tasks;
        if (catalogue.list_tasks(device.view(), tasks) != ok) continue;
        for (const int64_t task : tasks) {
            rtl::U8String path;
            (void)catalogue.get_task_path(task, path);
            std::vector<Id> backups;
            if (catalogue.list_backups(task, backups) != ok) continue;
            for (const Id& id : backups) {
                BackupInfo info(kFieldAll);
                (void)catalogue.get_backup(id, info);
            }
        }
    }
    (void)catalogue.get_setting("repo_version");
}

void add_one_backup(Catalogue& catalogue) {
    BackupInfo info(kFieldDevice | kFieldPath | kFieldRoot | kFieldLog);
    info.device = "fuzz";
    info.path = "/src";
    info.root.type = kNodeDir;
    info.root.mode = 0755;
    info.root.name = "src";
    (void)catalogue.add_backup(info);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (size < 1 || size > 8 * kLargestPage) return 0;
    const std::string path = fuzz::scratch_file("backup.db");
    std::remove((path + "-journal").c_str());
    if (bytes[0] & 1) {
        fuzz::write_file(path, bytes + 1, size - 1);
    } else {
        const std::vector<uint8_t> file = encrypt_pages(bytes + 1, size - 1);
        fuzz::write_file(path, file.data(), file.size());
    }
    try {
        Catalogue catalogue;
        catalogue.open_catalogue(path, &fuzz_key(), false);
        if (catalogue.check_version() != ok) return 0;
        read_everything(catalogue);
        add_one_backup(catalogue);
    } catch (const Exception&) {
        // Refusing the file is a fine answer; only crashes and sanitizer findings count.
    }
    return 0;
}
