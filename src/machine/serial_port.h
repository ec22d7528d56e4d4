// The link to a machine: a byte pipe with deadlines. SerialPort is the real
// one (libserialport); tests drive the same interface through a
// pseudo-terminal, which SerialPort opens like any serial device.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::machine {

using Clock = std::chrono::steady_clock;

// The link failed or is gone; what() says why: "the link to /dev/ttyUSB0 is
// lost: Input/output error".
class LinkError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Port {
 public:
  virtual ~Port() = default;
  // Writes all of `bytes` by `deadline`. Throws LinkError when the port is
  // gone or the bytes could not all go by then.
  virtual void Write(std::string_view bytes, Clock::time_point deadline) = 0;
  // Waits up to `timeout` for bytes and reads what is there, up to `size`;
  // returns 0 when nothing came in time. Throws LinkError when the port is gone.
  virtual std::size_t Read(char* buffer, std::size_t size, std::chrono::milliseconds timeout) = 0;
  // Drops what came in and has not been read yet.
  virtual void DropInput() = 0;
  // Drops what was written and has not left for the device yet.
  virtual void DropOutput() = 0;
  virtual std::string Name() const = 0;
};

// Opens `name` ("/dev/ttyUSB0", a pseudo-terminal) at `baud` with 8 data bits,
// no parity, 1 stop bit and no flow control: through libserialport when it
// knows the device, else as a raw terminal (pseudo-terminals). Throws
// LinkError: "cannot open /dev/ttyUSB0: Permission denied".
std::unique_ptr<Port> OpenSerialPort(const std::string& name, int baud);

struct PortInfo {
  std::string name;         // "/dev/ttyUSB0"
  std::string description;  // "USB2.0-Serial" (empty when the system gives none)
  int usbVendor = -1;       // USB vendor and product ids; -1 when not a USB port
  int usbProduct = -1;
};

// The serial ports the system knows, by name. Throws LinkError when they cannot be listed.
std::vector<PortInfo> ListSerialPorts();

}  // namespace velmora::machine
