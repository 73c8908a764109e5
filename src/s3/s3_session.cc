/*
 * Opens and holds one S3 repository: a client built from the setup, a fresh cache folder for the
 * catalogue copy, and a check of the config object. A writable open also takes the lease and
 * starts a thread that keeps extending it. The newest catalogue generation is downloaded and
 * opened with the installation's key. publish_catalogue flushes pending objects, then stores the
 * copy as the next generation only if that name is still absent. close publishes a changed copy
 * while the lease is held, stops the keeper, and gives the lease back.
 */
#include "src/s3/s3_session.h"

#include <stdlib.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "src/base/exception.h"
#include "src/platform/report.h"

namespace backup {
namespace fs = std::filesystem;
namespace {

constexpr char kConfigName[] = "config";
constexpr char kConfigText[] = "stowbox s3 repository 1\n";
constexpr char kLockName[] = "lock";
constexpr char kCataloguePrefix[] = "catalogue/";

kit::s3::ClientSettings client_settings(const S3SessionSetup& setup) {
    kit::s3::ClientSettings settings;
    settings.endpoint = setup.locator.endpoint;
    settings.region = setup.region;
    settings.credentials = setup.credentials;
    settings.max_parallel = setup.options.requests;
    settings.first_backoff = setup.options.first_backoff;
    settings.multipart_threshold = setup.options.multipart_threshold;
    settings.part_size = setup.options.part_size;
    return settings;
}

std::string make_cache_folder(const std::string& app_data_folder) {
    const std::string parent = app_data_folder + "/s3-cache";
    std::error_code made;
    fs::create_directories(parent, made);
    if (made) STOWBOX_THROW_MSG(os_error, made.value(), "cannot create " + parent);
    // Each open gets its own folder, so two opens on one machine never share a catalogue file.
    std::string pattern = parent + "/open-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        STOWBOX_THROW_MSG(os_error, errno, "cannot create a folder in " + parent);
    return pattern;
}

std::string read_whole_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    if (!file) STOWBOX_THROW_MSG(os_error, errno, "cannot read " + path);
    return bytes.str();
}

}  // namespace

std::string catalogue_name(uint64_t generation) {
    char name[40];
    // Sixteen zero-padded digits: generation 7 is the prefix followed by 0000000000000007.
    std::snprintf(name, sizeof name, "%s%016llu", kCataloguePrefix,
                  static_cast<unsigned long long>(generation));
    return name;
}

S3Session::S3Session(const S3SessionSetup& setup, const CatalogueKey& catalogue_key)
    : locator_(setup.locator),
      options_(setup.options),
      client_(client_settings(setup)),
      read_only_(setup.read_only),
      cache_folder_(make_cache_folder(setup.app_data_folder)),
      catalogue_path_(cache_folder_ + "/backup.db") {
    try {
        open_or_create(setup.use);
        if (!read_only_) {
            lease_ = std::make_unique<S3Lease>(client_, bucket(), key(kLockName), setup.owner,
                                               options_.lease, options_.clock,
                                               options_.holder_gone);
            // The lease is taken before the catalogue is fetched, so while it is held no other
            // writer publishes between the fetch and this session's changes.
            lease_->take();
            if (options_.keep_lease) keeper_ = std::thread([this] { keep_lease(); });
        }
        fetch_catalogue();
        open_catalogue(catalogue_key);
        // A new repository's first generation, so the next open finds one.
        if (generation_ == 0 && !read_only_) {
            changed_ = true;
            publish_catalogue();
        }
    } catch (...) {
        // Set first so close skips publishing a half-opened session but still stops the keeper and
        // releases a lease already taken.
        closed_ = true;
        close();
        catalogue_.close_catalogue();
        std::error_code ignored;
        fs::remove_all(cache_folder_, ignored);
        throw;
    }
}

S3Session::~S3Session() {
    close();
    catalogue_.close_catalogue();
    std::error_code ignored;
    fs::remove_all(cache_folder_, ignored);
}

void S3Session::put(const std::string& name, std::string_view body) {
    if (options_.before_put) options_.before_put(name);
    client_.put(bucket(), key(name), body);
}

void S3Session::open_or_create(FolderUse use) {
    if (use == FolderUse::create && !read_only_) {
        client_.create_bucket(bucket());
        kit::s3::PutCondition absent;
        absent.only_if_absent = true;
        // Only if absent, so creating over an existing repository keeps its config; a refused put
        // is not an error here.
        client_.put(bucket(), key(kConfigName), kConfigText, absent);
    }
    std::optional<std::string> config;
    try {
        config = client_.get(bucket(), key(kConfigName));
    } catch (const kit::s3::Error& e) {
        // A 404 means the bucket is missing and falls through to the refusal below.
        if (e.status() != 404) throw;  // NoSuchBucket
    }
    if (!config || config->rfind("stowbox s3 repository ", 0) != 0)
        throw RepoRefused("no repository at " + s3_locator_text(locator_), __FILE__, __LINE__);
}

void S3Session::fetch_catalogue() {
    std::string newest;
    client_.list(bucket(), key(kCataloguePrefix), [&](const kit::s3::ObjectInfo& info) {
        newest = std::max(newest, info.key);  // fixed-width numbers sort as text
    });
    // With no generation stored, generation_ stays 0, which makes the constructor publish a first
    // one.
    if (newest.empty()) return;
    // The number follows the full catalogue key prefix, repository prefix included.
    generation_ = std::strtoull(newest.c_str() + key(kCataloguePrefix).size(), nullptr, 10);
    const std::optional<std::string> bytes = client_.get(bucket(), newest);
    if (!bytes) STOWBOX_THROW_MSG(failed, 0, "the catalogue " + newest + " vanished while read");
    std::ofstream file(catalogue_path_, std::ios::binary | std::ios::trunc);
    file.write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
    file.close();
    if (!file) STOWBOX_THROW_MSG(os_error, errno, "cannot write " + catalogue_path_);
}

void S3Session::open_catalogue(const CatalogueKey& key) {
    try {
        catalogue_.open_catalogue(catalogue_path_, &key, false);
    } catch (const Exception&) {
        throw RepoRefused("the catalogue of " + s3_locator_text(locator_) +
                              " cannot be read with this installation's key",
                          __FILE__, __LINE__);
    }
    if (catalogue_.check_version() != ok)
        throw RepoRefused("the catalogue of " + s3_locator_text(locator_) +
                              " has a version this program does not know",
                          __FILE__, __LINE__);
}

void S3Session::ensure_lease() {
    if (read_only_) STOWBOX_THROW_MSG(failed, 0, "the repository was opened read-only");
    if (!lease_->refresh())
        STOWBOX_THROW_MSG(failed, EWOULDBLOCK,
                          "the repository's lock was taken by another machine while this one "
                          "held it; nothing more is stored");
}

void S3Session::publish_catalogue() {
    if (read_only_) return;
    // Objects are flushed first, before the mutex is taken, so the catalogue is stored after the
    // objects it names.
    if (flush_objects_) flush_objects_();
    std::lock_guard<std::mutex> lock(catalogue_mutex_);
    if (!changed_) return;
    // Refreshing the lease right before the put proves it is still ours; a lost lease stops the
    // publish.
    ensure_lease();
    const std::string bytes = read_whole_file(catalogue_path_);
    kit::s3::PutCondition absent;
    absent.only_if_absent = true;
    const std::string name = catalogue_name(generation_ + 1);
    if (options_.before_put) options_.before_put(name);
    // If another writer stored this generation first, generation_ and changed_ stay as they were.
    if (!client_.put(bucket(), key(name), bytes, absent))
        STOWBOX_THROW_MSG(failed, 0, "another writer stored catalogue " + name + " first");
    // After generation 5 is stored, generation 3 is removed, leaving 4 and 5.
    ++generation_;
    changed_ = false;
    // The previous generation stays as a fallback; older ones go.
    if (generation_ >= 3) client_.remove(bucket(), key(catalogue_name(generation_ - 2)));
}

void S3Session::keep_lease() {
    std::unique_lock<std::mutex> lock(keeper_mutex_);
    // A third of the lease, at least one second: a 120-second lease is extended every 40 seconds.
    const auto period = std::max<std::chrono::seconds>(options_.lease / 3, std::chrono::seconds(1));
    // The wait ends early and the loop stops once stopping_ is set.
    while (!keeper_wake_.wait_for(lock, period, [&] { return stopping_; })) {
        try {
            if (!lease_->refresh()) return;  // lost: every later write refuses
        } catch (const std::exception& e) {
            report_bug(STOWBOX_MODULE, __LINE__,
                       (std::string("extending the S3 lease: ") + e.what()).c_str());
        }
    }
}

void S3Session::close() noexcept {
    // A second call, such as the destructor after an explicit close, skips publishing; the rest
    // then does nothing, since the thread is already joined and the lease released.
    if (!closed_) {
        closed_ = true;
        try {
            // Nothing is stored once the lease is lost.
            if (lease_held()) publish_catalogue();
        } catch (const std::exception& e) {
            report_bug(STOWBOX_MODULE, __LINE__,
                       (std::string("the S3 catalogue could not be stored: ") + e.what()).c_str());
        }
    }
    {
        std::lock_guard<std::mutex> lock(keeper_mutex_);
        // Set under the keeper's mutex, so the waiting keeper cannot miss it.
        stopping_ = true;
    }
    keeper_wake_.notify_all();
    // Joined before release, so no refresh follows the lease being given back.
    if (keeper_.joinable()) keeper_.join();
    if (lease_) lease_->release();
}

}  // namespace backup
