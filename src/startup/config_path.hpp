#pragma once
// Choosing the configuration file: the first argument after the program's name; without one,
// "config.yaml" next to the executable, else the user's own, else the first of them again (so
// that a missing file is reported there); then made absolute purely textually.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/error_enum.hpp"
#include "base/io_error.hpp"

namespace tolva {

// Why no configuration path could be worked out.
//   NotUnicode:     "{what} is not valid UTF-8: {text quoted}"
//                   NotUnicode { what: "...", text: "..." }
//   CurrentDir:     "Failed to get the current directory: {source}"   CurrentDir { source: ... }
//   ExecutablePath: "Failed to get the executable's path: {source}"
//                   ExecutablePath { source: ... }
class ConfigPathError final : public ErrorEnum<ConfigPathError> {
 public:
  struct NotUnicode {
    std::string what;  // "The command-line argument", "The current directory", ...
    std::string text;  // the offending bytes
    static constexpr auto shape = debug_form::record("NotUnicode", "what", "text");
    std::string display() const {
      return what + " is not valid UTF-8: " + debug_form::quoted(text);
    }
  };
  struct CurrentDir {
    IoError source;
    static constexpr auto shape = debug_form::record("CurrentDir", "source");
    std::string display() const {
      return "Failed to get the current directory: " + source.display();
    }
  };
  struct ExecutablePath {
    IoError source;
    static constexpr auto shape = debug_form::record("ExecutablePath", "source");
    std::string display() const {
      return "Failed to get the executable's path: " + source.display();
    }
  };
  using Variant = std::variant<NotUnicode, CurrentDir, ExecutablePath>;

  ConfigPathError(Variant variant) : variant_(std::move(variant)) {}  // NOLINT: implicit

 private:
  friend ErrorEnum;
  Variant variant_;
};

// `path` made absolute against `current_dir` (itself absolute) without touching the file
// system: "." components dropped, each ".." removes the component before it but never the
// root, repeated and trailing separators dropped.
[[nodiscard]] std::filesystem::path lexically_absolute(const std::filesystem::path& path,
                                                       const std::filesystem::path& current_dir);

// "config.yaml" in the directory of `executable`.
[[nodiscard]] std::filesystem::path default_config_path(const std::filesystem::path& executable);

// The user's configuration file, $XDG_CONFIG_HOME/tolva-sampler/config.yaml, with ~/.config
// for XDG_CONFIG_HOME when that is unset, empty or relative (which the XDG base directories
// ignore); none without a home either. The arguments are the variables' values.
[[nodiscard]] std::optional<std::filesystem::path> user_config_path(const char* xdg_config_home,
                                                                    const char* home);

// The full path of the running executable.
[[nodiscard]] std::expected<std::filesystem::path, ConfigPathError> executable_path();

// The absolute configuration path for the argument list (program name first; arguments after
// the first one used are never looked at). Without an argument: default_config_path when
// anything is there, else user_config_path (from the environment) when that file exists, else
// default_config_path.
[[nodiscard]] std::expected<std::filesystem::path, ConfigPathError> choose_config_path(
    const std::vector<std::string>& args);

}  // namespace tolva
