/*
 * Keeps posted Work in an intrusive list under one mutex. run() repeatedly takes the first listed
 * work whose owner is ready and invokes it with the mutex released, so a callback may post again,
 * even itself, since it is already unlinked.
 */
#include "rtl/service.h"

namespace rtl {

Service::~Service() {
    works.clear();
}

void Service::post(Work& work) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (work.is_linked()) return;
        works.push_back(work);
    }
    listed.notify_all();
}

Work* Service::take_ready() {
    for (auto it = works.begin(); it != works.end(); ++it) {
        // Work of a worker that is not ready stays listed in place for a later run.
        if (!it->owner.ready.load()) continue;
        Work& work = *it;
        works.erase(it);
        return &work;
    }
    return nullptr;
}

void Service::run() {
    while (true) {
        Work* work = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex);
            work = take_ready();
        }
        if (work == nullptr) return;
        work->invoke();
    }
}

bool Service::wait_ready(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex);
    return listed.wait_for(lock, timeout, [this] {
        for (const Work& work : works)
            if (work.owner.ready.load()) return true;
        return false;
    });
}

void Service::cancel(Work& work) {
    std::lock_guard<std::mutex> lock(mutex);
    if (work.is_linked()) works.erase(works.iterator_to(work));
}

}  // namespace rtl
