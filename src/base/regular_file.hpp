#pragma once
// Opening a file that must be a plain file on disk (a sample), in a way that never waits: a
// FIFO without a writer, a terminal or a device would otherwise hold the opening thread for
// good, and /dev/zero or /dev/urandom would be read without end.

#include <expected>
#include <filesystem>

#include "base/file_reader.hpp"
#include "base/io_error.hpp"

namespace tolva {

// Opens `path` for reading without blocking (close-on-exec) and checks what it opened:
//   a directory:          Os error EISDIR, "Is a directory (os error 21)", as reading one says;
//   a FIFO, socket, character or block device:
//                         Custom { kind: InvalidInput, error: "not a regular file (a FIFO)" };
//   the system's refusal: its Os error.
// Reads on the returned file are blocking again, as a plain file's always are.
[[nodiscard]] std::expected<File, IoError> open_regular_file(const std::filesystem::path& path);

// "a FIFO", "a socket", "a character device", "a block device", "a directory", "a regular
// file": what a st_mode names, for messages.
[[nodiscard]] const char* file_type_name(unsigned mode);

}  // namespace tolva
