/* Heap allocation counter, loaded with LD_PRELOAD.
 *
 * Counts the calls of malloc, calloc, realloc, memalign, aligned_alloc and
 * posix_memalign that the process makes and, when it ends by exit() (or a
 * return from main), appends one line "COUNT PROGRAM\n" to the file named by
 * the environment variable ALLOC_COUNT_FILE. Child processes inherit the
 * preload, so each program that ends adds its own line.
 *
 * With PEAK_RSS_FILE set it also appends "KIB PROGRAM\n" there: the peak
 * resident set (VmHWM) of the process at its end.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdatomic.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

extern void* __libc_malloc(size_t);
extern void* __libc_calloc(size_t, size_t);
extern void* __libc_realloc(void*, size_t);
extern void* __libc_memalign(size_t, size_t);
extern char* program_invocation_short_name;

static atomic_ulong g_count;

void* malloc(size_t n) {
  atomic_fetch_add(&g_count, 1);
  return __libc_malloc(n);
}

void* calloc(size_t n, size_t size) {
  atomic_fetch_add(&g_count, 1);
  return __libc_calloc(n, size);
}

void* realloc(void* p, size_t n) {
  atomic_fetch_add(&g_count, 1);
  return __libc_realloc(p, n);
}

void* memalign(size_t align, size_t n) {
  atomic_fetch_add(&g_count, 1);
  return __libc_memalign(align, n);
}

void* aligned_alloc(size_t align, size_t n) {
  atomic_fetch_add(&g_count, 1);
  return __libc_memalign(align, n);
}

int posix_memalign(void** out, size_t align, size_t n) {
  atomic_fetch_add(&g_count, 1);
  if (align < sizeof(void*) || (align & (align - 1)) != 0) return EINVAL;
  void* p = __libc_memalign(align, n);
  if (!p) return ENOMEM;
  *out = p;
  return 0;
}

static void append_line(const char* file, const char* line, int len) {
  int fd = open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (len > 0) (void)!write(fd, line, (size_t)len);
  close(fd);
}

/* VmHWM of /proc/self/status in KiB; -1 when it cannot be read. */
static long peak_rss(void) {
  char buf[4096];
  int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (n <= 0) return -1;
  buf[n] = '\0';
  const char* at = strstr(buf, "VmHWM:");
  return at ? strtol(at + 6, NULL, 10) : -1;
}

__attribute__((destructor)) static void report_count(void) {
  const char* peak_file = getenv("PEAK_RSS_FILE");
  if (peak_file && *peak_file) {
    char line[300];
    int len = snprintf(line, sizeof line, "%ld %s\n", peak_rss(), program_invocation_short_name);
    append_line(peak_file, line, len);
  }
  const char* file = getenv("ALLOC_COUNT_FILE");
  if (!file || !*file) return;
  char line[300];
  int len = snprintf(line, sizeof line, "%lu %s\n", (unsigned long)atomic_load(&g_count),
                     program_invocation_short_name);
  int fd = open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (len > 0) (void)!write(fd, line, (size_t)len);
  close(fd);
}
