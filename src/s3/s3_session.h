// One open S3 repository: the client, the bucket and prefix, the lease
// (taken for a writable open and kept alive by a thread), and the catalogue
// copy in a private cache folder. The object store and the catalogue share
// it. The catalogue is stored whole as numbered generations; a new one is
// put only when absent and only after the objects it names are stored.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "kit/s3/s3_client.h"
#include "src/catalogue/catalogue.h"
#include "src/crypto/repo_cipher.h"
#include "src/repository/repo_folder.h"
#include "src/s3/s3_lease.h"
#include "src/s3/s3_locator.h"
#include "src/s3/s3_options.h"

namespace backup {

struct S3SessionSetup {
    S3Locator locator;
    kit::s3::Credentials credentials;
    std::string region = "default";
    std::string app_data_folder;  // the cache folder goes below it
    std::string owner;            // who holds the lease, as others are told
    bool read_only = false;
    FolderUse use = FolderUse::open;
    S3Options options;
};

class S3Session {
  public:
    // Reaches the bucket, checks that it holds a repository (makes one with
    // FolderUse::create), takes the lease for a writable open and fetches the
    // catalogue. RepoRefused when there is no repository or the catalogue
    // does not open with this key; Exception(failed, EWOULDBLOCK) when
    // another holds the lease; the client's Error when the gateway fails.
    S3Session(const S3SessionSetup& setup, const CatalogueKey& catalogue_key);
    ~S3Session();
    S3Session(const S3Session&) = delete;
    S3Session& operator=(const S3Session&) = delete;

    kit::s3::Client& client() { return client_; }
    const std::string& bucket() const { return locator_.bucket; }
    std::string key(const std::string& name) const { return locator_.prefix + name; }
    const S3Options& options() const { return options_; }
    bool read_only() const { return read_only_; }
    // Puts an object (the test seam runs first).
    void put(const std::string& name, std::string_view body);

    // Throws Exception(failed) when this open no longer holds the lease.
    void ensure_lease();
    bool lease_held() const { return lease_ && lease_->held(); }

    // The catalogue copy; every use holds the mutex.
    std::mutex& catalogue_mutex() { return catalogue_mutex_; }
    Catalogue& catalogue() { return catalogue_; }
    void mark_changed() { changed_ = true; }
    // Stores the objects (the store's flush), then a new catalogue
    // generation when anything changed it. Takes the catalogue mutex.
    void publish_catalogue();
    void set_flush_objects(std::function<void()> flush) { flush_objects_ = std::move(flush); }
    // The final publish and the lease given back; called once by the owner
    // before the store goes.
    void close() noexcept;

  private:
    void open_or_create(FolderUse use);
    void fetch_catalogue();
    void open_catalogue(const CatalogueKey& key);
    void keep_lease();

    S3Locator locator_;
    S3Options options_;
    kit::s3::Client client_;
    bool read_only_;
    std::string cache_folder_;
    std::string catalogue_path_;
    uint64_t generation_ = 0;  // of the catalogue fetched or last put
    std::unique_ptr<S3Lease> lease_;
    std::mutex keeper_mutex_;
    std::condition_variable keeper_wake_;
    bool stopping_ = false;
    std::thread keeper_;
    std::mutex catalogue_mutex_;
    Catalogue catalogue_;
    bool changed_ = false;
    bool closed_ = false;
    std::function<void()> flush_objects_;
};

// "catalogue/0000000000000042" for generation 42.
std::string catalogue_name(uint64_t generation);

}  // namespace backup
