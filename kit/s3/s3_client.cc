/*
 * Implements an S3 client on libcurl. Each operation builds a Request. perform retries
 * perform_once with jittered exponential backoff. perform_once leases a pooled curl easy handle,
 * lets libcurl sign the request with SigV4, and collects the status, ETag, Content-Length and body
 * through the header and body callbacks. Handles are pooled under mutex_ and capped at
 * max_parallel, so several threads may call in and will block while every handle is busy. Large
 * unconditional PUTs become multipart uploads. Byte counters for completed transfers are kept
 * under the same mutex.
 */
#include "kit/s3/s3_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>

#include "kit/s3/s3_xml.h"

namespace kit::s3 {

// One HTTP call to make. body is a view, so the caller's data must outlive the perform call.
struct Client::Request {
    std::string method = "GET";
    std::string bucket;
    std::string key;
    std::vector<std::pair<std::string, std::string>> query;
    std::vector<std::string> headers;
    std::string_view body;
    // Where a GET's body goes: the string, or the caller's buffer.
    uint8_t* buffer = nullptr;
    // Bytes the caller's buffer can hold; on_body never writes past this.
    uint64_t capacity = 0;
};

// What one call produced. buffered counts bytes copied into the caller's buffer; body holds
// everything else, including error XML.
struct Client::Response {
    long status = 0;
    std::string body;
    uint64_t buffered = 0;
    std::string etag;
    uint64_t length = 0;  // Content-Length
};

namespace {

void global_init() {
    static std::once_flag once;
    // curl_global_init is not thread-safe, so it runs once per process, when the first Client is
    // made.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Sink {
    Client::Response* response;
    uint8_t* buffer;
    uint64_t capacity;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
    Sink& sink = *static_cast<Sink*>(user);
    const size_t bytes = size * count;
    // Error responses and requests without a buffer go to the string, which keeps the error XML
    // for describe. The status is already known here, because headers arrive before the body.
    if (sink.buffer == nullptr || sink.response->status >= 300) {
        sink.response->body.append(data, bytes);
        return bytes;
    }
    const uint64_t room = sink.capacity - sink.response->buffered;
    // Example: with capacity 100, 90 bytes buffered and 30 arriving, 10 are copied. The rest is
    // dropped but reported as taken, because returning less would make libcurl abort the transfer.
    const uint64_t taken = std::min<uint64_t>(room, bytes);
    std::memcpy(sink.buffer + sink.response->buffered, data, taken);
    sink.response->buffered += taken;
    return bytes;
}

std::string trimmed(std::string_view text) {
    // Strips the line end and the surrounding spaces from a header value.
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' '))
        text.remove_suffix(1);
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    return std::string(text);
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& response = *static_cast<Client::Response*>(user);
    const size_t bytes = size * count;
    const std::string_view line(data, bytes);
    if (line.starts_with("HTTP/")) {
        // A new status line (after a 100 Continue): what came before is gone.
        const size_t space = line.find(' ');
        // Example: "HTTP/1.1 206 Partial Content" gives 206. A later status line overwrites an
        // earlier one.
        if (space != std::string_view::npos) response.status = std::atol(line.data() + space + 1);
        return bytes;
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return bytes;
    std::string name(line.substr(0, colon));
    // Header names are case-insensitive, so they are compared in lower case.
    std::transform(name.begin(), name.end(), name.begin(), ::tolower);
    if (name == "etag") {
        std::string value = trimmed(line.substr(colon + 1));
        // The quotes are removed, so callers and If-Match see the bare ETag.
        value.erase(std::remove(value.begin(), value.end(), '"'), value.end());
        response.etag = value;
    } else if (name == "content-length") {
        response.length = std::strtoull(trimmed(line.substr(colon + 1)).c_str(), nullptr, 10);
    }
    return bytes;
}

bool retryable_status(long status) {
    // A 429 and every 5xx are retried; any other status is final.
    return status == 429 || status >= 500;
}

// Only connection and transfer failures are retried. A resolve failure or a malformed URL, for
// example, is not.
bool retryable_transport(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_CONNECT:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_PARTIAL_FILE:
            return true;
        default:
            return false;
    }
}

class TransportError : public Error {
  public:
    // Status 0 marks a failure that got no HTTP answer.
    TransportError(CURLcode code, const std::string& what) : Error(0, what), code_(code) {}
    CURLcode code() const { return code_; }

  private:
    CURLcode code_;
};

std::string describe(const Client::Response& response, const std::string& what) {
    const std::string code = xml_text(response.body, "Code");
    // Example: "GET k: HTTP 404 NoSuchKey". The code part is left out when the body has no Code
    // element.
    return what + ": HTTP " + std::to_string(response.status) + (code.empty() ? "" : " " + code);
}

}  // namespace

std::string uri_encode(std::string_view text, bool keep_slash) {
    // Keeps the RFC 3986 unreserved bytes and encodes every other byte as %XX in upper-case hex; a
    // space becomes %20. A slash is kept only when keep_slash is set, which keys use and query
    // parts do not.
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' ||
            (keep_slash && c == '/')) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string canonical_query(std::vector<std::pair<std::string, std::string>> parameters) {
    for (auto& [name, value] : parameters) {
        name = uri_encode(name, false);
        value = uri_encode(value, false);
    }
    // Sorting the encoded pairs by name, then by value, gives one query string for any parameter
    // order, which is the form SigV4 signs. For example, uploads with an empty value becomes
    // "uploads=".
    std::sort(parameters.begin(), parameters.end());
    std::string out;
    for (const auto& [name, value] : parameters) {
        if (!out.empty()) out += '&';
        out += name + "=" + value;
    }
    return out;
}

Client::Client(ClientSettings settings) : settings_(std::move(settings)) {
    global_init();
    // Zero would make lease_handle wait forever and perform never try, so both settings are raised
    // to 1. Trailing slashes are removed so the URL has exactly one slash before the bucket.
    if (settings_.max_parallel == 0) settings_.max_parallel = 1;
    if (settings_.attempts == 0) settings_.attempts = 1;
    while (!settings_.endpoint.empty() && settings_.endpoint.back() == '/')
        settings_.endpoint.pop_back();
}

Client::~Client() {
    // Only idle handles are cleaned up here.
    for (void* handle : idle_) curl_easy_cleanup(static_cast<CURL*>(handle));
}

void* Client::lease_handle() {
    std::unique_lock<std::mutex> lock(mutex_);
    // Waits until a handle is idle or fewer than max_parallel have been made. made_ counts every
    // handle ever created and never goes down.
    handle_free_.wait(lock, [&] { return !idle_.empty() || made_ < settings_.max_parallel; });
    if (!idle_.empty()) {
        void* handle = idle_.back();
        idle_.pop_back();
        return handle;
    }
    CURL* handle = curl_easy_init();
    if (handle == nullptr) throw Error(0, "libcurl could not make a handle");
    ++made_;
    return handle;
}

void Client::return_handle(void* handle) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        idle_.push_back(handle);
    }
    // Notifying after the unlock lets the woken waiter take the mutex at once.
    handle_free_.notify_one();
}

Client::Response Client::perform_once(Request& request) {
    struct Lease {
        Client& client;
        CURL* handle;
        // The handle returns to the pool on every exit path, including a throw.
        ~Lease() { client.return_handle(handle); }
    } lease{*this, static_cast<CURL*>(lease_handle())};
    CURL* curl = lease.handle;
    // Clears the options from the handle's previous use but keeps its connection cache, so later
    // calls can reuse open connections.
    curl_easy_reset(curl);

    std::string url = settings_.endpoint + "/" + uri_encode(request.bucket, false);
    if (!request.key.empty()) url += "/" + uri_encode(request.key, true);
    if (!request.query.empty()) url += "?" + canonical_query(request.query);
    // Provider, region and service, in the form libcurl's SigV4 option expects.
    const std::string sigv4 = "aws:amz:" + settings_.region + ":s3";

    Response response;
    Sink sink{&response, request.buffer, request.capacity};
    struct curl_slist* headers = nullptr;
    // Declares the payload unsigned, so the body is not hashed for the signature.
    headers = curl_slist_append(headers, "x-amz-content-sha256: UNSIGNED-PAYLOAD");
    for (const std::string& header : request.headers)
        headers = curl_slist_append(headers, header.c_str());
    struct Headers {
        curl_slist* list;
        // libcurl reads the list during the transfer, so it is freed only when perform_once
        // returns.
        ~Headers() { curl_slist_free_all(list); }
    } owned{headers};

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_AWS_SIGV4, sigv4.c_str());
    curl_easy_setopt(curl, CURLOPT_USERNAME, settings_.credentials.access_key.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, settings_.credentials.secret_key.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // Stops libcurl from using signals, which is required when several threads use handles at
    // once.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // An emptied Expect header would be signed but not sent; send the body
    // without waiting for the 100 Continue instead.
    curl_easy_setopt(curl, CURLOPT_EXPECT_100_TIMEOUT_MS, 0L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 15L);
    // Together with the next option, a transfer that runs slower than 1 byte per second for 120 s
    // ends with CURLE_OPERATION_TIMEDOUT, which perform retries.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 120L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &response);
    if (request.method == "HEAD") {
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else if (request.method == "PUT" || request.method == "POST") {
        // The body as post fields under our own method: signed as sent, no copy.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.empty() ? "" : request.body.data());
        // The size is given explicitly, so the body may contain NUL bytes.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    } else if (request.method != "GET") {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    const CURLcode code = curl_easy_perform(curl);
    // Only a failed transfer throws here. A completed transfer that returned an HTTP error status
    // does not.
    if (code != CURLE_OK)
        throw TransportError(code, request.method + " " + request.bucket + "/" + request.key +
                                       ": " + curl_easy_strerror(code));
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    {
        // Only completed transfers are counted, and every attempt is included.
        std::lock_guard<std::mutex> lock(mutex_);
        sent_ += request.body.size();
        received_ += response.buffered + response.body.size();
    }
    return response;
}

Client::Response Client::perform(Request& request) {
    std::chrono::milliseconds backoff = settings_.first_backoff;
    std::minstd_rand jitter(std::random_device{}());
    for (unsigned attempt = 1;; ++attempt) {
        // On the last attempt, a retryable status is returned to the caller and a transport error
        // is rethrown.
        const bool last = attempt >= settings_.attempts;
        try {
            Response response = perform_once(request);
            if (!retryable_status(response.status) || last) return response;
        } catch (const TransportError& e) {
            if (!retryable_transport(e.code()) || last) throw;
        }
        // Adds a random amount up to half the backoff. Example: with a first backoff of 200 ms,
        // the waits are 200–300 ms, then 400–600 ms, doubling until longest_backoff caps the base.
        const auto wait = backoff + std::chrono::milliseconds(jitter() % (backoff.count() / 2 + 1));
        std::this_thread::sleep_for(wait);
        backoff = std::min(backoff * 2, settings_.longest_backoff);
    }
}

void Client::create_bucket(const std::string& bucket) {
    Request request;
    request.method = "PUT";
    request.bucket = bucket;
    const Response response = perform(request);
    if (response.status == 200) return;
    // A bucket this account already owns counts as success; any other conflict throws.
    if (response.status == 409 && xml_text(response.body, "Code") == "BucketAlreadyOwnedByYou")
        return;
    throw Error(response.status, describe(response, "creating the bucket " + bucket));
}

std::optional<std::string> Client::put(const std::string& bucket, const std::string& key,
                                       std::string_view body, const PutCondition& condition) {
    const bool conditional = condition.only_if_absent || !condition.only_over_etag.empty();
    // Conditional PUTs always go as a single request, because the conditions are sent only as
    // headers on one PUT.
    if (body.size() > settings_.multipart_threshold && !conditional)
        return put_multipart(bucket, key, body);
    Request request;
    request.method = "PUT";
    request.bucket = bucket;
    request.key = key;
    request.body = body;
    if (condition.only_if_absent) request.headers.push_back("If-None-Match: *");
    // This gateway compares the ETag without its quotes.
    if (!condition.only_over_etag.empty())
        request.headers.push_back("If-Match: " + condition.only_over_etag);
    const Response response = perform(request);
    // A 412 means the condition failed. It is reported as no ETag rather than as an error.
    if (response.status == 412 && conditional) return std::nullopt;
    if (response.status != 200) throw Error(response.status, describe(response, "PUT " + key));
    return response.etag;
}

std::optional<std::string> Client::put_multipart(const std::string& bucket, const std::string& key,
                                                 std::string_view body) {
    Request start;
    start.method = "POST";
    start.bucket = bucket;
    start.key = key;
    start.query = {{"uploads", ""}};
    const Response started = perform(start);
    // Starting the upload is a POST with an "uploads" query. The reply carries the UploadId that
    // ties the parts together.
    const std::string upload_id = xml_text(started.body, "UploadId");
    if (started.status != 200 || upload_id.empty())
        throw Error(started.status, describe(started, "starting the upload of " + key));
    try {
        std::string parts = "<CompleteMultipartUpload>";
        unsigned number = 1;
        // Example: a 25 MiB body with a 10 MiB part size sends parts 1 to 3, of 10, 10 and 5 MiB.
        // Part numbers start at 1.
        for (uint64_t offset = 0; offset < body.size(); offset += settings_.part_size, ++number) {
            Request part;
            part.method = "PUT";
            part.bucket = bucket;
            part.key = key;
            part.query = {{"partNumber", std::to_string(number)}, {"uploadId", upload_id}};
            part.body = body.substr(offset, settings_.part_size);
            const Response sent = perform(part);
            if (sent.status != 200)
                throw Error(sent.status, describe(sent, "uploading part of " + key));
            // The ETag is put back in quotes, because on_header removed them.
            parts += "<Part><PartNumber>" + std::to_string(number) + "</PartNumber><ETag>\"" +
                     sent.etag + "\"</ETag></Part>";
        }
        parts += "</CompleteMultipartUpload>";
        Request finish;
        finish.method = "POST";
        finish.bucket = bucket;
        finish.key = key;
        finish.query = {{"uploadId", upload_id}};
        finish.body = parts;
        const Response done = perform(finish);
        // The answer to a completion may be an error inside a 200.
        if (done.status != 200 || !xml_text(done.body, "Code").empty())
            throw Error(done.status, describe(done, "completing the upload of " + key));
        std::string etag = xml_text(done.body, "ETag");
        // Quotes are stripped, as for ETags from a single PUT.
        etag.erase(std::remove(etag.begin(), etag.end(), '"'), etag.end());
        if (!etag.empty()) return etag;
        // Some gateways leave the completion's ETag empty; the object has one.
        Request head;
        head.method = "HEAD";
        head.bucket = bucket;
        head.key = key;
        return perform(head).etag;
    } catch (...) {
        // Any failure after the start aborts the upload so its parts are not kept. The original
        // exception is then rethrown.
        Request abort;
        abort.method = "DELETE";
        abort.bucket = bucket;
        abort.key = key;
        abort.query = {{"uploadId", upload_id}};
        try {
            perform(abort);
        } catch (...) {
            // the gateway removes stale uploads itself in time
        }
        throw;
    }
}

std::optional<std::string> Client::get(const std::string& bucket, const std::string& key,
                                       std::string* etag) {
    Request request;
    request.bucket = bucket;
    request.key = key;
    Response response = perform(request);
    // A missing object gives no value rather than an error.
    if (response.status == 404) return std::nullopt;
    if (response.status != 200) throw Error(response.status, describe(response, "GET " + key));
    if (etag != nullptr) *etag = response.etag;
    return std::move(response.body);
}

uint64_t Client::get_range(const std::string& bucket, const std::string& key, uint64_t offset,
                           uint64_t length, uint8_t* buffer) {
    // The inclusive range below needs a length of at least 1, so zero returns at once.
    if (length == 0) return 0;
    Request request;
    request.bucket = bucket;
    request.key = key;
    // The range is inclusive: offset 100 with length 50 asks for bytes=100-149.
    request.headers.push_back("Range: bytes=" + std::to_string(offset) + "-" +
                              std::to_string(offset + length - 1));
    request.buffer = buffer;
    request.capacity = length;
    // These re-reads come on top of perform's own retries, and the same attempts setting caps
    // them.
    for (unsigned attempt = 0;; ++attempt) {
        // Each pass fills the buffer again from its start, because a new Response starts with
        // buffered at 0.
        const Response response = perform(request);
        if (response.status == 206 || response.status == 200) {
            // A body cut short by a dropped connection is read again.
            if (response.buffered < length && attempt + 1 < settings_.attempts &&
                response.status == 206)
                continue;
            // A 200 means the whole object came back. The buffer then holds its first length
            // bytes, and it is not read again.
            return response.buffered;
        }
        throw Error(response.status, describe(response, "GET " + key));
    }
}

std::optional<uint64_t> Client::head(const std::string& bucket, const std::string& key) {
    Request request;
    request.method = "HEAD";
    request.bucket = bucket;
    request.key = key;
    const Response response = perform(request);
    if (response.status == 404) return std::nullopt;
    // HEAD answers carry no body, so there is no error code to add.
    if (response.status != 200) throw Error(response.status, "HEAD " + key);
    return response.length;
}

void Client::remove(const std::string& bucket, const std::string& key) {
    Request request;
    request.method = "DELETE";
    request.bucket = bucket;
    request.key = key;
    const Response response = perform(request);
    // A 404 counts as removed, so deleting the same key twice succeeds.
    if (response.status == 204 || response.status == 200 || response.status == 404) return;
    throw Error(response.status, describe(response, "DELETE " + key));
}

void Client::list(const std::string& bucket, const std::string& prefix,
                  const std::function<void(const ObjectInfo&)>& visit) {
    std::string token;
    for (;;) {
        Request request;
        request.bucket = bucket;
        // ListObjectsV2 paging: each page holds at most list_page keys and, when truncated, a
        // token for the next page.
        request.query = {{"list-type", "2"}, {"max-keys", std::to_string(settings_.list_page)}};
        if (!prefix.empty()) request.query.emplace_back("prefix", prefix);
        if (!token.empty()) request.query.emplace_back("continuation-token", token);
        const Response response = perform(request);
        if (response.status != 200)
            throw Error(response.status, describe(response, "listing " + bucket));
        for_each_element(response.body, "Contents", [&](std::string_view contents) {
            ObjectInfo info;
            info.key = xml_text(contents, "Key");
            // A missing or malformed Size gives 0.
            info.size = std::strtoull(xml_text(contents, "Size").c_str(), nullptr, 10);
            visit(info);
        });
        if (xml_text(response.body, "IsTruncated") != "true") return;
        token = xml_text(response.body, "NextContinuationToken");
        // Without a token, the next request would fetch the first page again and loop forever, so
        // it throws.
        if (token.empty()) throw Error(response.status, "listing " + bucket + ": no token");
    }
}

uint64_t Client::bytes_sent() const {
    // The counters share mutex_ with the handle pool, so a read may wait behind a lease.
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
}

uint64_t Client::bytes_received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

}  // namespace kit::s3
