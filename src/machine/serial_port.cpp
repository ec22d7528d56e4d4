/*
 * Opens a machine's serial link and wraps it as a Port. OpenSerialPort asks libserialport for the
 * device and configures it there; a device it does not know falls back to OpenTerminal, which sets
 * the terminal up raw through termios. Either way the descriptor is claimed with flock and
 * exclusive mode, and DescriptorPort then reads and writes it through poll() in non-blocking mode.
 * When the device is taken, the error names the holder found in /proc/locks or among other
 * processes' open descriptors.
 */
#include "serial_port.h"

#include <dirent.h>
#include <fcntl.h>
#include <libserialport.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "numeric.h"

namespace velmora::machine {

namespace {

// libserialport's message for its last failure (the system's reason).
std::string LastError() {
  char* text = sp_last_error_message();
  std::string message = text != nullptr ? text : "unknown error";
  sp_free_error_message(text);
  return message;
}

// The name of process `pid` ("velmora-cli"); empty when it cannot be read.
std::string ProcessName(long pid) {
  // An unreadable file leaves the stream failed, so getline leaves the name empty.
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// The process holding an advisory lock on the file `info` describes
// (/proc/locks: "1: FLOCK  ADVISORY  WRITE 1234 00:18:3 0 EOF"); 0 when none.
long LockHolder(const struct stat& info) {
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    std::istringstream words(line);
    std::string word, previous;
    while (words >> word) {
      unsigned major = 0, minor = 0;
      unsigned long long inode = 0;
      char tail = 0;
      // A return of 3 means the word is exactly "major:minor:inode" with nothing after it; any
      // trailing character fills tail and makes it 4. The device numbers are read as hex, the
      // inode as decimal.
      if (std::sscanf(word.c_str(), "%x:%x:%llu%c", &major, &minor, &inode, &tail) == 3 &&
          major == ::major(info.st_dev) && minor == ::minor(info.st_dev) && inode == info.st_ino) {
        // The word just before the device field is the holder's process id.
        return std::strtol(previous.c_str(), nullptr, 10);
      }
      previous = word;
    }
  }
  return 0;
}

// Another process with `device` open (found through /proc/*/fd); 0 when none is seen.
long OpenedBy(const std::string& device) {
  DIR* processes = ::opendir("/proc");
  if (processes == nullptr) return 0;
  long found = 0;
  const long self = static_cast<long>(::getpid());
  while (dirent* entry = ::readdir(processes)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    // Only all-digit names are processes; this process is skipped, since it may hold the device
    // itself.
    if (pid <= 0 || *end != '\0' || pid == self) continue;
    const std::string fds = "/proc/" + std::string(entry->d_name) + "/fd";
    DIR* open = ::opendir(fds.c_str());
    if (open == nullptr) continue;
    while (dirent* fd = ::readdir(open)) {
      char target[PATH_MAX];
      // readlink does not end the text with a NUL, so its length builds the string; each link
      // names the file a descriptor points to, compared with the device's resolved path.
      const ssize_t length = ::readlink((fds + "/" + fd->d_name).c_str(), target, sizeof target - 1);
      if (length > 0 && std::string(target, static_cast<std::size_t>(length)) == device) {
        found = pid;
        break;
      }
    }
    ::closedir(open);
    if (found != 0) break;
  }
  ::closedir(processes);
  return found;
}

// Why `name` cannot be opened: it is taken, naming the program that holds it.
std::string InUse(const std::string& name) {
  struct stat info {};
  long holder = 0;
  // The flock holder is looked for first; without one, any process with the device open is
  // searched for by its resolved path, since realpath follows symbolic links to the device.
  if (::stat(name.c_str(), &info) == 0) holder = LockHolder(info);
  if (holder == 0) {
    char device[PATH_MAX];
    if (::realpath(name.c_str(), device) != nullptr) holder = OpenedBy(device);
  }
  const std::string program = holder != 0 ? ProcessName(holder) : std::string();
  // Without a holder, or when its name cannot be read, the message names no one.
  if (holder == 0 || program.empty()) return "it is in use by another program; close it first";
  return "it is in use by " + program + " (process " + std::to_string(holder) + "); close it first";
}

// "cannot open /dev/ttyUSB0: ..." for the system's reason `cause`.
[[noreturn]] void CannotOpen(const std::string& name, int cause) {
  std::string reason;
  // EWOULDBLOCK comes from the flock in Claim; it and EBUSY both mean another program has the
  // device.
  if (cause == EACCES || cause == EPERM) {
    reason = "permission denied; add yourself to the dialout group (sudo usermod -aG dialout $USER) and log in again";
  } else if (cause == EBUSY || cause == EWOULDBLOCK) {
    reason = InUse(name);
  } else {
    reason = SystemReason(cause);
  }
  throw LinkError("cannot open " + name + ": " + reason);
}

// Makes `fd` this program's alone: an advisory lock, as other serial programs
// take, and the terminal's exclusive mode (no one else may open it).
void Claim(int fd, const std::string& name) {
  // A lock held elsewhere becomes EBUSY so CannotOpen says who holds it. Exclusive mode makes
  // later opens of the terminal fail with EBUSY, except for privileged processes.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) CannotOpen(name, errno == EWOULDBLOCK ? EBUSY : errno);
  ::ioctl(fd, TIOCEXCL);
}

// Reads and writes a terminal device's descriptor with poll(), which tells a
// hang-up (the device unplugged, the other end of a pseudo-terminal closed)
// from a quiet line.
class DescriptorPort : public Port {
 public:
  // Non-blocking mode makes each read or write after poll take only what is ready, so no call
  // blocks past its deadline.
  DescriptorPort(int fd, std::string name) : fd_(fd), name_(std::move(name)) {
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
  }

  void Write(std::string_view bytes, Clock::time_point deadline) override {
    while (!bytes.empty()) {
      // The time left is recomputed on every round, so short writes and interrupted polls all
      // count against the one deadline.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) throw LinkError("the link to " + name_ + " takes no more data");
      if (!Wait(POLLOUT, static_cast<int>(left))) continue;
      const ssize_t wrote = ::write(fd_, bytes.data(), bytes.size());
      if (wrote < 0) {
        if (errno == EAGAIN || errno == EINTR) continue;
        Lost(errno == EIO ? "the device hung up" : SystemReason(errno));
      }
      // A short write drops only what went; the loop waits again for the rest.
      bytes.remove_prefix(static_cast<std::size_t>(wrote));
    }
  }

  std::size_t Read(char* buffer, std::size_t size, std::chrono::milliseconds timeout) override {
    // A negative timeout is taken as 0: a single check without waiting.
    if (!Wait(POLLIN, static_cast<int>(std::max<long long>(timeout.count(), 0)))) return 0;
    const ssize_t got = ::read(fd_, buffer, size);
    if (got < 0) {
      if (errno == EAGAIN || errno == EINTR) return 0;
      Lost(errno == EIO ? "the device hung up" : SystemReason(errno));
    }
    // A zero-byte read after poll said readable means the other end is gone.
    if (got == 0) Lost("the device hung up");
    return static_cast<std::size_t>(got);
  }

  void DropInput() override { ::tcflush(fd_, TCIFLUSH); }
  void DropOutput() override { ::tcflush(fd_, TCOFLUSH); }

  std::string Name() const override { return name_; }

 protected:
  int fd_;

 private:
  // Whether `events` came within `ms`; throws LinkError on a hang-up or error.
  bool Wait(short events, int ms) const {
    pollfd watch{fd_, events, 0};
    const int ready = ::poll(&watch, 1, ms);
    if (ready < 0) {
      if (errno == EINTR) return false;
      Lost(SystemReason(errno));
    }
    if (ready == 0) return false;
    // What came before a hang-up is read first.
    if ((watch.revents & events) != 0) return true;
    Lost(watch.revents & POLLHUP ? "the device hung up" : "the device failed");
    return true;
  }

  [[noreturn]] void Lost(const std::string& reason) const {
    throw LinkError("the link to " + name_ + " is lost: " + reason);
  }

  std::string name_;
};

// A serial device that libserialport knows: it opens and configures it.
class SerialPort : public DescriptorPort {
 public:
  SerialPort(sp_port* port, int fd, std::string name) : DescriptorPort(fd, std::move(name)), port_(port) {}
  ~SerialPort() override {
    // sp_close closes the descriptor this port read and wrote, and with it the flock taken on it.
    sp_close(port_);
    sp_free_port(port_);
  }

 private:
  sp_port* port_;
};

// A terminal device libserialport does not list, such as a pseudo-terminal
// (libserialport 0.1.1 looks every port up in /sys/class/tty, where they are
// not): opened raw, 8N1, at the given speed.
class TerminalPort : public DescriptorPort {
 public:
  using DescriptorPort::DescriptorPort;
  // Closing the descriptor also releases the flock that Claim took.
  ~TerminalPort() override { ::close(fd_); }
};

speed_t SpeedOf(int baud) {
  switch (baud) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 500000: return B500000;
    case 921600: return B921600;
    case 1000000: return B1000000;
    case 2000000: return B2000000;
    // B0 marks a speed without a termios constant; OpenTerminal refuses it as EINVAL.
    default: return B0;
  }
}

std::unique_ptr<Port> OpenTerminal(const std::string& name, int baud) {
  // O_NOCTTY keeps the device from becoming this process's controlling terminal; O_NONBLOCK keeps
  // the open from waiting on modem lines.
  const int fd = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) CannotOpen(name, errno);
  try {
    Claim(fd, name);
  } catch (const LinkError&) {
    ::close(fd);
    throw;
  }
  termios settings{};
  const speed_t speed = SpeedOf(baud);
  // tcgetattr fails with ENOTTY on a file that is no terminal, which is reported as not a serial
  // port.
  if (::tcgetattr(fd, &settings) != 0 || speed == B0) {
    const int cause = speed == B0 ? EINVAL : errno;
    ::close(fd);
    throw LinkError("cannot open " + name + ": " + (cause == ENOTTY ? "not a serial port" : SystemReason(cause)));
  }
  ::cfmakeraw(&settings);
  // cfmakeraw gives 8 data bits without parity, echo or line editing; CLOCAL ignores the modem
  // control lines and CREAD turns the receiver on. Clearing CSTOPB and CRTSCTS leaves one stop bit
  // and no hardware flow control.
  settings.c_cflag |= CLOCAL | CREAD;
  settings.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | CRTSCTS);
  ::cfsetispeed(&settings, speed);
  ::cfsetospeed(&settings, speed);
  if (::tcsetattr(fd, TCSANOW, &settings) != 0) {
    const int cause = errno;
    ::close(fd);
    throw LinkError("cannot open " + name + ": " + SystemReason(cause));
  }
  return std::make_unique<TerminalPort>(fd, name);
}

}  // namespace

std::unique_ptr<Port> OpenSerialPort(const std::string& name, int baud) {
  sp_port* port = nullptr;
  // A name libserialport cannot look up, such as a pseudo-terminal, is opened as a plain terminal
  // instead.
  if (sp_get_port_by_name(name.c_str(), &port) != SP_OK) return OpenTerminal(name, baud);
  const auto fail = [&name, port](const std::string& reason) {
    sp_free_port(port);
    throw LinkError("cannot open " + name + ": " + reason);
  };
  if (sp_open(port, SP_MODE_READ_WRITE) != SP_OK) {
    // The error code is read before sp_free_port, so CannotOpen gets the reason for the failed
    // open.
    const int cause = sp_last_error_code();
    sp_free_port(port);
    CannotOpen(name, cause);
  }
  int fd = -1;
  if (sp_set_baudrate(port, baud) != SP_OK || sp_set_bits(port, 8) != SP_OK ||
      sp_set_parity(port, SP_PARITY_NONE) != SP_OK || sp_set_stopbits(port, 1) != SP_OK ||
      sp_set_flowcontrol(port, SP_FLOWCONTROL_NONE) != SP_OK || sp_get_port_handle(port, &fd) != SP_OK) {
    // The message is read before sp_close, so it is the failed call's; fail then frees the port
    // and throws.
    const std::string reason = LastError();
    sp_close(port);
    fail(reason);
  }
  try {
    // The descriptor belongs to libserialport, so on failure it is closed through sp_close rather
    // than close.
    Claim(fd, name);
  } catch (const LinkError&) {
    sp_close(port);
    sp_free_port(port);
    throw;
  }
  return std::make_unique<SerialPort>(port, fd, name);
}

std::vector<PortInfo> ListSerialPorts() {
  sp_port** list = nullptr;
  if (sp_list_ports(&list) != SP_OK) throw LinkError("cannot list the serial ports: " + LastError());
  std::vector<PortInfo> ports;
  for (sp_port** p = list; *p != nullptr; ++p) {
    PortInfo info;
    info.name = sp_get_port_name(*p);
    if (const char* description = sp_get_port_description(*p)) info.description = description;
    // Only USB ports get vendor and product ids; the others keep -1.
    if (sp_get_port_transport(*p) == SP_TRANSPORT_USB) sp_get_port_usb_vid_pid(*p, &info.usbVendor, &info.usbProduct);
    ports.push_back(std::move(info));
  }
  sp_free_port_list(list);
  // libserialport's order is replaced by name order, so the same ports come back in the same
  // order.
  std::sort(ports.begin(), ports.end(), [](const PortInfo& a, const PortInfo& b) { return a.name < b.name; });
  return ports;
}

}  // namespace velmora::machine
