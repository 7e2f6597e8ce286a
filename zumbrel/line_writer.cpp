/*
 * Pushes each line out in full while holding one mutex, so lines from threads sharing a writer do
 * not mix. In interruptible mode a full pipe puts the writer to sleep in poll on both the
 * descriptor and an eventfd, and close() signals that eventfd before it asks for the mutex, which
 * the sleeping writer still holds.
 */
#include "zumbrel/line_writer.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "base/file.h"

namespace zumbrel {

LineWriter::LineWriter(int fd, bool owns, bool interruptible) : fd_(fd), owns_(owns) {
  if (interruptible) {
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    int fl = ::fcntl(fd_, F_GETFL);
    if (fl >= 0) ::fcntl(fd_, F_SETFL, fl | O_NONBLOCK);
  }
}

LineWriter::~LineWriter() {
  close();
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

ambervale::Result<void> LineWriter::write(std::string_view line) {
  std::lock_guard l(mu_);
  if (closed_) return ambervale::Fail("write: the stream is closed");
  if (wakeFd_ < 0) return ambervale::WriteAll(fd_, line);
  while (!line.empty()) {
    ssize_t n = ::write(fd_, line.data(), line.size());
    if (n >= 0) {
      line.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return std::unexpected(ambervale::SystemError("write", errno));
    pollfd fds[2] = {{fd_, POLLOUT, 0}, {wakeFd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
      return std::unexpected(ambervale::SystemError("poll", errno));
    }
    // Nothing reads the eventfd, so once signalled it stays readable and any later wait ends here
    // too.
    if (fds[1].revents & POLLIN) return ambervale::Fail("write: the stream is closed");
  }
  return {};
}

void LineWriter::close() {
  if (wakeFd_ >= 0) {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
  }
  std::lock_guard l(mu_);
  if (closed_) return;
  closed_ = true;
  if (owns_ && fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace zumbrel
