/* SPDX-License-Identifier: Apache-2.0 */
/* Preloaded into a program, this makes the system refuse threads as a process limit does:
 * pthread_create fails with EAGAIN once CS_TEST_THREADS_ALLOWED threads have been started
 * (0: every one). Without the variable it starts every thread it is asked for. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdlib.h>

typedef int (*create_fn)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);

int pthread_create(pthread_t *thread, const pthread_attr_t *attr, void *(*start)(void *), void *arg) {
    static int started;
    const char *allowed = getenv("CS_TEST_THREADS_ALLOWED");
    if (allowed != NULL && __atomic_fetch_add(&started, 1, __ATOMIC_SEQ_CST) >= atoi(allowed)) return EAGAIN;
    create_fn real = (create_fn)dlsym(RTLD_NEXT, "pthread_create");
    return real != NULL ? real(thread, attr, start, arg) : EAGAIN;
}
