// An S3 client over libcurl for path-style requests to one endpoint:
// objects put, got (whole or a range), headed, deleted and listed, with
// multipart uploads above a threshold, conditional puts, retries with
// backoff on 5xx, 429 and broken connections, and at most a set number of
// requests in flight at once, whichever threads ask. Thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kit::s3 {

struct Credentials {
    std::string access_key;
    std::string secret_key;
};

struct ClientSettings {
    std::string endpoint;            // "http://host:port" or "https://host:port"
    std::string region = "default";  // what the signature names
    Credentials credentials;
    unsigned max_parallel = 8;                        // requests in flight at once
    unsigned attempts = 6;                            // tries of one request
    std::chrono::milliseconds first_backoff{100};     // doubled after each retry
    std::chrono::milliseconds longest_backoff{5000};  // capped here
    uint64_t multipart_threshold = uint64_t{64} << 20;
    uint64_t part_size = uint64_t{16} << 20;
    unsigned list_page = 1000;  // keys asked for per listing request
};

// A request that failed for good: the HTTP status (0 when no answer came),
// the server's error code or curl's words.
class Error : public std::runtime_error {
  public:
    Error(long status, const std::string& what) : std::runtime_error(what), status_(status) {}
    long status() const { return status_; }

  private:
    long status_;
};

struct ObjectInfo {
    std::string key;
    uint64_t size = 0;
};

// How a put is conditioned: none, only when absent (If-None-Match: *), or
// only over the version with this ETag (If-Match).
struct PutCondition {
    bool only_if_absent = false;
    std::string only_over_etag;
};

class Client {
  public:
    explicit Client(ClientSettings settings);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    const ClientSettings& settings() const { return settings_; }

    // Creates the bucket; one this user owns already is fine.
    void create_bucket(const std::string& bucket);
    // Stores `body` whole (multipart above the threshold). Returns the new
    // ETag (without quotes), or none when the condition did not hold (412).
    std::optional<std::string> put(const std::string& bucket, const std::string& key,
                                   std::string_view body, const PutCondition& condition = {});
    // The whole object, or none when it is absent; `etag` receives its ETag.
    std::optional<std::string> get(const std::string& bucket, const std::string& key,
                                   std::string* etag = nullptr);
    // `length` bytes from `offset` into `buffer`; returns the bytes read
    // (fewer at the object's end). Error(404) when absent.
    uint64_t get_range(const std::string& bucket, const std::string& key, uint64_t offset,
                       uint64_t length, uint8_t* buffer);
    // The object's size, or none when absent.
    std::optional<uint64_t> head(const std::string& bucket, const std::string& key);
    // Deleting an absent object is fine.
    void remove(const std::string& bucket, const std::string& key);
    // Every key under `prefix`, page by page, in key order.
    void list(const std::string& bucket, const std::string& prefix,
              const std::function<void(const ObjectInfo&)>& visit);

    // Total bytes sent and received in bodies, for progress and figures.
    uint64_t bytes_sent() const;
    uint64_t bytes_received() const;

    struct Request;
    struct Response;

  private:
    Response perform(Request& request);
    Response perform_once(Request& request);
    std::optional<std::string> put_multipart(const std::string& bucket, const std::string& key,
                                             std::string_view body);
    void* lease_handle();
    void return_handle(void* handle);

    ClientSettings settings_;
    mutable std::mutex mutex_;
    std::condition_variable handle_free_;
    std::vector<void*> idle_;
    unsigned made_ = 0;
    uint64_t sent_ = 0;
    uint64_t received_ = 0;
};

// Percent-encodes as SigV4 wants: unreserved characters stay, "/" too when
// `keep_slash`.
std::string uri_encode(std::string_view text, bool keep_slash);
// "a=1&b=2": the parameters sorted by name, names and values encoded.
std::string canonical_query(std::vector<std::pair<std::string, std::string>> parameters);

}  // namespace kit::s3
