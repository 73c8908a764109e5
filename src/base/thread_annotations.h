// Clang's thread-safety attributes, and a mutex and scoped locks that carry
// them, so `make thread-safety` proves each guarded member is touched only
// under its lock. Other compilers see plain classes.
#pragma once

#include <mutex>
#include <shared_mutex>

#if defined(__clang__)
#define STOWBOX_TSA(x) __attribute__((x))
#else
#define STOWBOX_TSA(x)
#endif

#define STOWBOX_CAPABILITY(name) STOWBOX_TSA(capability(name))
#define STOWBOX_SCOPED_CAPABILITY STOWBOX_TSA(scoped_lockable)
#define STOWBOX_GUARDED_BY(m) STOWBOX_TSA(guarded_by(m))
#define STOWBOX_PT_GUARDED_BY(m) STOWBOX_TSA(pt_guarded_by(m))
#define STOWBOX_ACQUIRED_BEFORE(...) STOWBOX_TSA(acquired_before(__VA_ARGS__))
#define STOWBOX_REQUIRES(...) STOWBOX_TSA(requires_capability(__VA_ARGS__))
#define STOWBOX_REQUIRES_SHARED(...) STOWBOX_TSA(requires_shared_capability(__VA_ARGS__))
#define STOWBOX_ACQUIRE(...) STOWBOX_TSA(acquire_capability(__VA_ARGS__))
#define STOWBOX_ACQUIRE_SHARED(...) STOWBOX_TSA(acquire_shared_capability(__VA_ARGS__))
#define STOWBOX_RELEASE(...) STOWBOX_TSA(release_capability(__VA_ARGS__))
#define STOWBOX_RELEASE_SHARED(...) STOWBOX_TSA(release_shared_capability(__VA_ARGS__))
#define STOWBOX_RELEASE_GENERIC(...) STOWBOX_TSA(release_generic_capability(__VA_ARGS__))
#define STOWBOX_EXCLUDES(...) STOWBOX_TSA(locks_excluded(__VA_ARGS__))

namespace backup {

class STOWBOX_CAPABILITY("mutex") Mutex {
  public:
    void lock() STOWBOX_ACQUIRE() { m_.lock(); }
    void unlock() STOWBOX_RELEASE() { m_.unlock(); }

  private:
    std::mutex m_;
};

class STOWBOX_SCOPED_CAPABILITY MutexLock {
  public:
    explicit MutexLock(Mutex& m) STOWBOX_ACQUIRE(m) : m_(m) { m_.lock(); }
    ~MutexLock() STOWBOX_RELEASE() { m_.unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

  private:
    Mutex& m_;
};

class STOWBOX_CAPABILITY("mutex") RwMutex {
  public:
    void lock() STOWBOX_ACQUIRE() { m_.lock(); }
    void unlock() STOWBOX_RELEASE() { m_.unlock(); }
    void lock_shared() STOWBOX_ACQUIRE_SHARED() { m_.lock_shared(); }
    void unlock_shared() STOWBOX_RELEASE_SHARED() { m_.unlock_shared(); }

  private:
    std::shared_mutex m_;
};

// Held exclusively, with a let-go and a take-again in between (a copy done
// outside the lock); also the lock a condition_variable_any waits with.
class STOWBOX_SCOPED_CAPABILITY WriteLock {
  public:
    explicit WriteLock(RwMutex& m) STOWBOX_ACQUIRE(m) : m_(m) { m_.lock(); }
    ~WriteLock() STOWBOX_RELEASE() {
        if (held_) m_.unlock();
    }
    WriteLock(const WriteLock&) = delete;
    WriteLock& operator=(const WriteLock&) = delete;
    void lock() STOWBOX_ACQUIRE() {
        m_.lock();
        held_ = true;
    }
    void unlock() STOWBOX_RELEASE() {
        held_ = false;
        m_.unlock();
    }

  private:
    RwMutex& m_;
    bool held_ = true;
};

class STOWBOX_SCOPED_CAPABILITY ReadLock {
  public:
    explicit ReadLock(RwMutex& m) STOWBOX_ACQUIRE_SHARED(m) : m_(m) { m_.lock_shared(); }
    ~ReadLock() STOWBOX_RELEASE() { m_.unlock_shared(); }
    ReadLock(const ReadLock&) = delete;
    ReadLock& operator=(const ReadLock&) = delete;
    // For a condition_variable_any waiting with it.
    void lock() STOWBOX_ACQUIRE_SHARED() { m_.lock_shared(); }
    void unlock() STOWBOX_RELEASE() { m_.unlock_shared(); }

  private:
    RwMutex& m_;
};

}  // namespace backup
