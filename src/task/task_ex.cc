/*
 * Runs a repository task: open() takes the default repository unless one is held, run() invokes
 * queued items in order, close() drops `repo`, and stop() aborts blocked repository calls before
 * the base stop.
 */
#include "src/task/task_ex.h"

#include <vector>

#include "src/base/exception.h"
#include "src/repository/repository.h"

namespace backup {

TaskEx::TaskEx(std::string name, Interval interval) : Task(std::move(name), interval) {}

TaskEx::TaskEx(const XmlNode& node) : Task(node) {}

void TaskEx::stop() {
    {
        std::lock_guard<std::mutex> lock(repo_mutex);
        if (repo) repo->abort();
        if (peer_repo) peer_repo->abort();
    }
    Task::stop();
}

void TaskEx::run() {
    while (std::optional<rtl::Func<void()>> item = take_item()) (*item)();
}

void TaskEx::open() {
    std::lock_guard<std::mutex> lock(repo_mutex);
    if (repo) return;
    RepoPtr opened = open_repository("", false);
    repo = opened;
    if (!repo) STOWBOX_THROW_MSG(failed, 0, "cannot open the default repository");
}

void TaskEx::close() {
    std::lock_guard<std::mutex> lock(repo_mutex);
    repo.reset();
}

void TaskEx::queue_item(rtl::Func<void()> item) {
    std::lock_guard<std::mutex> lock(queue_mutex);
    items.push_back(std::move(item));
}

std::optional<rtl::Func<void()>> TaskEx::take_item() {
    std::lock_guard<std::mutex> lock(queue_mutex);
    if (items.empty()) return std::nullopt;
    std::optional<rtl::Func<void()>> item(std::move(items.front()));
    items.pop_front();
    return item;
}

Status TaskEx::walk(const Node& root, Repository& from, const TreeVisitor& visit,
                    bool stop_at_first_error) {
    Status last = ok;
    std::vector<Node> pending;
    pending.push_back(root);
    while (!pending.empty()) {
        // Checked for each popped node, so a stop ends even a long walk through the Exception
        // check_stop throws.
        check_stop();
        Node node = std::move(pending.back());
        pending.pop_back();
        if (const Status s = visit(node, from); s != ok) {
            last = s;
            if (stop_at_first_error) return last;
        }
        if (node.type != kNodeDir) continue;
        try {
            // Children are pushed in listing order and popped last first, so siblings are visited
            // in reverse listing order.
            for (Node& child : from.read_listing(node.id)) pending.push_back(std::move(child));
        } catch (const Exception& e) {
            // A throwing listing counts like a failed visit.
            last = e.code();
            if (stop_at_first_error) return last;
        }
    }
    return last;
}

}  // namespace backup
