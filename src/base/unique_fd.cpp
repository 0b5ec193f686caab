#include "base/unique_fd.hpp"

#include <unistd.h>

namespace tolva {

void UniqueFd::reset() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

}  // namespace tolva
