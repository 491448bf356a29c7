// Wavefront OBJ meshes: vertices and faces only; what else a file holds
// (texture coordinates, normals, groups, materials) is skipped.
#include <sys/stat.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <new>

#include "data/file_io.h"
#include "data/files.h"

namespace tvx::files {
namespace {

// Bounds on what one file may ask the process to hold.
constexpr std::size_t kMaxObjVertices = 20'000'000;
// Counted after polygons are split, so a face with four corners uses up two.
constexpr std::size_t kMaxObjTriangles = 20'000'000;
constexpr std::size_t kMaxObjLine = 1 << 20;

// The newline is not in this list; read_obj strips it from the line's end itself. The carriage
// return is, which takes care of files with CRLF line ends.
bool obj_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

// Splits a line into whitespace-separated words, in place.
class ObjWords {
public:
    ObjWords(const char* begin, const char* end) : at_(begin), end_(end) {}
    // The word is a view into the line buffer, not a copy. It holds until the next getline call,
    // which may overwrite or move that buffer.
    bool next(std::string_view* word) {
        while (at_ < end_ && obj_space(*at_)) ++at_;
        if (at_ == end_) return false;
        const char* start = at_;
        while (at_ < end_ && !obj_space(*at_)) ++at_;
        *word = std::string_view(start, at_ - start);
        return true;
    }

private:
    const char* at_;
    const char* end_;
};

// The number must fill the whole word, so "1.5x" fails, and so do "nan" and "inf", which
// from_chars itself would accept.
bool obj_number(std::string_view word, double* value) {
    const char* end = word.data() + word.size();
    auto [ptr, ec] = std::from_chars(word.data(), end, *value);
    return ec == std::errc() && ptr == end && std::isfinite(*value);
}

// The vertex of one face corner ("i", "i/t", "i//n", "i/t/n"), 0-based;
// negative indices count back from the vertices read so far. Checked against
// those read by the file's end.
bool obj_corner(std::string_view word, std::size_t vertices_so_far, std::int64_t* index) {
    // Without a slash, find returns npos and substr keeps the whole word. What follows the first
    // slash is not looked at.
    const std::string_view head = word.substr(0, word.find('/'));
    long long i = 0;
    auto [ptr, ec] = std::from_chars(head.data(), head.data() + head.size(), i);
    // OBJ counts vertices from 1, so 0 names none.
    if (ec != std::errc() || ptr != head.data() + head.size() || i == 0) return false;
    if (i < 0) {
        if (static_cast<unsigned long long>(-i) > vertices_so_far) return false;
        *index = static_cast<std::int64_t>(vertices_so_far) + i;
    } else {
        *index = i - 1;
    }
    return true;
}

}  // namespace

bool read_obj(const char* path, PlyData* data, std::string* error) {
    File f = open_file(path, "rb", error);
    if (!f) return false;
    struct stat st;
    if (fstat(fileno(f.get()), &st) != 0 || !S_ISREG(st.st_mode))
        return set(error, shown(path) + " is not a regular file");

    // Filled separately and moved into *data at the very end, so a failed read leaves the caller's
    // data as they were.
    PlyData result;
    std::vector<std::int64_t> corners;
    std::size_t number = 0;
    // Captures `number` by reference, so a message carries the line being read at the time of the
    // failure.
    auto fail = [&](const std::string& why) { return set(error, "OBJ line " + std::to_string(number) + ": " + why); };
    char* line = nullptr;
    std::size_t capacity = 0;
    // Frees the getline buffer on every way out, including the early returns. It holds the address
    // of `line`, not its value, because getline may move the buffer as it grows.
    struct FreeLine {
        char** line;
        ~FreeLine() { std::free(*line); }
    } free_line{&line};
    try {
        ssize_t got;
        while ((got = ::getline(&line, &capacity, f.get())) >= 0) {
            ++number;
            const std::size_t length = static_cast<std::size_t>(got);
            if (length > kMaxObjLine) return fail("longer than 1 MiB");
            if (std::memchr(line, '\0', length)) return fail("holds a zero byte: not a text file");
            const char* end = line + length;
            // A # starts a comment, even in the middle of a line; the rest is cut off before any
            // word is read.
            if (const void* hash = std::memchr(line, '#', length)) end = static_cast<const char*>(hash);
            while (end > line && (end[-1] == '\n' || obj_space(end[-1]))) --end;
            ObjWords words(line, end);
            std::string_view keyword;
            if (!words.next(&keyword)) continue;
            if (keyword == "v") {
                double xyz[3];
                std::string_view word;
                int count = 0;
                while (words.next(&word)) {
                    double value;
                    if (!obj_number(word, &value)) return fail("vertex coordinate " + shown(word) +
                                                                 " is not a finite number");
                    // Further numbers must still be valid, but just the first three are kept, so a
                    // w or a colour is dropped.
                    if (count < 3) xyz[count] = value;
                    ++count;
                }
                // x y z, optionally w, or a colour r g b after x y z.
                if (count != 3 && count != 4 && count != 6)
                    return fail("a vertex has " + std::to_string(count) + " numbers, not 3, 4 or 6");
                if (result.xyz.size() / 3 >= kMaxObjVertices) return fail("more than 20,000,000 vertices");
                result.xyz.insert(result.xyz.end(), xyz, xyz + 3);
            } else if (keyword == "f") {
                corners.clear();
                std::string_view word;
                while (words.next(&word)) {
                    std::int64_t index;
                    if (!obj_corner(word, result.xyz.size() / 3, &index))
                        return fail("face corner " + shown(word) + " names no vertex");
                    corners.push_back(index);
                }
                if (corners.size() < 3) return fail("a face has fewer than 3 corners");
                // A face with c corners makes c - 2 triangles. The test comes before any of them
                // is added, so the limit holds however long the face is.
                if (result.faces.size() / 3 + corners.size() - 2 > kMaxObjTriangles)
                    return fail("more than 20,000,000 triangles");
                // Polygons become triangle fans.
                for (std::size_t k = 2; k < corners.size(); ++k) {
                    const std::int64_t fan[3] = {corners[0], corners[k - 1], corners[k]};
                    for (std::int64_t v : fan) {
                        // Guards the narrowing to 32 bits below. Whether the vertex really exists
                        // can be settled only once the whole file has been read.
                        if (v >= static_cast<std::int64_t>(kMaxObjVertices)) return fail("a face corner lies past every vertex");
                        result.faces.push_back(static_cast<std::uint32_t>(v));
                    }
                }
            }
        }
    } catch (const std::bad_alloc&) {
        return set(error, "out of memory reading " + shown(path));
    }
    // getline returns a negative count both at the end of the file and on a read error, so the
    // stream is asked which it was.
    if (std::ferror(f.get())) return set(error, "cannot read " + shown(path));
    const std::size_t vertices = result.xyz.size() / 3;
    // Now that the vertex count is final, forward references can be checked. The message adds 1 to
    // return to OBJ's own numbering.
    for (std::size_t i = 0; i < result.faces.size(); ++i)
        if (result.faces[i] >= vertices)
            return set(error, "OBJ face refers to vertex " + std::to_string(result.faces[i] + 1) + " of " +
                                  std::to_string(vertices));
    if (result.faces.empty()) return set(error, "OBJ has no faces");
    *data = std::move(result);
    return true;
}

}  // namespace tvx::files
