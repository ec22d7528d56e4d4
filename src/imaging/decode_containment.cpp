#include "decode_containment.h"

#include <fcntl.h>
#include <sched.h>
#include <seccomp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <new>
#include <string_view>

#include "number_text.h"
#include "numeric.h"

namespace velmora {

namespace {

bool ParseInt(const char* text, long long& value) {
  const std::string_view s(text);
  return std::from_chars(s.data(), s.data() + s.size(), value).ec == std::errc();
}

}  // namespace

int ParseWorkerArguments(int argc, char** argv, WorkerArguments& arguments) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view name(argv[i]);
    long long a = 0;
    long long b = 0;
    const bool one = i + 1 < argc && ParseInt(argv[i + 1], a);
    const bool two = one && i + 2 < argc && ParseInt(argv[i + 2], b);
    if (two && (name == "--fit" || name == "--reduce" || name == "--resample")) {
      (name == "--fit"      ? arguments.fit
       : name == "--reduce" ? arguments.reduce
                            : arguments.resample) = WorkerArguments::Size(a, b);
      i += 2;
    } else if (one && name == "--max-pixels") {
      arguments.max_pixels = a, ++i;
    } else if (one && name == "--max-side") {
      arguments.max_side = static_cast<std::int32_t>(a), ++i;
    } else if (one && name == "--usable-side") {
      arguments.usable_side = static_cast<std::int32_t>(a), ++i;
    } else if (one && name == "--max-metafile-bytes") {
      arguments.max_metafile_bytes = a, ++i;
    } else if (name == "--keep-orientation") {
      arguments.keep_orientation = true;
    } else if (one && name == "--cpu") {
      arguments.cpu = a, ++i;
    } else {
      return i;
    }
  }
  return 0;
}

void EnterWorker() {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // A file size limit makes growing the pixels' memfd fail with EFBIG, which is reported.
  ::signal(SIGXFSZ, SIG_IGN);
  // Only the descriptors of the protocol, whatever the parent left open.
  ::close_range(kReportFd + 1, ~0U, 0);
}

void Report(const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(kReportFd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void DrawAndReport(const std::function<std::optional<std::pair<int, int>>()>& draw) {
  try {
    if (const auto drawn = draw()) Report("ok " + IntegerText(drawn->first) + " " + IntegerText(drawn->second));
  } catch (const Error& e) {
    Report(std::string("error\n") + e.what());
  } catch (const std::bad_alloc&) {
    Report(std::string("error\n") + kOutOfMemory);
  }
}

void LimitResources(long long cpu_seconds) {
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  const rlimit cpu{static_cast<rlim_t>(cpu_seconds), static_cast<rlim_t>(cpu_seconds + 1)};
  ::setrlimit(RLIMIT_CPU, &cpu);
#if !defined(__SANITIZE_ADDRESS__)
  const rlimit space{static_cast<rlim_t>(kWorkerAddressSpace), static_cast<rlim_t>(kWorkerAddressSpace)};
  ::setrlimit(RLIMIT_AS, &space);
#endif
}

// The filter allows these calls and refuses every other with EPERM; where a
// call could reach beyond this process, only the arguments that cannot are
// allowed (decode_worker.h has the list with the reason for each).
void InstallSeccompFilter() {
  scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ERRNO(EPERM));
  if (!filter) return;
  const auto self = static_cast<scmp_datum_t>(::getpid());
  // Calls that act only on this process's own memory, descriptors, time and
  // identity, whatever their arguments.
  const int allowed[] = {
      SCMP_SYS(read),         SCMP_SYS(pread64),
      SCMP_SYS(readv),        SCMP_SYS(preadv),
      SCMP_SYS(lseek),        SCMP_SYS(close),
      SCMP_SYS(fstat),        SCMP_SYS(newfstatat),
      SCMP_SYS(statx),        SCMP_SYS(stat),
      SCMP_SYS(lstat),        SCMP_SYS(access),
      SCMP_SYS(faccessat),    SCMP_SYS(faccessat2),
      SCMP_SYS(getdents64),   SCMP_SYS(readlink),
      SCMP_SYS(readlinkat),   SCMP_SYS(statfs),
      SCMP_SYS(fstatfs),      SCMP_SYS(getcwd),
      SCMP_SYS(mmap),         SCMP_SYS(munmap),
      SCMP_SYS(mprotect),     SCMP_SYS(brk),
      SCMP_SYS(futex),        SCMP_SYS(exit),
      SCMP_SYS(exit_group),   SCMP_SYS(rt_sigreturn),
      SCMP_SYS(rt_sigaction), SCMP_SYS(rt_sigprocmask),
      SCMP_SYS(sigaltstack),  SCMP_SYS(clock_gettime),
      SCMP_SYS(gettimeofday), SCMP_SYS(getrandom),
      SCMP_SYS(sched_yield),  SCMP_SYS(gettid),
      SCMP_SYS(getpid),       SCMP_SYS(getppid),
      SCMP_SYS(getuid),       SCMP_SYS(geteuid),
      SCMP_SYS(getgid),       SCMP_SYS(getegid),
      SCMP_SYS(uname),        SCMP_SYS(sysinfo),
      SCMP_SYS(getrlimit),    SCMP_SYS(poll),
      SCMP_SYS(ppoll),        SCMP_SYS(set_robust_list),
      SCMP_SYS(rseq),         SCMP_SYS(clock_nanosleep),
      SCMP_SYS(nanosleep),    SCMP_SYS(fadvise64),
      SCMP_SYS(eventfd2),     SCMP_SYS(pipe2),
  };
  // A call this architecture lacks is not needed; the rule is skipped.
  for (int call : allowed) seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, 0);
  bool ok = true;
  const auto allow = [&](int call, unsigned count, auto... conditions) {
    ok = ok && seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, count, conditions...) == 0;
  };
  // Files open for reading only.
  allow(SCMP_SYS(openat), 1, SCMP_A2(SCMP_CMP_MASKED_EQ, O_ACCMODE | O_CREAT | O_TRUNC, O_RDONLY));
  seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(open), 1,
                   SCMP_A1(SCMP_CMP_MASKED_EQ, O_ACCMODE | O_CREAT | O_TRUNC, O_RDONLY));
  // Writing: the notes and the report only. Qt makes thread wake-up
  // descriptors (eventfd, pipe) for itself; nothing here waits on them, and
  // writing to them fails harmlessly.
  for (int call : {SCMP_SYS(write), SCMP_SYS(writev)}) {
    for (int fd : {kNotesFd, kReportFd}) allow(call, 1, SCMP_A0(SCMP_CMP_EQ, static_cast<scmp_datum_t>(fd)));
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers test whether memory is readable by writing it into a
    // pipe of their own, made after the descriptors of the protocol.
    allow(call, 1, SCMP_A0(SCMP_CMP_GT, static_cast<scmp_datum_t>(kReportFd)));
#endif
  }
  // Descriptor flags and copies only: no owner or signal for I/O (F_SETOWN,
  // F_SETSIG and O_ASYNC would signal any process of the user), no leases,
  // directory notices or locks (a lock would hold the user's files), no seals
  // (the parent seals the pixels' memfd once this process has ended).
  for (int command : {F_GETFL, F_GETFD, F_SETFD, F_DUPFD, F_DUPFD_CLOEXEC, F_GET_SEALS})
    allow(SCMP_SYS(fcntl), 1, SCMP_A1(SCMP_CMP_EQ, static_cast<scmp_datum_t>(command)));
  allow(SCMP_SYS(fcntl), 2, SCMP_A1(SCMP_CMP_EQ, static_cast<scmp_datum_t>(F_SETFL)),
        SCMP_A2(SCMP_CMP_MASKED_EQ, static_cast<scmp_datum_t>(O_ASYNC), 0));
  // Limits of this process only (pid 0 or its own): never another's.
  allow(SCMP_SYS(prlimit64), 1, SCMP_A0(SCMP_CMP_EQ, 0));
  allow(SCMP_SYS(prlimit64), 1, SCMP_A0(SCMP_CMP_EQ, self));
  // Reading a thread's processor affinity: the C library asks by the thread's
  // id (pthread_getattr_np), which a filter cannot tell from another
  // process's; it only reads.
  allow(SCMP_SYS(sched_getaffinity), 0);
  // Advice about its own pages that the allocators give; no other advice.
  for (int advice : {MADV_NORMAL, MADV_RANDOM, MADV_SEQUENTIAL, MADV_WILLNEED, MADV_DONTNEED, MADV_FREE, MADV_HUGEPAGE,
                     MADV_NOHUGEPAGE, MADV_DONTDUMP, MADV_DODUMP})
    allow(SCMP_SYS(madvise), 1, SCMP_A2(SCMP_CMP_EQ, static_cast<scmp_datum_t>(advice)));
  // Growing or moving its own mappings (realloc of large blocks); not
  // MREMAP_DONTUNMAP, which keeps the old range mapped.
  allow(SCMP_SYS(mremap), 1,
        SCMP_A3(SCMP_CMP_MASKED_EQ, ~static_cast<std::uint32_t>(MREMAP_MAYMOVE | MREMAP_FIXED), 0));
  allow(SCMP_SYS(ftruncate), 1, SCMP_A0(SCMP_CMP_EQ, kPixelsFd));
  // The rows go into the pixels' memfd by pwrite (it could be mapped and
  // written anyway); no other descriptor is written at an offset.
  allow(SCMP_SYS(pwrite64), 1, SCMP_A0(SCMP_CMP_EQ, kPixelsFd));
  // Threads (Qt converts and scales large images on a thread pool), but no
  // new processes: clone only with CLONE_THREAD; clone3, whose flags a filter
  // cannot see, is "not implemented" so that the C library falls back to clone.
  allow(SCMP_SYS(clone), 1, SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, CLONE_THREAD));
  ok = ok && seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0) == 0;
  // abort() signals the process itself.
  allow(SCMP_SYS(tgkill), 1, SCMP_A0(SCMP_CMP_EQ, self));
  allow(SCMP_SYS(kill), 1, SCMP_A0(SCMP_CMP_EQ, self));
  // The kernel may not offer seccomp (or not to us); the other limits still hold.
  if (ok) seccomp_load(filter);
  seccomp_release(filter);
}

bool SizePixels(int width, int height) {
  const std::size_t bytes = RowBytes(width) * static_cast<std::size_t>(std::max(height, 0));
  if (bytes == 0) return false;
  if (::ftruncate(kPixelsFd, static_cast<off_t>(bytes)) != 0) {
    // The memfd counts against the user's file size limit.
    rlimit file_size{};
    if (errno == EFBIG && ::getrlimit(RLIMIT_FSIZE, &file_size) == 0)
      throw Error(WorkerStopped("its pixels need " + IntegerText(static_cast<std::int64_t>(bytes)) +
                                " bytes, over the file size limit of " +
                                IntegerText(static_cast<std::int64_t>(file_size.rlim_cur)) + " bytes, ulimit -f"));
    throw std::bad_alloc();
  }
  return true;
}

void WritePixels(const unsigned char* data, std::size_t length, std::size_t offset) {
  while (length > 0) {
    const ssize_t n = ::pwrite(kPixelsFd, data, length, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::bad_alloc();  // the memfd's pages are memory
    data += n;
    offset += static_cast<std::size_t>(n);
    length -= static_cast<std::size_t>(n);
  }
}

}  // namespace velmora
