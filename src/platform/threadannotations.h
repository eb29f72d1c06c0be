// Lock annotations for clang's thread-safety analysis (-Wthread-safety): a
// lock type is a capability, a field names the lock that guards it, a
// function names the locks it needs held or takes. Other compilers see
// nothing. The analysis knows nothing of re-entrancy: a path that takes a
// re-entrant lock it already holds is left unannotated, with a comment.
#pragma once

#if defined(__clang__)
#define UQ_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define UQ_THREAD_ANNOTATION(x)
#endif

#define UQ_CAPABILITY(name) UQ_THREAD_ANNOTATION(capability(name))
#define UQ_SCOPED_CAPABILITY UQ_THREAD_ANNOTATION(scoped_lockable)
#define UQ_GUARDED_BY(lock) UQ_THREAD_ANNOTATION(guarded_by(lock))
#define UQ_PT_GUARDED_BY(lock) UQ_THREAD_ANNOTATION(pt_guarded_by(lock))
#define UQ_REQUIRES(...) UQ_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define UQ_REQUIRES_SHARED(...) UQ_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define UQ_ACQUIRE(...) UQ_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define UQ_ACQUIRE_SHARED(...) UQ_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define UQ_TRY_ACQUIRE_SHARED(...) UQ_THREAD_ANNOTATION(try_acquire_shared_capability(__VA_ARGS__))
#define UQ_RELEASE(...) UQ_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define UQ_RELEASE_SHARED(...) UQ_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define UQ_RELEASE_GENERIC(...) UQ_THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))
#define UQ_EXCLUDES(...) UQ_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define UQ_RETURN_CAPABILITY(lock) UQ_THREAD_ANNOTATION(lock_returned(lock))
#define UQ_NO_THREAD_SAFETY_ANALYSIS UQ_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace UQ {

// Holds `Lockable` (anything with lock() and unlock() that is a capability)
// for the scope, in the analysis' terms too; std::lock_guard carries no
// annotations.
template <typename Lockable>
class UQ_SCOPED_CAPABILITY ScopedHold {
 public:
  explicit ScopedHold(Lockable& lock) UQ_ACQUIRE(lock) : lock_(lock) { lock_.lock(); }
  ~ScopedHold() UQ_RELEASE() { lock_.unlock(); }
  ScopedHold(const ScopedHold&) = delete;
  ScopedHold& operator=(const ScopedHold&) = delete;

 private:
  Lockable& lock_;
};

}  // namespace UQ
