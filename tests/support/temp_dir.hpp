#pragma once
// A fresh directory under the system's temporary directory, removed with everything in it when
// the object goes.

#include <filesystem>
#include <string_view>

namespace tolva::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  // Writes `content` to `relative` below the directory (creating parents) and returns its path.
  std::filesystem::path write(const std::filesystem::path& relative,
                              std::string_view content) const;

 private:
  std::filesystem::path path_;
};

}  // namespace tolva::testing
