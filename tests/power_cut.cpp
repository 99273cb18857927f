// Cuts the power to the ext4 file system holding the path given, as far as
// the file system can tell: EXT4_IOC_SHUTDOWN without flushing its journal,
// so that only what was already on the disk survives the next mount.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// From the kernel's fs/ext4/ext4.h, which no installed header gives.
constexpr unsigned long kExt4Shutdown = _IOR('X', 125, std::uint32_t);
constexpr std::uint32_t kGoingNoLogFlush = 2;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    (void)std::fprintf(stderr, "usage: edcalc_power_cut PATH\n");
    return 64;
  }
  const int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  std::uint32_t flags = kGoingNoLogFlush;
  if (fd < 0 || ::ioctl(fd, kExt4Shutdown, &flags) != 0) {
    (void)std::fprintf(stderr, "edcalc_power_cut: %s: %s\n", argv[1], std::strerror(errno));
    return 1;
  }
  (void)::close(fd);
  return 0;
}
