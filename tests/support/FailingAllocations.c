// Preloaded into a program (LD_PRELOAD) to make its memory run out at a
// chosen moment: the allocation numbered FAIL_ALLOCATION_AT, counted from
// the start over every thread, fails, and with FAIL_ALLOCATION_MODE=after
// every one after it fails too. FAIL_ALLOCATION_REPORT names a file that
// gets the number of allocations made, as the program ends;
// FAIL_ALLOCATION_STACK names a file that gets the stack of the first
// allocation failed.
#define _GNU_SOURCE
#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <stdatomic.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

extern void *__libc_malloc(size_t size);
extern void *__libc_calloc(size_t count, size_t size);
extern void *__libc_realloc(void *old, size_t size);
extern void *__libc_memalign(size_t alignment, size_t size);

static atomic_ulong made;
static unsigned long failAt;
static int failAfter;
static const char *report;
static const char *stack;
static __thread int inside;
static atomic_int ready;

// Read at the first allocation, which may come before any constructor runs.
static void readSettings(void)
{
    const char *at = getenv("FAIL_ALLOCATION_AT");
    const char *mode = getenv("FAIL_ALLOCATION_MODE");
    failAt = at ? strtoul(at, NULL, 10) : 0;
    failAfter = mode && strcmp(mode, "after") == 0;
    report = getenv("FAIL_ALLOCATION_REPORT");
    stack = getenv("FAIL_ALLOCATION_STACK");
    if (stack) {
        // Loads what backtrace() needs while allocations still succeed.
        void *frames[4];
        inside = 1;
        backtrace(frames, 4);
        inside = 0;
    }
}

static void tellStack(void)
{
    void *frames[64];
    const int fd = open(stack, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    inside = 1;
    backtrace_symbols_fd(frames, backtrace(frames, 64), fd);
    inside = 0;
    close(fd);
}

__attribute__((destructor)) static void tellCount(void)
{
    if (!report)
        return;
    const int fd = open(report, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    char text[32];
    const int length = snprintf(text, sizeof text, "%lu\n", atomic_load(&made));
    (void)!write(fd, text, (size_t)length);
    close(fd);
}

static int fails(void)
{
    if (inside)
        return 0;
    if (!atomic_load(&ready)) {
        inside = 1;
        // Threads come later: the first allocation is the process's own.
        readSettings();
        inside = 0;
        atomic_store(&ready, 1);
    }
    const unsigned long number = atomic_fetch_add(&made, 1) + 1;
    if (failAt == 0 || number < failAt || (number > failAt && !failAfter))
        return 0;
    if (number == failAt && stack)
        tellStack();
    errno = ENOMEM;
    return 1;
}

void *malloc(size_t size)
{
    return fails() ? NULL : __libc_malloc(size);
}

void *calloc(size_t count, size_t size)
{
    return fails() ? NULL : __libc_calloc(count, size);
}

void *realloc(void *old, size_t size)
{
    // Freeing through realloc can't fail.
    if (old && size == 0)
        return __libc_realloc(old, size);
    return fails() ? NULL : __libc_realloc(old, size);
}

void *memalign(size_t alignment, size_t size)
{
    return fails() ? NULL : __libc_memalign(alignment, size);
}

void *aligned_alloc(size_t alignment, size_t size)
{
    return memalign(alignment, size);
}

int posix_memalign(void **result, size_t alignment, size_t size)
{
    if (fails())
        return ENOMEM;
    void *block = __libc_memalign(alignment, size);
    if (!block)
        return ENOMEM;
    *result = block;
    return 0;
}
