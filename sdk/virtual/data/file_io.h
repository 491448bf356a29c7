// What the file formats share: files that close themselves, error texts and
// the host's byte order.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

namespace tvx::files {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Stores `message` in *error (when given); returns false.
bool set(std::string* error, std::string message);

// The file, or null with *error saying why.
File open_file(const char* path, const char* mode, std::string* error);

bool host_is_little_endian();

}  // namespace tvx::files
