// Restoring within one run, spread over the workers: the calling thread (the
// task's worker, walking the stored tree) reads the index objects of each
// file and posts its blocks; the workers decode them into their own buffer
// pairs and write each at its offset, so several files are written at once.
// A block of zeros is skipped over (the file stays sparse). Each file keeps
// its running content check: its blocks feed an OrderedDigest in turn and
// the result must equal the content id. A file's failure (damage, a write
// error) is its own: it never reaches the queue, so other files go on, and
// it is handed to the file's `done` once no block of it runs any more.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include "src/base/exception.h"
#include "src/content/job_queue.h"
#include "src/content/repo.h"

namespace backup {

class RestorePipeline {
  public:
    // Called once per file, on whichever thread ends it: with nullptr when
    // every byte was written and the content matched its id, else with the
    // file's first failure. Not called for a file whose blocks were dropped
    // by a stop.
    using FileDone = std::function<void(std::exception_ptr)>;
    // A failure to write the file itself (a full disk, a write error), as
    // opposed to one of the repository's.
    class WriteFailure : public Exception {
      public:
        explicit WriteFailure(const Exception& e) : Exception(e) {}
    };
    static bool is_write_failure(const std::exception_ptr& failure);
    // Called by the posting thread before each block; may throw to stop.
    using BeforeBlock = std::function<void()>;

    RestorePipeline(Repository& repo, JobQueue& jobs) : repo_(repo), jobs_(jobs) {}
    RestorePipeline(const RestorePipeline&) = delete;
    RestorePipeline& operator=(const RestorePipeline&) = delete;

    // Cuts `file` to nothing, grows it to `length` without reserving space
    // and posts its blocks; returns once all are posted. A damaged index
    // object fails only this file. Throws only what `before_block` throws.
    // Files of one block are gathered and handed to a worker together (up
    // to 64 files or 4 MiB): a hand-over per small file cost more than
    // writing it.
    void restore(std::shared_ptr<MappedFile> file, uint64_t length, const Id& id, FileDone done,
                 const BeforeBlock& before_block = nullptr);
    // Opens a file on the worker that writes it; may throw, and what it
    // throws is the file's failure.
    using OpenFile = std::function<std::shared_ptr<MappedFile>()>;
    // Like restore(), for a content of one block (not empty) when files are
    // gathered (gathering() says): the worker opens the file too, so the
    // creation of many small files (in the kernel, as long as their
    // writing) is spread over the workers instead of the posting thread.
    void restore_opened_later(OpenFile open, uint64_t length, const Id& id, FileDone done,
                              const BeforeBlock& before_block = nullptr);
    bool gathering() const { return jobs_.workers() > 1; }
    // Hands over the files gathered so far; before waiting for the queue.
    void flush();

  private:
    class FileInFlight;
    void post_blocks(std::shared_ptr<FileInFlight> state, OpenFile open, uint64_t length,
                     const Id& id, const BeforeBlock& before_block);
    void gather(JobQueue::Job job, uint64_t size);

    Repository& repo_;
    JobQueue& jobs_;
    std::vector<JobQueue::Job> gathered_;
    uint64_t gathered_bytes_ = 0;
};

}  // namespace backup
