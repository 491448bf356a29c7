/*
 * Opens, reads and writes whole files for the data formats, reporting failure as false or a null
 * File plus a message in *error. Written text reaches its path only through a final rename, and
 * text that was read reaches the caller only after the last chunk arrived without error.
 */
#include "data/files.h"
#include "data/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tvx::files {

bool set(std::string* error, std::string message) {
    if (error) *error = std::move(message);
    return false;
}

File open_file(const char* path, const char* mode, std::string* error) {
    if (!path) {
        set(error, "no file name");
        return nullptr;
    }
    // A null File is fine here: unique_ptr does not call its deleter on null, so fclose never sees
    // it.
    File f(std::fopen(path, mode));
    if (!f) set(error, std::string("cannot open ") + shown(path) + ": " + std::strerror(errno));
    return f;
}

bool host_is_little_endian() {
    const std::uint16_t one = 1;
    std::uint8_t first;
    std::memcpy(&first, &one, 1);
    return first == 1;
}

bool write_text_file(const char* path, const std::string& text, std::string* error) {
    if (!path) return set(error, "no file name");
    static std::atomic<unsigned> counter{0};
    std::string temp;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temp = std::string(path) + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter++);
        // O_EXCL refuses an existing name, so a leftover temporary file is never overwritten;
        // EEXIST just moves on to the next counter value.
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return set(error, std::string("cannot open ") + path + ": " + std::strerror(errno));
    File f(::fdopen(fd, "wb"));
    if (!f) {
        const int code = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        return set(error, std::string("cannot write ") + path + ": " + std::strerror(code));
    }
    bool ok = std::fwrite(text.data(), 1, text.size(), f.get()) == text.size() && std::fflush(f.get()) == 0 &&
              ::fsync(::fileno(f.get())) == 0;
    // Saved now, because closing the file and unlinking may change errno before the message is
    // built.
    int code = errno;
    f.reset();
    if (ok && ::rename(temp.c_str(), path) != 0) {
        ok = false;
        code = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        return set(error, std::string("cannot write ") + path + ": " + std::strerror(code));
    }
    return true;
}

bool read_text_file(const char* path, std::size_t max_bytes, std::string* text, std::string* error) {
    File f = open_file(path, "rb", error);
    if (!f) return false;
    std::string result;
    char chunk[4096];
    std::size_t n;
    // fread returns 0 both at the end and on an error; ferror below tells them apart.
    while ((n = std::fread(chunk, 1, sizeof chunk, f.get())) > 0) {
        // Checked before appending: exactly max_bytes still passes.
        if (result.size() + n > max_bytes)
            return set(error, std::string(path) + " is too large for a settings file");
        result.append(chunk, n);
    }
    if (std::ferror(f.get())) return set(error, std::string("cannot read ") + path + ": " + std::strerror(errno));
    *text = std::move(result);
    return true;
}

}  // namespace tvx::files
