#include <gtest/gtest.h>

#include <string_view>

#include "config/config_reader.hpp"

namespace tolva {
namespace {

// A text without any storage behind it (as an empty buffer gives) is simply empty.
TEST(ConfigReaderEmptyText, NullStorageIsAnEmptyDocument) {
  const auto config = read_config(std::string_view());
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error().display(), "EOF while parsing a value");
}

}  // namespace
}  // namespace tolva
