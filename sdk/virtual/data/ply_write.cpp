/*
 * Checks a PlyData and writes it as a PLY file, in little-endian binary or as text. write_ply
 * validates the array lengths and face indices, opens the file, builds a header from the arrays
 * that are not empty, then sends every vertex and face through Writer in the order the header
 * declared. Writer gathers bytes and remembers a failed write, so success is known only once
 * finish has run, which must happen before the file is closed.
 */
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

#include "data/file_io.h"
#include "data/files.h"

namespace tvx::files {
namespace {

// Output through a large buffer: a full point map is millions of vertices.
class Writer {
public:
    // The spare 512 bytes let a number be appended to an almost full buffer without reallocating:
    // flushing comes after the append, and one number takes at most 40 bytes.
    explicit Writer(std::FILE* f) : file_(f) { buffer_.reserve(kChunk + 512); }

    void text(const char* s, std::size_t n) {
        buffer_.append(s, n);
        flush_if_full();
    }
    void text(const std::string& s) { text(s.data(), s.size()); }

    // Emits exactly sizeof(T) bytes, so the element type must have the width the header declares:
    // eight bytes for double, four for uint, one for uchar.
    template <class T>
    void binary(T value) {
        char raw[sizeof(T)];
        std::memcpy(raw, &value, sizeof raw);
        if (!host_is_little_endian()) std::reverse(raw, raw + sizeof raw);
        text(raw, sizeof raw);
    }

    template <class T>
    void ascii(T value, char separator) {
        // to_chars is given one byte less than the array, which keeps room for the separator.
        // Without a precision it writes the shortest digits that read back as the same double.
        char out[40];
        auto result = std::to_chars(out, out + sizeof out - 1, value);
        *result.ptr++ = separator;
        text(out, static_cast<std::size_t>(result.ptr - out));
    }

    // Must be the last call: there is no flushing destructor, so anything below one chunk would
    // otherwise stay in the buffer. The fflush catches errors that stdio held back.
    bool finish() {
        flush();
        return ok_ && std::fflush(file_) == 0;
    }

private:
    static constexpr std::size_t kChunk = 1 << 20;

    void flush_if_full() {
        if (buffer_.size() >= kChunk) flush();
    }
    // The buffer is cleared even when the write fails, which keeps memory bounded for the
    // remaining output; ok_ never goes back to true.
    void flush() {
        if (!buffer_.empty() && std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size())
            ok_ = false;
        buffer_.clear();
    }

    std::FILE* file_;
    std::string buffer_;
    bool ok_ = true;
};

}  // namespace

bool write_ply(const char* path, const PlyData& data, bool binary, std::string* error) {
    const std::size_t n = data.xyz.size() / 3;
    // With 12 coordinates n is 4, so rgb and normals must hold 0 or 12 values, pixel and
    // confidence 0 or 4. These checks come before the open, because "wb" truncates a file that
    // already exists.
    if (data.xyz.size() % 3 != 0 || (!data.rgb.empty() && data.rgb.size() != n * 3) ||
        (!data.normals.empty() && data.normals.size() != n * 3) ||
        (!data.pixel.empty() && data.pixel.size() != n) || (!data.confidence.empty() && data.confidence.size() != n) ||
        data.faces.size() % 3 != 0)
        return set(error, "inconsistent point data");
    for (std::uint32_t index : data.faces)
        if (index >= n) return set(error, "face refers to a missing vertex");
    File f = open_file(path, "wb", error);
    if (!f) return false;

    std::string header = "ply\nformat ";
    header += binary ? "binary_little_endian 1.0\n" : "ascii 1.0\n";
    if (data.grid_width > 0 && data.grid_height > 0)
        header += "comment grid " + std::to_string(data.grid_width) + " " +
                  std::to_string(data.grid_height) + "\n";
    header += "element vertex " + std::to_string(n) + "\n";
    // The property order here must match the order of writes in the vertex loop, as a binary
    // vertex carries no markers of its own.
    header += "property double x\nproperty double y\nproperty double z\n";
    if (!data.rgb.empty()) header += "property uchar red\nproperty uchar green\nproperty uchar blue\n";
    if (!data.normals.empty()) header += "property double nx\nproperty double ny\nproperty double nz\n";
    if (!data.pixel.empty()) header += "property uint pixel\n";
    if (!data.confidence.empty()) header += "property double confidence\n";
    if (!data.faces.empty())
        header += "element face " + std::to_string(data.faces.size() / 3) +
                  "\nproperty list uchar uint vertex_indices\n";
    header += "end_header\n";

    Writer out(f.get());
    out.text(header);
    for (std::size_t v = 0; v < n; ++v) {
        // The last value of a line ends it; the others are followed by a space.
        const bool more_after_normals = !data.pixel.empty() || !data.confidence.empty();
        // With only xyz and pixel present, more_after_xyz is true, so z is followed by a space and
        // the pixel index ends the line.
        const bool more_after_rgb = !data.normals.empty() || more_after_normals;
        const bool more_after_xyz = !data.rgb.empty() || more_after_rgb;
        for (int k = 0; k < 3; ++k) {
            if (binary) out.binary(data.xyz[v * 3 + k]);
            else out.ascii(data.xyz[v * 3 + k], k < 2 || more_after_xyz ? ' ' : '\n');
        }
        if (!data.rgb.empty()) {
            for (int k = 0; k < 3; ++k) {
                if (binary) out.binary(data.rgb[v * 3 + k]);
                else out.ascii(static_cast<unsigned>(data.rgb[v * 3 + k]), k < 2 || more_after_rgb ? ' ' : '\n');
            }
        }
        if (!data.normals.empty()) {
            for (int k = 0; k < 3; ++k) {
                if (binary) out.binary(data.normals[v * 3 + k]);
                else out.ascii(data.normals[v * 3 + k], k < 2 || more_after_normals ? ' ' : '\n');
            }
        }
        if (!data.pixel.empty()) {
            if (binary) out.binary(data.pixel[v]);
            else out.ascii(data.pixel[v], data.confidence.empty() ? '\n' : ' ');
        }
        if (!data.confidence.empty()) {
            if (binary) out.binary(data.confidence[v]);
            else out.ascii(data.confidence[v], '\n');
        }
    }
    for (std::size_t t = 0; t < data.faces.size(); t += 3) {
        if (binary) {
            // A binary face is the count byte and three four-byte indices, 13 bytes; as text it
            // reads like "3 0 1 2".
            out.binary(std::uint8_t{3});
            for (int k = 0; k < 3; ++k) out.binary(data.faces[t + k]);
        } else {
            out.text("3 ", 2);
            for (int k = 0; k < 3; ++k) out.ascii(data.faces[t + k], k < 2 ? ' ' : '\n');
        }
    }
    bool ok = out.finish();
    f.reset();
    if (!ok) {
        // A partly written file is not left behind under the requested name.
        std::remove(path);
        return set(error, std::string("cannot write ") + shown(path) + ": " + std::strerror(errno));
    }
    return true;
}

}  // namespace tvx::files
