/*
 * Checks how the program settles on its configuration file: the first argument made absolute, else
 * config.yaml beside the executable, or the user's own when just that one exists. The path
 * functions are tested on given text first, then choose_config_path with the real current
 * directory, executable and environment. The environment belongs to the whole process, so the
 * tests change it through ScopedEnv, which puts the old values back.
 */
#include "startup/config_path.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "temp_dir.hpp"

namespace tolva {
namespace {

// Sets an environment variable for one scope (nullptr: unset), restoring it after.
class ScopedEnv {
 public:
  // Saves the old value before setting the new one. A null `value` removes the variable, while an
  // empty string leaves it set but empty, which is a separate case in the tests.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    set(value);
  }
  ~ScopedEnv() { set(old_ ? old_->c_str() : nullptr); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void set(const char* value) {
    if (value) {
      ::setenv(name_, value, 1);
    } else {
      ::unsetenv(name_);
    }
  }
  // Not copied: the name must outlive the guard, as the literals used here do.
  const char* name_;
  // Empty when the variable was unset before, and then the destructor unsets it again rather than
  // leaving it blank.
  std::optional<std::string> old_;
};

TEST(ConfigPath, MakesPathsAbsoluteTextually) {
  // Nothing needs to exist on disk: `..` takes away the name before it, and at the root it has no
  // effect. From /home/user, ../../../../config.yaml uses two steps to reach / and the other two
  // change nothing. Three dots are an ordinary name.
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
    // Compares the text, because std::filesystem::path treats /abs//twice and /abs/twice as equal.
    EXPECT_EQ(lexically_absolute(c.path, c.current_dir).native(), c.absolute)
        << c.path << " in " << c.current_dir;
  }
}

TEST(ConfigPath, DefaultIsConfigYamlNextToTheExecutable) {
  EXPECT_EQ(default_config_path("/opt/tolva/bin/tolva-sampler").native(),
            "/opt/tolva/bin/config.yaml");
  EXPECT_EQ(default_config_path("/tolva-sampler").native(), "/config.yaml");
}

TEST(ConfigPath, TheUsersOwnIsUnderXdgConfigHomeOrDotConfig) {
  // XDG_CONFIG_HOME counts if it is an absolute path; unset, empty or relative, it gives way to
  // .config under HOME. With neither usable there is no path.
  const struct {
    const char* xdg_config_home;
    const char* home;
    std::optional<std::string> path;
  } cases[] = {
      {"/home/ana/conf", "/home/ana", "/home/ana/conf/tolva-sampler/config.yaml"},
      {"/home/ana/conf", nullptr, "/home/ana/conf/tolva-sampler/config.yaml"},
      {nullptr, "/home/ana", "/home/ana/.config/tolva-sampler/config.yaml"},
      {"", "/home/ana", "/home/ana/.config/tolva-sampler/config.yaml"},
      {"relative/conf", "/home/ana", "/home/ana/.config/tolva-sampler/config.yaml"},
      {nullptr, nullptr, std::nullopt},
      {"", "", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto path = user_config_path(c.xdg_config_home, c.home);
    EXPECT_EQ(path ? std::optional<std::string>(path->native()) : std::nullopt, c.path)
        << (c.xdg_config_home ? c.xdg_config_home : "(unset)") << ", "
        << (c.home ? c.home : "(unset)");
  }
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
  // sets/.. cancels out textually, so no such directory is needed. The last argument is not valid
  // UTF-8 and still causes no error, since the first one decides.
  const auto chosen = choose_config_path({"tolva-sampler", "sets/../live.yaml", "ignored", "\xFF"});
  ASSERT_TRUE(chosen) << chosen.error().display();
  EXPECT_EQ(*chosen, cwd / "live.yaml");

  const auto absolute = choose_config_path({"tolva-sampler", "/srv/config.yaml"});
  ASSERT_TRUE(absolute);
  EXPECT_EQ(absolute->native(), "/srv/config.yaml");

  // An empty home and no XDG_CONFIG_HOME keep a configuration of whoever runs the tests from being
  // found.
  testing::TempDir empty_home;
  const ScopedEnv xdg_env("XDG_CONFIG_HOME", nullptr);
  const ScopedEnv home_env("HOME", empty_home.path().c_str());
  const auto fallback = choose_config_path({"tolva-sampler"});
  ASSERT_TRUE(fallback) << fallback.error().display();
  EXPECT_EQ(*fallback, this_test_program().parent_path() / "config.yaml");

  // Even the program's name may be missing; the guards above are still in force, so the result is
  // the same fallback.
  const auto no_name = choose_config_path({});
  ASSERT_TRUE(no_name);
  EXPECT_EQ(*no_name, *fallback);
}

// No config.yaml lies beside this test program, so the user's own is taken when it exists.
TEST(ConfigPath, WithoutArgumentTheUsersOwnComesAfterTheOneBesideTheExecutable) {
  const auto beside = this_test_program().parent_path() / "config.yaml";
  // A file there would win over the user's own and make the cases below meaningless.
  ASSERT_FALSE(std::filesystem::exists(beside));
  testing::TempDir dir;
  const auto xdg = (dir.path() / "xdg").string();
  const auto home = (dir.path() / "home").string();
  // In the last case the file under HOME is passed over, because XDG_CONFIG_HOME is set and
  // replaces that place even with nothing in it.
  const struct {
    std::string name;
    const char* xdg_config_home;
    std::string existing;  // written before choosing, relative to `dir`
    std::filesystem::path chosen;
  } cases[] = {
      {"neither exists", xdg.c_str(), "", beside},
      {"under XDG_CONFIG_HOME", xdg.c_str(), "xdg/tolva-sampler/config.yaml",
       dir.path() / "xdg/tolva-sampler/config.yaml"},
      {"XDG_CONFIG_HOME unset", nullptr, "home/.config/tolva-sampler/config.yaml",
       dir.path() / "home/.config/tolva-sampler/config.yaml"},
      {"XDG_CONFIG_HOME empty", "", "home/.config/tolva-sampler/config.yaml",
       dir.path() / "home/.config/tolva-sampler/config.yaml"},
      {"only under the other place", xdg.c_str(), "home/.config/tolva-sampler/config.yaml", beside},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case wrote, which could otherwise still be found.
    std::filesystem::remove_all(dir.path() / "xdg");
    std::filesystem::remove_all(dir.path() / "home");
    if (!c.existing.empty()) dir.write(c.existing, "banks: []\n");
    const ScopedEnv xdg_env("XDG_CONFIG_HOME", c.xdg_config_home);
    const ScopedEnv home_env("HOME", home.c_str());
    const auto chosen = choose_config_path({"tolva-sampler"});
    ASSERT_TRUE(chosen) << chosen.error().display();
    EXPECT_EQ(*chosen, c.chosen);
    // An argument is taken as it is, whatever exists.
    const auto given = choose_config_path({"tolva-sampler", "/srv/config.yaml"});
    ASSERT_TRUE(given);
    EXPECT_EQ(given->native(), "/srv/config.yaml");
  }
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
  // These errors are built directly from errno values, without making a system call fail. On Linux
  // ENOENT is 2 and EACCES is 13, the codes that the displayed texts end with.
  const ConfigPathError current_dir(ConfigPathError::CurrentDir{IoError::from_errno(ENOENT)});
  EXPECT_EQ(current_dir.display(),
            "Failed to get the current directory: No such file or directory (os error 2)");
  EXPECT_EQ(current_dir.debug(),
            "CurrentDir { source: Os { code: 2, kind: NotFound, message: \"No such file or "
            "directory\" } }");
  // Unlike the argument error above, this one wraps a system error and hands it out as its source.
  ASSERT_NE(current_dir.source(), nullptr);
  const ConfigPathError executable(ConfigPathError::ExecutablePath{IoError::from_errno(EACCES)});
  EXPECT_EQ(executable.display(),
            "Failed to get the executable's path: Permission denied (os error 13)");
}

}  // namespace
}  // namespace tolva
