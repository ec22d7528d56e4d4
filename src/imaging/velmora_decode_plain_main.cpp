// velmora-decode: the decoder process that velmora and velmora-cli start
// (decode_worker.h), with the arguments and descriptors of velmora-decode-qt
// (velmora_decode_main.cpp). It links no Qt, which takes most of a start-up:
// a plain BMP (plain_bmp.h) within its limits it reports as "rows W H AT",
// whose rows the program then reads from the file itself, and for every
// other picture, and whenever in doubt, it becomes velmora-decode-qt from
// its own folder (execve, before its filter), which decodes it as it would
// have been started itself.
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>
#include <string>
#include <string_view>

#include "decode_containment.h"
#include "decode_protocol.h"
#include "number_text.h"
#include "numeric.h"
#include "plain_bmp.h"

#if defined(__SANITIZE_ADDRESS__)
// LeakSanitizer's check at exit stops the world through ptrace, which the
// seccomp filter forbids; the same code is leak-checked in-process by the tests.
extern "C" int __lsan_is_turned_off() { return 1; }
#endif

namespace velmora {
namespace {

// The picture when this program reports its rows: a plain BMP within every limit
// it was given, held whole by a regular file, asked for at its own size.
std::optional<PlainBmp> PlainPicture(const WorkerArguments& arguments) {
  if (!arguments.max_pixels || !arguments.max_side || !arguments.usable_side || arguments.fit || arguments.reduce ||
      arguments.resample)
    return std::nullopt;
  std::array<unsigned char, kPlainBmpHead> head{};
  if (::pread(kPictureFd, head.data(), head.size(), 0) != static_cast<ssize_t>(head.size())) return std::nullopt;
  const std::optional<PlainBmp> bmp = PlainBmpOf(head.data(), head.size());
  if (!bmp || SizeRefusalOf(bmp->width, bmp->height, *arguments.max_pixels, *arguments.max_side,
                            *arguments.usable_side) != SizeRefusal::kNone)
    return std::nullopt;
  struct stat file {};
  if (::fstat(kPictureFd, &file) != 0 || !S_ISREG(file.st_mode) || file.st_size < bmp->End()) return std::nullopt;
  return bmp;
}

// Becomes velmora-decode-qt, from this program's own folder; returns only
// when it cannot, with the report saying why.
int BecomeQtDecoder(char** argv) {
  std::array<char, 4096> self{};
  const ssize_t n = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
  const std::string_view exe(self.data(), n > 0 ? static_cast<std::size_t>(n) : 0);
  const std::size_t slash = exe.rfind('/');
  int error = n < 0 ? errno : ENOENT;
  if (slash != std::string_view::npos) {
    const std::string path = std::string(exe.substr(0, slash + 1)) + kQtWorkerName;
    ::execve(path.c_str(), argv, environ);
    error = errno;
  }
  Report("error\nThe picture could not be decoded (the decoder " + std::string(kQtWorkerName) +
         " cannot be started: " + SystemReason(error) + ")");
  return 0;
}

}  // namespace

int RunPlainDecoder(int argc, char** argv) {
  EnterWorker();
  WorkerArguments arguments;
  if (ParseWorkerArguments(argc, argv, arguments) != 0) return BecomeQtDecoder(argv);
  const std::optional<PlainBmp> bmp = PlainPicture(arguments);
  if (!bmp) return BecomeQtDecoder(argv);
  LimitResources(arguments.cpu);
  InstallSeccompFilter();
  Report(RowsReport(*bmp));
  return 0;
}

}  // namespace velmora

int main(int argc, char** argv) { return velmora::RunPlainDecoder(argc, argv); }
