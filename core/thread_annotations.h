#pragma once

// Lock contracts the compiler checks. Under clang these are its capability
// attributes, and scripts/check-thread-safety reads every translation unit that
// uses them with -Wthread-safety as errors; under any other compiler they are
// empty, so the GCC build is the same code without them.
//
// A lock is a capability: a type marked ORV_CAPABILITY whose members acquire
// and release it (core/mutex.h has the program's). Data names the lock that
// guards it (ORV_GUARDED_BY), a function the locks its caller must hold
// (ORV_REQUIRES, ORV_REQUIRES_SHARED) or must not hold (ORV_EXCLUDES). A type
// marked ORV_SCOPED_CAPABILITY holds what its constructor acquires until it
// goes. ORV_ASSERT_CAPABILITY marks a function that checks, at run time in
// debug builds, that the lock is held, and tells the analysis so: the one way
// to reach guarded data from code the analysis cannot follow a lock into.
//
// What the analysis does not see: a lambda is a function of its own, so one
// that touches guarded data says ORV_REQUIRES itself; constructors and
// destructors are not checked; a scoped lock handed out by a function is not
// followed to the caller.

#if defined(__clang__)
#define ORV_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ORV_THREAD_ANNOTATION(x)
#endif

#define ORV_CAPABILITY(name) ORV_THREAD_ANNOTATION(capability(name))
#define ORV_SCOPED_CAPABILITY ORV_THREAD_ANNOTATION(scoped_lockable)
#define ORV_GUARDED_BY(lock) ORV_THREAD_ANNOTATION(guarded_by(lock))
#define ORV_REQUIRES(...) ORV_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ORV_REQUIRES_SHARED(...) ORV_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define ORV_ACQUIRE(...) ORV_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ORV_ACQUIRE_SHARED(...) ORV_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define ORV_RELEASE(...) ORV_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define ORV_RELEASE_SHARED(...) ORV_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define ORV_EXCLUDES(...) ORV_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ORV_ASSERT_CAPABILITY(lock) ORV_THREAD_ANNOTATION(assert_capability(lock))
