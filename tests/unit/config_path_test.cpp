#include "startup/config_path.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

namespace tolva {
namespace {

TEST(ConfigPath, MakesPathsAbsoluteTextually) {
  const struct {
    std::string path;
    std::string current_dir;
    std::string absolute;
  } cases[] = {
      {"config.yaml", "/home/user", "/home/user/config.yaml"},
      {"./config.yaml", "/home/user", "/home/user/config.yaml"},
      {"sets/./live.yaml", "/home/user", "/home/user/sets/live.yaml"},
      {"sets/../config.yaml", "/home/user", "/home/user/config.yaml"},
      {"../config.yaml", "/home/user", "/home/config.yaml"},
      {"../../../../config.yaml", "/home/user", "/config.yaml"},
      {"/etc/../../x.yaml", "/home/user", "/x.yaml"},
      {"/..", "/home/user", "/"},
      {"..", "/", "/"},
      {".", "/home/user", "/home/user"},
      {"", "/home/user", "/home/user"},
      {"/abs/config.yaml", "/home/user", "/abs/config.yaml"},
      {"/abs//twice///config.yaml", "/home/user", "/abs/twice/config.yaml"},
      {"dir/", "/home/user", "/home/user/dir"},
      {"a/b/../../c/./d.yaml", "/", "/c/d.yaml"},
      {"missing/but/fine.yaml", "/tmp", "/tmp/missing/but/fine.yaml"},
      {"...", "/home", "/home/..."},
      {"caf\xC3\xA9 set/config.yaml", "/home", "/home/caf\xC3\xA9 set/config.yaml"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lexically_absolute(c.path, c.current_dir).native(), c.absolute)
        << c.path << " in " << c.current_dir;
  }
}

TEST(ConfigPath, DefaultIsConfigYamlNextToTheExecutable) {
  EXPECT_EQ(default_config_path("/opt/tolva/bin/tolva-sampler").native(),
            "/opt/tolva/bin/config.yaml");
  EXPECT_EQ(default_config_path("/tolva-sampler").native(), "/config.yaml");
}

// This test program's own file, as the build placed it.
std::filesystem::path this_test_program() {
  return std::filesystem::canonical(TOLVA_TEST_PROGRAM);
}

TEST(ConfigPath, FindsItsOwnExecutable) {
  const auto executable = executable_path();
  ASSERT_TRUE(executable) << executable.error().display();
  EXPECT_TRUE(executable->is_absolute());
  EXPECT_EQ(*executable, this_test_program());
}

TEST(ConfigPath, ChoosesTheFirstArgumentOrTheDefault) {
  const auto cwd = std::filesystem::current_path();
  const auto chosen = choose_config_path({"tolva-sampler", "sets/../live.yaml", "ignored", "\xFF"});
  ASSERT_TRUE(chosen) << chosen.error().display();
  EXPECT_EQ(*chosen, cwd / "live.yaml");

  const auto absolute = choose_config_path({"tolva-sampler", "/srv/config.yaml"});
  ASSERT_TRUE(absolute);
  EXPECT_EQ(absolute->native(), "/srv/config.yaml");

  const auto fallback = choose_config_path({"tolva-sampler"});
  ASSERT_TRUE(fallback) << fallback.error().display();
  EXPECT_EQ(*fallback, this_test_program().parent_path() / "config.yaml");

  const auto no_name = choose_config_path({});
  ASSERT_TRUE(no_name);
  EXPECT_EQ(*no_name, *fallback);
}

TEST(ConfigPath, RejectsArgumentsThatAreNotUtf8) {
  const auto chosen = choose_config_path({"tolva-sampler", "bad\xFFname.yaml"});
  ASSERT_FALSE(chosen);
  EXPECT_EQ(chosen.error().display(),
            "The command-line argument is not valid UTF-8: \"bad\\xffname.yaml\"");
  EXPECT_EQ(chosen.error().debug(),
            "NotUnicode { what: \"The command-line argument\", text: \"bad\\xffname.yaml\" }");
  EXPECT_EQ(chosen.error().source(), nullptr);
}

TEST(ConfigPath, ErrorTextsOfTheOtherFailures) {
  const ConfigPathError current_dir(ConfigPathError::CurrentDir{IoError::from_errno(ENOENT)});
  EXPECT_EQ(current_dir.display(),
            "Failed to get the current directory: No such file or directory (os error 2)");
  EXPECT_EQ(current_dir.debug(),
            "CurrentDir { source: Os { code: 2, kind: NotFound, message: \"No such file or "
            "directory\" } }");
  ASSERT_NE(current_dir.source(), nullptr);
  const ConfigPathError executable(ConfigPathError::ExecutablePath{IoError::from_errno(EACCES)});
  EXPECT_EQ(executable.display(),
            "Failed to get the executable's path: Permission denied (os error 13)");
}

}  // namespace
}  // namespace tolva
