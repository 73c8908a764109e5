/*
 * Lets several workers restore files at once. The calling thread walks each content's blocks and
 * posts one job per data block, and each job decodes its block into a leased buffer pair, writes
 * it at its offset and feeds it to the file's OrderedDigest by turn. A FileInFlight counts holds:
 * one for the posting thread and one per posted job. The last release runs finish, which checks
 * the byte count and the digest against the id and hands the first failure to `done`. When there
 * is more than one worker, contents of one block are batched into shared jobs.
 */
#include "src/content/restore_pipeline.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "src/content/buffer_pool.h"
#include "src/content/ordered_digest.h"

namespace backup {
namespace {

// A batch is also handed over at kBlockSize bytes, so 64 files of 1 KiB go out at the 64th file.
constexpr size_t kGatheredFiles = 64;

// Compares in 4096-byte pieces against a static zero array, so length 10000 is checked as 4096,
// 4096 and 1808 bytes; length 0 returns true.
bool all_zero(const uint8_t* bytes, uint64_t length) {
    static const uint8_t zeros[4096] = {};
    for (uint64_t at = 0; at < length; at += sizeof zeros) {
        const uint64_t n = std::min<uint64_t>(sizeof zeros, length - at);
        if (std::memcmp(bytes + at, zeros, n) != 0) return false;
    }
    return true;
}

}  // namespace

// One file being written: ends when its last block (or the posting thread's
// hold, released once every block is posted) lets go.
class RestorePipeline::FileInFlight {
  public:
    FileInFlight(Repository& repo, std::shared_ptr<MappedFile> file, uint64_t length, const Id& id,
                 RestorePipeline::FileDone done)
        : repo_(repo), file_(std::move(file)), length_(length), id_(id), done_(std::move(done)) {}

    void hold() { pending_.fetch_add(1); }
    void release() {
        // fetch_sub returns the count before the decrement, so only the caller that takes it from
        // 1 to 0 runs finish, and finish runs once.
        if (pending_.fetch_sub(1) == 1) finish();
    }
    void fail(std::exception_ptr failure) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Later failures are dropped, so `done` sees the earliest recorded one.
            if (!failure_) failure_ = std::move(failure);
        }
        digest_.abandon();  // the blocks after it give up
    }
    bool failed() {
        std::lock_guard<std::mutex> lock(mutex_);
        return failure_ != nullptr;
    }
    void posted(uint64_t bytes) { posted_ += bytes; }

    void write_block(const Id& block, uint64_t size, uint64_t at, uint64_t turn) {
        if (failed()) return;
        try {
            BufferLease pair = buffer_pool().take();
            repo_.decode_block(pair.envelope(), pair.plain(), size, block);
            // A zero block is not written, because the file was sized from nothing and already
            // reads as zeros there; the digest is still fed, so the check covers it.
            if (!all_zero(pair.plain(), size)) written(at, pair.plain(), size);
            digest_.feed(turn, pair.plain(), size);
        } catch (...) {
            fail(std::current_exception());
        }
    }

    // On the worker, before its only block: false when the file failed.
    bool open_with(const RestorePipeline::OpenFile& open) {
        try {
            file_ = open();
            size_file();
            return true;
        } catch (...) {
            fail(std::current_exception());
            return false;
        }
    }

    // Sized from nothing, so that every block left unwritten reads as zeros.
    void size_file() {
        try {
            file_->set_size(0);
            file_->set_size(length_, MappedFile::Reserve::none);
        } catch (const Exception& e) {
            throw RestorePipeline::WriteFailure(e);
        }
    }

  private:
    void written(uint64_t at, const uint8_t* bytes, uint64_t size) {
        try {
            file_->write_through(at, bytes, size);
        } catch (const Exception& e) {
            throw RestorePipeline::WriteFailure(e);
        }
    }

    void finish() {
        std::exception_ptr failure;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            failure = failure_;
        }
        // With no failure, a walk that posted fewer or more bytes than `length`, or a digest that
        // differs from the id, is damage. Whatever content_damaged throws becomes the failure.
        if (!failure && (posted_ != length_ || digest_.finish() != id_)) {
            try {
                content_damaged(id_, __LINE__);
            } catch (...) {
                failure = std::current_exception();
            }
        }
        done_(failure);
    }

    Repository& repo_;
    std::shared_ptr<MappedFile> file_;
    uint64_t length_;
    Id id_;
    RestorePipeline::FileDone done_;
    OrderedDigest digest_;
    std::atomic<uint64_t> pending_{1};  // the posting thread's hold
    uint64_t posted_ = 0;               // the posting thread's, read once all let go
    std::mutex mutex_;
    std::exception_ptr failure_;
};

bool RestorePipeline::is_write_failure(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const WriteFailure&) {
        return true;
    } catch (...) {
        return false;
    }
}

void RestorePipeline::restore(std::shared_ptr<MappedFile> file, uint64_t length, const Id& id,
                              FileDone done, const BeforeBlock& before_block) {
    post_blocks(std::make_shared<FileInFlight>(repo_, std::move(file), length, id, std::move(done)),
                nullptr, length, id, before_block);
}

void RestorePipeline::restore_opened_later(OpenFile open, uint64_t length, const Id& id,
                                           FileDone done, const BeforeBlock& before_block) {
    post_blocks(std::make_shared<FileInFlight>(repo_, nullptr, length, id, std::move(done)),
                std::move(open), length, id, before_block);
}

void RestorePipeline::post_blocks(std::shared_ptr<FileInFlight> state, OpenFile open,
                                  uint64_t length, const Id& id, const BeforeBlock& before_block) {
    bool stopping = false;
    try {
        // With an opener, sizing waits for open_with on the worker.
        if (!open) state->size_file();
        uint64_t offset = 0, turn = 0;
        repo_.walk_blocks(id, length, [&](const Id& block, uint64_t size) {
            if (size > kBlockSize) return;  // an index: its blocks came before it
            if (before_block) {
                // The flag is true only while before_block runs, so the catch below can tell a
                // stop from a damaged walk.
                stopping = true;
                before_block();
                stopping = false;
            }
            // Taken before the job is posted, so finish cannot run while this block is still to be
            // written.
            state->hold();
            try {
                // Capturing `state` keeps the FileInFlight alive until the job runs. `at` and
                // `turn` are fixed per block, for example 0 and 0, then 4 MiB and 1.
                JobQueue::Job job = [state, open, block, size, at = offset, turn = turn++] {
                    if (!open || state->open_with(open)) state->write_block(block, size, at, turn);
                    state->release();
                };
                // Only a whole content of at most one block is gathered.
                if (length <= kBlockSize && jobs_.workers() > 1)
                    gather(std::move(job), size);
                else
                    jobs_.post(std::move(job));
            } catch (...) {
                // Gives back the hold of the job that was never posted, then rethrows to the outer
                // catch.
                state->fail(std::current_exception());
                state->release();
                throw;
            }
            offset += size;
            state->posted(size);
        });
    } catch (...) {
        // A non-stop failure ends here: it is recorded for `done`, and the caller goes on.
        state->fail(std::current_exception());
        // A stopped run drops the file: nobody waits for its end.
        if (stopping) throw;
    }
    // If no jobs remain, finish runs here, on the caller. A stop skips this line, so the hold
    // stays and finish never runs.
    state->release();
}

void RestorePipeline::gather(JobQueue::Job job, uint64_t size) {
    gathered_.push_back(std::move(job));
    gathered_bytes_ += size;
    if (gathered_.size() >= kGatheredFiles || gathered_bytes_ >= kBlockSize) flush();
}

void RestorePipeline::flush() {
    if (gathered_.empty()) return;
    std::vector<JobQueue::Job> files;
    // The swap leaves gathered_ empty for the next batch, and one worker runs the batched jobs in
    // order.
    files.swap(gathered_);
    gathered_bytes_ = 0;
    jobs_.post([files = std::move(files)] {
        for (const JobQueue::Job& file : files) file();
    });
}

}  // namespace backup
