/* Heap accounting for the memory figures of the benchmarks: preloaded into a benchmark's child
 * process (LD_PRELOAD, with PYTHONMALLOC=malloc so that the interpreter's objects come from malloc
 * too), it counts the usable bytes of every live heap block and the highest count since the last
 * reset. Read through ctypes: heap_current(), heap_peak(), heap_reset_peak().
 */
#define _GNU_SOURCE
#include <errno.h>
#include <malloc.h>
#include <stdatomic.h>
#include <stddef.h>

extern void *__libc_malloc(size_t);
extern void *__libc_calloc(size_t, size_t);
extern void *__libc_realloc(void *, size_t);
extern void *__libc_memalign(size_t, size_t);
extern void __libc_free(void *);

static atomic_long current, peak;

static void *counted(void *block) {
    if (block) {
        long now = atomic_fetch_add(&current, (long)malloc_usable_size(block)) + (long)malloc_usable_size(block);
        long high = atomic_load(&peak);
        while (now > high && !atomic_compare_exchange_weak(&peak, &high, now)) {}
    }
    return block;
}

static void uncount(void *block) {
    if (block) atomic_fetch_sub(&current, (long)malloc_usable_size(block));
}

void *malloc(size_t size) { return counted(__libc_malloc(size)); }
void *calloc(size_t n, size_t size) { return counted(__libc_calloc(n, size)); }
void free(void *block) { uncount(block); __libc_free(block); }

void *realloc(void *block, size_t size) {
    size_t before = block ? malloc_usable_size(block) : 0;
    void *moved = __libc_realloc(block, size);
    if (moved || size == 0) atomic_fetch_sub(&current, (long)before);
    return counted(moved);
}

void *memalign(size_t alignment, size_t size) { return counted(__libc_memalign(alignment, size)); }
void *aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }
void *valloc(size_t size) { return memalign(4096, size); }
void *pvalloc(size_t size) { return memalign(4096, (size + 4095) & ~(size_t)4095); }

int posix_memalign(void **out, size_t alignment, size_t size) {
    void *block = memalign(alignment, size);
    if (!block) return ENOMEM;
    *out = block;
    return 0;
}

long heap_current(void) { return atomic_load(&current); }
long heap_peak(void) { return atomic_load(&peak); }
void heap_reset_peak(void) { atomic_store(&peak, atomic_load(&current)); }
