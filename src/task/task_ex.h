// A task that works on a repository: the repository it holds during a run,
// an optional second one (the destination of copying tasks), and a queue of
// work items drained, in order, by the default run.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "rtl/func.h"
#include "src/content/node.h"
#include "src/content/repo.h"
#include "src/task/task.h"

namespace backup {

using TreeVisitor = rtl::Func<Status(Node&, Repository&)>;

class TaskEx : public Task {
  public:
    TaskEx(std::string name, Interval interval);
    explicit TaskEx(const XmlNode& node);

    void stop() override;   // aborts the held repositories' blocked calls first
    void run() override;    // drains the queue
    void open() override;   // the default repository unless one is held
    void close() override;  // releases `repo`

    // Appends an item for the next run (or the running one) to invoke.
    void queue_item(rtl::Func<void()> item);

    // Depth-first visit of every node under `root` (root included), reading
    // listings from `from`. A non-zero status of a visit or a listing ends
    // the walk when `stop_at_first_error`; the last one is returned.
    Status walk(const Node& root, Repository& from, const TreeVisitor& visit,
                bool stop_at_first_error);

    // Set by the owner before start() to work on a given repository; open()
    // and close() change them on the worker thread.
    std::shared_ptr<Repository> repo;
    std::shared_ptr<Repository> peer_repo;

  protected:
    // Guards `repo` and `peer_repo` against stop() on the scheduler thread.
    std::mutex repo_mutex;

  private:
    // The next queued item, if any.
    std::optional<rtl::Func<void()>> take_item();

    std::mutex queue_mutex;
    std::deque<rtl::Func<void()>> items;
};

}  // namespace backup
