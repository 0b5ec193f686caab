#pragma once
// Permission checks that hold even when the tests run as root (as CI does): root reads any
// file, so the work runs on a thread of its own whose file-system user is nobody. Changing it
// away from root drops that thread's right to override file permissions, and only that thread's.

#include <functional>

namespace tolva::testing {

// Runs `work` on a new thread with file-system user and group nobody, and waits for it.
void as_unprivileged_user(const std::function<void()>& work);

}  // namespace tolva::testing
