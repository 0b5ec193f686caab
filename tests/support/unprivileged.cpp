#include "unprivileged.hpp"

#include <gtest/gtest.h>
#include <sys/fsuid.h>

#include <thread>

namespace tolva::testing {

void as_unprivileged_user(const std::function<void()>& work) {
  constexpr unsigned nobody = 65534;
  std::thread([&] {
    setfsgid(nobody);
    setfsuid(nobody);
    // setfsuid answers with the previous value; asking again shows whether the change held.
    ASSERT_EQ(static_cast<unsigned>(setfsuid(nobody)), nobody) << "could not become nobody";
    work();
  }).join();
}

}  // namespace tolva::testing
