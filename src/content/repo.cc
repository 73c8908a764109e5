/*
 * Repository joins a cipher, an object store split into roles, and a backup catalogue. It seals
 * payloads into envelopes stored by id, reads them back with checks against the id, walks content
 * trees, recompresses objects in place and searches backups for paths. Content larger than a block
 * is a tree: its payload holds 32-byte ids, either of blocks or, above a span, of spans that list
 * blocks. Single reads lease an envelope and plain buffer pair from the pool for the duration of
 * the call, and writes test existence first, so identical content is stored once.
 */
#include "src/content/repo.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <string>
#include <thread>

#include "src/base/exception.h"
#include "src/content/backup_walk.h"
#include "src/content/buffer_pool.h"
#include "src/content/job_queue.h"
#include "src/content/restore_pipeline.h"
#include "src/content/store_pipeline.h"
#include "src/crypto/sha.h"
#include "src/platform/interruption.h"
#include "src/platform/report.h"
#include "src/store/encoder_budget.h"

namespace backup {
namespace {

// Rounds up, for example ceil_div(5, 2) is 3, so a partial last block or span still gets an id.
uint64_t ceil_div(uint64_t a, uint64_t b) {
    return (a + b - 1) / b;
}

// Whole components only: "/home/ann/doc" is no prefix of "/home/ann/docs".
// A source of "/" itself ends in the separator and holds everything.
bool starts_task_path(std::string_view searched, std::string_view task) {
    if (searched.size() < task.size() || searched.substr(0, task.size()) != task) return false;
    // Examples: task "/home/ann" matches "/home/ann/x" because the next character is '/', and it
    // also matches "/home/ann" itself because the lengths are equal.
    return searched.size() == task.size() || task.back() == '/' || searched[task.size()] == '/';
}

}  // namespace

// Never returns: it reports the damage and then throws a failed status naming the object.
void content_damaged(const Id& id, int line, const std::string& why) {
    std::string message = "the object " + to_hex(id) + " is damaged";
    if (!why.empty()) message += ": " + why;
    report_bug(STOWBOX_MODULE, line, message.c_str());
    throw Exception(Status(failed, 0, std::move(message)), STOWBOX_MODULE, line);
}

// The payload of the top object of a content of `size` bytes: a leaf holds the bytes themselves,
// content up to a span holds one 32-byte id per block, and larger content holds one per span. For
// example, three blocks plus one byte needs 4 ids, or 128 bytes.
uint64_t payload_length_for(uint64_t size) {
    if (size <= kBlockSize) return size;
    if (size <= kSpan) return ceil_div(size, kBlockSize) * 32;
    if (size <= kLargestContent) return ceil_div(size, kSpan) * 32;
    STOWBOX_THROW_MSG(failed, 0, "a content of " + std::to_string(size) + " bytes is too large");
}

// The reader owns the store; writer and upkeep point into that same object, or are null when the
// kind lacks that role.
Repository::Repository(const RepoIdentity& identity, StoreRoles store,
                       std::unique_ptr<BackupCatalogue> catalogue)
    : locator_(identity.locator),
      read_only_(identity.read_only),
      machine_(identity.machine),
      cipher_(derive_cipher(identity.key)),
      store_(std::move(store.reader)),
      writes_(store.writer),
      upkeep_(store.upkeep),
      catalogue_(std::move(catalogue)) {}

Repository::~Repository() = default;

Status Repository::lacks(const std::string& role) const {
    return Status(unsupported, 0, "the repository " + locator_ + " has no " + role);
}

// Returns the upkeep role or throws unsupported, with `doing` prefixed so the message says what
// was refused.
RepoUpkeep& Repository::require_upkeep(const std::string& doing) {
    if (RepoUpkeep* tended = upkeep()) return *tended;
    const Status refused = lacks("upkeep here");
    throw Exception(Status(refused.code(), 0, doing + ": " + refused.message()), STOWBOX_MODULE,
                    __LINE__);
}

// Appends to `objects` without clearing it; each piece is copied at once because its span lives
// only during the visitor call.
Status Repository::list_objects(IdList& objects) {
    if (upkeep_ == nullptr) return lacks(kUpkeep);
    upkeep_->list_objects([&](std::span<const Id> piece) {
        objects.insert(objects.end(), piece.begin(), piece.end());
    });
    return ok;
}

// ---- searches --------------------------------------------------------------------------------

// A source or backup list that cannot be read throws (no backups is not the
// same as unreadable); one record, or a path in it, that cannot be read is
// passed over so it does not hide the others.
bool Repository::search_path(const rtl::U8String& device, const rtl::U8String& path,
                             const BackupVisitor& visit) {
    const std::string_view searched = path.view();
    size_t task_path_length = 0;  // of the source being walked: each is taken before its backups
    BackupWalkPolicy policy;
    policy.device = &device;
    policy.take_task = [&](TaskId task) {
        rtl::U8String task_path;
        if (get_task_path(task, task_path) != ok || !starts_task_path(searched, task_path))
            return false;
        // Remembered so that each backup of this source can cut the source's own path off the
        // searched path.
        task_path_length = task_path.size();
        return true;
    };
    const BackupWalk walked = backup::for_each_backup(catalogue(), policy, [&](BackupInfo& info) {
        try {
            // For source "/home/ann" and searched path "/home/ann/doc/a", the remainder "/doc/a"
            // is looked up below the backup's root; when the path is exactly the source, the root
            // itself is the answer.
            if (searched.size() > task_path_length) {
                // A copy, so info.root is replaced only when the lookup succeeds.
                Node found = info.root;
                if (find_in_tree(found, rtl::U8String(searched.substr(task_path_length))) != ok)
                    return true;
                info.root = found;
            }
        } catch (const Exception&) {
            return true;  // one unreadable backup must not hide the others
        }
        return visit(info);
    });
    if (walked.status != ok) throw Exception(walked.status, STOWBOX_MODULE, __LINE__);
    // False means the visitor stopped the walk early.
    return !walked.ended_by_visitor;
}

bool Repository::for_each_backup(const rtl::U8String& device, const BackupVisitor& visit) {
    BackupWalkPolicy policy;
    policy.device = &device;
    const BackupWalk walked = backup::for_each_backup(catalogue(), policy, visit);
    if (walked.status != ok) throw Exception(walked.status, STOWBOX_MODULE, __LINE__);
    return !walked.ended_by_visitor;
}

// Appends the backups of every task of this machine; on the first failure it returns with
// `backups` partly filled.
Status Repository::list_own_backups(IdList& backups) {
    TaskIdList tasks;
    if (const Status s = list_tasks(machine_, tasks); s != ok) return s;
    for (const TaskId task : tasks)
        if (const Status s = list_backups(task, backups); s != ok) return s;
    return ok;
}

void Repository::compress_object(const Id& id) {
    // Between objects is where a stop, or a process waiting for the folder, is seen first.
    if (interruption_requested()) STOWBOX_THROW(stopped, 0);
    // The guard is a temporary destroyed at the end of this statement, so the call only waits.
    lock_exclusive();  // wait until no one holds the repository, but do not keep it
    const ObjectHeader header = read_header(id);
    // An object already tried is skipped, which makes repeated runs over the same trees cheap.
    if (header.compress_tried) return;
    const uint64_t length = payload_length_for(header.size);
    // Before the pair: a worker waiting for its turn holds no memory.
    const lzma::EncoderBudget::Ticket turn(lzma::encoder_budget(),
                                           lzma::compression_memory(length));
    BufferLease pair = buffer_pool().take();
    // Decoded with verification, so a damaged leaf is never recompressed and then stored as though
    // it were good.
    decode_payload(pair.envelope(), pair.plain(), length, id, true);
    size_t n = 0;
    const Status sealed =
        encode(pair.envelope(), pair.plain(), length, header.size, cipher_, id, true, n);
    if (sealed == stopped) STOWBOX_THROW(stopped, 0);  // the object stays as it was
    if (sealed != ok) {
        report_bug(STOWBOX_MODULE, __LINE__, "lzma");
        STOWBOX_THROW_MSG(sealed.code(), sealed.os_code(),
                          "cannot compress the object " + to_hex(id) + ": " + sealed.message());
    }
    // replace_raw is needed because the id is already stored; a plain write would skip it.
    STOWBOX_RAISE_FAILED(replace_raw(pair.envelope(), n, id),
                         "cannot store the compressed object " + to_hex(id));
}

// ---- storing ---------------------------------------------------------------------------------

void Repository::seal_and_write(uint8_t* envelope, const uint8_t* payload, size_t length,
                                uint64_t size, const Id& id) {
    // Checking existence first skips the encoding cost for content already stored.
    if (exists(id)) return;
    size_t n = 0;
    if (const Status s = encode(envelope, payload, length, size, cipher_, id, false, n); s != ok)
        STOWBOX_THROW_MSG(s.code(), s.os_code(),
                          "cannot seal the object " + to_hex(id) + ": " + s.message());
    // A refused write must stop the backup: its record would name a missing object.
    if (const Status s = write_raw(envelope, n, id); s != ok) STOWBOX_THROW(s, 0);
}

void Repository::put_object(const uint8_t* payload, size_t length, uint64_t size, const Id& id) {
    // Tested here as well, so an object that is already stored does not take a buffer lease from
    // the pool.
    if (exists(id)) return;
    BufferLease pair = buffer_pool().take();
    seal_and_write(pair.envelope(), payload, length, size, id);
}

void Repository::store_bytes(const uint8_t* bytes, size_t length, Id& id) {
    // Bytes stored directly form a leaf, so the payload length and the content size are the same
    // number.
    id = sha256(bytes, length);
    put_object(bytes, length, length, id);
}

void Repository::store_file(MappedFile& file, uint64_t length, Id& id, const BlockDone* on_block) {
    // A one-worker pipeline runs the same path as parallel storing; finish() completes what it
    // still holds.
    StorePipeline serial(*this, 1);
    serial.store_file(file, length, id, on_block);
    serial.finish();
}

// ---- reading ---------------------------------------------------------------------------------

ObjectHeader Repository::read_header(const Id& id) {
    uint8_t header[kHeaderSize];
    uint64_t capacity = kHeaderSize;
    // capacity goes in as the header size and comes out as the bytes read; fewer bytes than a
    // header means damage.
    read_raw(header, capacity, id);
    if (capacity < kHeaderSize) content_damaged(id, __LINE__);
    return ObjectHeader::parse(header);
}

std::pair<uint64_t, uint64_t> Repository::object_size(const Id& id) {
    const ObjectHeader header = read_header(id);
    return {header.size, header.total_length};
}

void Repository::decode_payload(uint8_t* envelope, uint8_t* buffer, uint64_t length, const Id& id,
                                bool verify) {
    // The whole envelope is read, up to the largest one possible, because the decoder needs all of
    // it.
    uint64_t capacity = kMaxEnvelope;
    read_raw(envelope, capacity, id);
    if (capacity < kHeaderSize) content_damaged(id, __LINE__, "shorter than its header");
    const ObjectHeader header = ObjectHeader::parse(envelope);
    if (const Status opened = decode(buffer, length, envelope, capacity, cipher_, id); opened != ok)
        content_damaged(id, __LINE__, opened.message());
    // The tag does not cover earlier blocks: a whole leaf or listing is
    // checked against its id so damage never passes as content.
    if (verify && header.size <= kBlockSize && length == header.size &&
        sha256(buffer, length) != id)
        content_damaged(id, __LINE__);
}

void Repository::read_payload(uint8_t* buffer, uint64_t length, const Id& id) {
    BufferLease pair = buffer_pool().take();
    decode_payload(pair.envelope(), buffer, length, id, true);
}

void Repository::read_content_with(uint8_t* envelope, uint8_t* buffer, uint64_t& length,
                                   const Id& id) {
    uint64_t capacity = kMaxEnvelope;
    read_raw(envelope, capacity, id);
    if (capacity < kHeaderSize) content_damaged(id, __LINE__);
    const ObjectHeader header = ObjectHeader::parse(envelope);
    // A larger object is a tree of ids, not content, so it is refused here.
    if (header.size > kBlockSize) {
        report_bug(STOWBOX_MODULE, __LINE__, "object larger than a block");
        STOWBOX_THROW_MSG(failed, 0, "the object " + to_hex(id) + " is larger than a block");
    }
    // Example: a caller offering a full block for an object of 100 bytes gets length 100 back.
    length = std::min<uint64_t>(length, header.size);
    if (const Status opened = decode(buffer, length, envelope, capacity, cipher_, id); opened != ok)
        content_damaged(id, __LINE__, opened.message());
    // The hash check runs only when the whole content was decoded; a shorter read cannot be
    // compared with the id.
    if (length == header.size && sha256(buffer, length) != id) content_damaged(id, __LINE__);
}

void Repository::read_content(uint8_t* buffer, uint64_t& length, const Id& id) {
    BufferLease pair = buffer_pool().take();
    read_content_with(pair.envelope(), buffer, length, id);
}

void Repository::walk_blocks(const Id& id, uint64_t size, const BlockVisitor& visit) {
    // kUnknownSize makes the walk read the size from the object's own header.
    if (size == kUnknownSize) size = read_header(id).size;
    if (size > kLargestContent) {
        report_bug(STOWBOX_MODULE, __LINE__, "怎么会这么大");
        STOWBOX_THROW_MSG(
            failed, 0, "the content " + to_hex(id) + " claims " + std::to_string(size) + " bytes");
    }
    // A span's payload lists one id per block; for a span of 2 blocks plus 5 bytes there are 3 ids
    // and the last block is 5 bytes long.
    auto visit_span = [&](const Id& span, uint64_t span_size) {
        std::vector<uint8_t> ids(ceil_div(span_size, kBlockSize) * 32);
        read_payload(ids.data(), ids.size(), span);
        for (uint64_t i = 0; i * 32 < ids.size(); ++i) {
            const uint64_t block_size = std::min(kBlockSize, span_size - i * kBlockSize);
            visit(Id::from_bytes(ids.data() + i * 32), block_size);
        }
    };
    // Content of a block or less has no inner objects, so only the final visit runs.
    if (size > kBlockSize && size <= kSpan) {
        visit_span(id, size);
    } else if (size > kSpan) {
        std::vector<uint8_t> spans(ceil_div(size, kSpan) * 32);
        read_payload(spans.data(), spans.size(), id);
        for (uint64_t i = 0; i * 32 < spans.size(); ++i) {
            const Id span = Id::from_bytes(spans.data() + i * 32);
            const uint64_t span_size = std::min(kSpan, size - i * kSpan);
            // A last span of a block or less is itself a leaf with no block list, so only that
            // span is visited. For example, a content of one span plus one byte has a second span
            // of one byte.
            if (span_size > kBlockSize) visit_span(span, span_size);
            visit(span, span_size);
        }
    }
    // Visits run bottom-up: blocks, then their span, then the top object last, which compress_tree
    // relies on when it runs serially.
    visit(id, size);
}

void Repository::restore_to_file(MappedFile& file, uint64_t length, const Id& id, JobQueue* jobs) {
    // Used when no queue is given; with one worker every job runs inline on this thread.
    JobQueue serial(1, JobQueue::Failure::once);
    JobQueue& queue = jobs ? *jobs : serial;
    std::exception_ptr failure;
    // The caller's file outlives the wait below.
    RestorePipeline pipeline(*this, queue);
    // The no-op deleter keeps the caller's ownership of the file, since the pipeline wants a
    // shared pointer.
    pipeline.restore(std::shared_ptr<MappedFile>(&file, [](MappedFile*) {}), length, id,
                     [&failure](std::exception_ptr e) { failure = e; });
    // Flushing before waiting posts any pieces the pipeline still holds, so wait() covers them
    // too.
    pipeline.flush();
    queue.wait();
    // The queue's own failure is thrown by wait(); this one comes from the pipeline's callback.
    if (failure) std::rethrow_exception(failure);
}

void Repository::compress_tree(const Id& id, JobQueue* jobs, CompressBatch* batch) {
    const ObjectHeader header = read_header(id);
    if (header.compress_tried) return;
    // Serially, walk_blocks visits the top object last, so its mark is set only after everything
    // below it.
    if (!jobs) return walk_blocks(id, header.size, [&](const Id& object, uint64_t) {
        compress_object(object);
    });
    // Small leaves are gathered into shared batch jobs, which saves posting one job per tiny
    // object.
    if (batch != nullptr && header.size <= kBlockSize) {
        batch->ids.push_back(id);
        batch->bytes += header.size;
        if (batch->ids.size() >= CompressBatch::kMostObjects ||
            batch->bytes >= CompressBatch::kMostBytes)
            post_compress_batch(*batch, *jobs);
        return;
    }
    // The top object's mark says the whole tree is done, so it goes last,
    // after the other objects of this tree only: whichever of them ends last
    // compresses it. Waiting for every earlier job instead ran one content
    // at a time, one worker for a tree of small files. A failed or dropped
    // job never counts down, so the top stays unmarked.
    auto left = std::make_shared<std::atomic<uint64_t>>(1);  // the walk's own share
    // Each finished object job, and the final post, calls this once; the call that brings the
    // count from 1 to 0 compresses the top object. With three inner objects the count goes from 1
    // up to 4, then down to 0.
    auto done_one = [this, id, left] {
        if (left->fetch_sub(1) == 1) compress_object(id);
    };
    walk_blocks(id, header.size, [&](const Id& object, uint64_t) {
        // The walk visits the top object last; it is handled by done_one instead.
        if (object == id) return;
        left->fetch_add(1);
        jobs->post([this, object, done_one] {
            compress_object(object);
            done_one();
        });
    });
    // Drops the walk's own share only once all inner jobs are posted, so an early finisher cannot
    // bring the count to 0 too soon.
    jobs->post(done_one);
}

void Repository::post_compress_batch(CompressBatch& batch, JobQueue& jobs) {
    if (batch.ids.empty()) return;
    // The ids move into the job, and the batch is reset so the next objects start a fresh count of
    // ids and bytes.
    std::vector<Id> ids = std::move(batch.ids);
    batch = CompressBatch{};
    jobs.post([this, ids = std::move(ids)] {
        for (const Id& id : ids) compress_object(id);
    });
}

// ---- listings and trees ----------------------------------------------------------------------

NodeList Repository::read_listing(const Id& id) {
    BufferLease pair = buffer_pool().take();
    // A listing is read as one block: read_content_with refuses anything larger.
    uint64_t length = kBlockSize;
    read_content_with(pair.envelope(), pair.plain(), length, id);
    const std::string_view text(reinterpret_cast<const char*>(pair.plain()), length);
    NodeList nodes;
    for (size_t at = 0; at < text.size();) {
        Node node;
        at += parse_node_line(text.substr(at), node);
        // Each parsed line, even one left at defaults, becomes a node; a last line without a line
        // feed is still read.
        nodes.push_back(std::move(node));
    }
    return nodes;
}

NodeList Repository::children_of(const Node& node) {
    if (node.type != kNodeDir) {
        report_bug(STOWBOX_MODULE, __LINE__, "not a directory");
        // Reports the misuse and returns an empty list instead of reading a non-directory.
        return {};
    }
    return read_listing(node.id);
}

void Repository::fill_sizes(NodeList& nodes) {
    // Reads one header per node to fill in its size.
    for (Node& node : nodes) node.size = object_size(node.id).first;
}

Status Repository::find_in_tree(Node& node, const rtl::U8String& relative_path) {
    std::string_view rest = relative_path.view();
    Node current = node;
    while (!rest.empty()) {
        if (rest.front() == '/') rest.remove_prefix(1);
        const size_t end = rest.find('/');
        const std::string_view component = rest.substr(0, end);
        // For "/doc/a" the components are "doc" and then "a"; each leading '/' is removed before
        // the next is split.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
        if (current.type != kNodeDir) return not_found;
        // POSIX names are case-sensitive: compare byte for byte.
        NodeList children = read_listing(current.id);
        const auto child = std::find_if(children.begin(), children.end(),
                                        [&](const Node& c) { return c.name.view() == component; });
        if (child == children.end()) return not_found;
        current = std::move(*child);
    }
    // Only a complete match replaces `node`; on not_found it keeps its starting value.
    node = std::move(current);
    return ok;
}

bool Repository::for_each_node(const rtl::U8String& path, const Node& start,
                               const NodeVisitor& visit) {
    if (!visit(path, start)) return false;
    if (start.type != kNodeDir) return true;
    std::deque<Node> work;
    for (Node& child : children_of(start)) work.push_back(std::move(child));
    rtl::U8String current = path;
    while (!work.empty()) {
        Node& front = work.front();
        // A directory entry stays at the front with its name cleared once its children are queued
        // before it, so reaching it again means all of them are done. A stored node with an empty
        // name would be taken for such a marker.
        if (front.name.empty()) {  // level marker: back up one component
            const size_t slash = current.rfind('/');
            current.resize(slash == std::string::npos ? 0 : slash);
            work.pop_front();
            continue;
        }
        // Example: from "/r", directory "a" with child "b" visits "/r/a" and then "/r/a/b"; after
        // that the marker cuts the path back to "/r".
        const rtl::U8String child_path = current + "/" + front.name;
        if (!visit(child_path, front)) return false;
        if (front.type == kNodeDir) {
            NodeList children = children_of(front);
            current = child_path;
            front.name.clear();
            // Pushing in reverse keeps the listing's order at the front of the deque.
            for (auto it = children.rbegin(); it != children.rend(); ++it)
                work.push_front(std::move(*it));
        } else {
            work.pop_front();
        }
    }
    return true;
}

bool Repository::search_last_backup(const rtl::U8String& device, const rtl::U8String& path,
                                    Node& node) {
    bool seen = false;
    rtl::U8String latest;
    search_path(device, path, [&](BackupInfo& info) {
        // Times are compared as text; with >=, the backup visited later wins a tie.
        if (!seen || info.time.view() >= latest.view()) {
            latest = info.time;
            node = info.root;
            seen = true;
        }
        return true;
    });
    return seen;
}

// ---- locks -----------------------------------------------------------------------------------

Repository::SharedGuard Repository::lock_shared() {
    SharedGuard guard(lock_);
    // Each shared acquisition is counted in `activity`.
    ++activity;
    return guard;
}

// Waits to be woken by the last holder to leave; a waiting exclusive holder
// makes no shared one queue behind it (SharedMutex).
Repository::ExclusiveGuard Repository::lock_exclusive() {
    return ExclusiveGuard(lock_);
}

}  // namespace backup
