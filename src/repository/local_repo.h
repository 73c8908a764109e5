// The repository kind that lives in a folder: the façade holding a pack
// store (N.pck / N.idx) and the SQLite catalogue (backup.db), both keeping
// the folder held while they are open. Adds what only a folder has: its
// packs' health, the catalogue's settings and the lost-index repair.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "src/content/repo.h"
#include "src/repository/folder_catalogue.h"
#include "src/repository/pack_store.h"
#include "src/repository/repo_folder.h"

namespace backup {

class LocalRepo final : public Repository, public RepoUpkeep {
  public:
    // `locator` is a normalised "file:///" locator. Only FolderUse::create
    // may start a catalogue; any other open of a folder without one raises
    // RepoRefused. The folder, its lock and its packs are reached through
    // `env`; `open_folders` is the set of the registry that opens it.
    LocalRepo(const std::string& locator, bool read_only, const InstallationKey& key,
              rtl::U8String machine, FolderUse use = FolderUse::open, Env& env = Env::posix(),
              OpenFolders& open_folders = OpenFolders::unowned());

    RepoUpkeep* upkeep() override { return this; }
    const std::string& folder() const override { return folder_; }
    rtl::U8String get_setting(const rtl::U8String& name) override {
        return catalogue_.get_setting(name);
    }
    Status set_setting(const rtl::U8String& name, const rtl::U8String& value) override {
        return catalogue_.set_setting(name, value);
    }
    bool others_waiting() const override { return hold_->others_waiting(); }
    size_t pack_count() const { return packs_.pack_count(); }
    std::vector<std::string> damaged_packs() const { return packs_.damaged_packs(); }
    uint64_t freed_bytes() const { return packs_.freed_bytes(); }

    using LostEnvelope = PackStore::LostEnvelope;
    std::vector<LostEnvelope> scan_lost_packs() { return packs_.scan_lost_packs(cipher()); }
    bool adopt_lost(std::vector<LostEnvelope>& envelopes, const Id& id) {
        return packs_.adopt_lost(envelopes, id, cipher());
    }
    size_t rename_damaged_entries(const std::vector<Id>& missing) {
        return packs_.rename_damaged_entries(missing, cipher());
    }
    std::vector<std::string> finish_lost_packs() { return packs_.finish_lost_packs(); }

  private:
    struct Parts {
        std::unique_ptr<PackStore> packs;
        std::unique_ptr<FolderCatalogue> catalogue;
        std::shared_ptr<const FolderHold> hold;
        PackStore* packs_view;  // still valid once the façade owns the parts
        FolderCatalogue* catalogue_view;
    };
    static Parts open_parts(const std::string& locator, bool read_only, const InstallationKey& key,
                            FolderUse use, Env& env, OpenFolders& open_folders);
    LocalRepo(Parts parts, const RepoIdentity& identity);

    std::shared_ptr<const FolderHold> hold_;
    PackStore& packs_;
    FolderCatalogue& catalogue_;
    std::string folder_;
};

// "file:///home/ann/backups" -> "/home/ann/backups"; empty for a locator
// that names no folder (a peer, a mailbox).
std::string folder_of_locator(const std::string& locator);

}  // namespace backup
