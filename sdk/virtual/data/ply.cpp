/*
 * Reads PLY files, in ASCII or in binary of either byte order, into points with optional colours,
 * normals, pixel indices, confidences and triangles. The header becomes a list of elements, and
 * their data are then read in exactly that order, because one Reader moves forward through the
 * file and nothing can be skipped without being parsed. ValueReader turns each scalar into a
 * double, and callbacks pick out the properties that are wanted. Counts are held against the bytes
 * left before memory is set aside. The caller's data are replaced only after the last check has
 * passed.
 */
#include "data/files.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#include "data/file_io.h"

namespace tvx::files {
namespace {

// An organised grid read from a file is allocated by the caller in full.
constexpr std::int64_t kMaxGridSide = 1 << 15;
// Tighter than the side limit alone: 8192 by 4096 is exactly 33554432 and passes, while 8192 by
// 8192 is refused although both sides are allowed.
constexpr std::int64_t kMaxGridArea = 1 << 25;

// ---------------------------------------------------------------------------
// PLY.

enum class Scalar { Int8, UInt8, Int16, UInt16, Int32, UInt32, Float32, Float64 };

// Takes both the C-style names and the sized ones, so "uchar" and "uint8" mean the same. On an
// unknown name *type is left alone.
bool scalar_from_name(const std::string& name, Scalar* type) {
    static const std::pair<const char*, Scalar> names[] = {
        {"char", Scalar::Int8},     {"int8", Scalar::Int8},       {"uchar", Scalar::UInt8},
        {"uint8", Scalar::UInt8},   {"short", Scalar::Int16},     {"int16", Scalar::Int16},
        {"ushort", Scalar::UInt16}, {"uint16", Scalar::UInt16},   {"int", Scalar::Int32},
        {"int32", Scalar::Int32},   {"uint", Scalar::UInt32},     {"uint32", Scalar::UInt32},
        {"float", Scalar::Float32}, {"float32", Scalar::Float32}, {"double", Scalar::Float64},
        {"float64", Scalar::Float64},
    };
    for (const auto& [n, t] : names) {
        if (name == n) {
            *type = t;
            return true;
        }
    }
    return false;
}

std::size_t scalar_size(Scalar type) {
    switch (type) {
        case Scalar::Int8: case Scalar::UInt8: return 1;
        case Scalar::Int16: case Scalar::UInt16: return 2;
        case Scalar::Int32: case Scalar::UInt32: case Scalar::Float32: return 4;
        case Scalar::Float64: return 8;
    }
    return 8;
}

bool is_integer(Scalar type) { return type != Scalar::Float32 && type != Scalar::Float64; }

struct Property {
    std::string name;
    Scalar type = Scalar::Float64;
    bool is_list = false;
    // Used for lists alone: the type of the length stored ahead of the items, whose own type is in
    // `type`.
    Scalar count_type = Scalar::UInt8;
};

struct Element {
    std::string name;
    std::uint64_t count = 0;
    std::vector<Property> properties;
};

enum class Format { Ascii, BinaryLittle, BinaryBig };

// Buffered reading with a byte budget: the bytes left in the file bound every
// count we trust.
class Reader {
public:
    Reader(std::FILE* f, std::uint64_t size) : file_(f), left_(size), buffer_(1 << 16) {}

    // Counts what is still in the file plus what is buffered but not yet consumed. Leaving out the
    // buffered part would make a small file, read in one go, look empty.
    std::uint64_t bytes_left() const { return left_ + (end_ - pos_); }

    bool byte(char* c) {
        if (pos_ == end_ && !refill()) return false;
        *c = buffer_[pos_++];
        return true;
    }

    // Copies in pieces, since a value may straddle two buffer loads. On failure some of `out` may
    // already have been written.
    bool bytes(void* out, std::size_t n) {
        auto* dst = static_cast<char*>(out);
        while (n > 0) {
            if (pos_ == end_ && !refill()) return false;
            std::size_t take = std::min(n, end_ - pos_);
            std::memcpy(dst, buffer_.data() + pos_, take);
            pos_ += take;
            dst += take;
            n -= take;
        }
        return true;
    }

    // The next whitespace-separated token; fails if it does not fit `out`.
    bool token(char* out, std::size_t capacity) {
        char c;
        do {
            if (!byte(&c)) return false;
        } while (c == ' ' || c == '\t' || c == '\n' || c == '\r');
        std::size_t n = 0;
        while (true) {
            // Keeps one place for the closing zero: with a capacity of 64, a token of 63
            // characters fits and one of 64 fails.
            if (n + 1 >= capacity) return false;
            out[n++] = c;
            // The end of the data also ends a token, so the last number in a file needs no newline
            // after it.
            if (pos_ == end_ && !refill()) break;
            // Looks at the next character without consuming it, so the separator stays unread and
            // still counts in bytes_left(). The bound on list sizes in read_element relies on
            // that.
            c = buffer_[pos_];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r') break;
            ++pos_;
        }
        out[n] = '\0';
        return true;
    }

private:
    // Call it only when the buffer is used up, as it overwrites the contents. Reading is capped at
    // the size given to the constructor, so bytes added to the file later are ignored.
    bool refill() {
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), left_));
        std::size_t got = want ? std::fread(buffer_.data(), 1, want, file_) : 0;
        left_ -= got;
        pos_ = 0;
        end_ = got;
        return got > 0;
    }

    std::FILE* file_;
    std::uint64_t left_;
    std::vector<char> buffer_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
};

class ValueReader {
public:
    ValueReader(Reader& reader, Format format) : reader_(reader), format_(format) {}

    // Every type comes back as a double, which holds the integer types up to 32 bits exactly. In
    // ASCII the declared range is not enforced, so a "uchar" may come back as 300; callers check
    // or clamp for themselves.
    bool read(Scalar type, double* value) {
        if (format_ == Format::Ascii) {
            char text[64];
            if (!reader_.token(text, sizeof text)) return false;
            const char* end = text + std::strlen(text);
            auto [ptr, ec] = std::from_chars(text, end, *value);
            if ((ec != std::errc() || ptr != end) && !parse_special(text, value)) return false;
            // An integer property must hold a whole number, however it is written: "3.0" passes,
            // while "3.5" and "nan" fail.
            return !is_integer(type) || (std::isfinite(*value) && std::floor(*value) == *value);
        }
        unsigned char raw[8];
        const std::size_t n = scalar_size(type);
        if (!reader_.bytes(raw, n)) return false;
        // Format is one of the two binary kinds here, so the bytes are reversed exactly when the
        // file's order differs from the host's. A big-endian file on a little-endian host compares
        // false with true and is swapped; single bytes come through unchanged.
        if ((format_ == Format::BinaryLittle) != host_is_little_endian()) {
            for (std::size_t i = 0; i < n / 2; ++i) std::swap(raw[i], raw[n - 1 - i]);
        }
        *value = decode(type, raw);
        return true;
    }

private:
    // from_chars takes "nan" and "inf" but not their signed or capitalised forms.
    static bool parse_special(const char* text, double* value) {
        std::string t(text);
        for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (t == "nan" || t == "-nan" || t == "+nan") *value = std::numeric_limits<double>::quiet_NaN();
        else if (t == "inf" || t == "+inf") *value = std::numeric_limits<double>::infinity();
        else if (t == "-inf") *value = -std::numeric_limits<double>::infinity();
        else return false;
        return true;
    }

    static double decode(Scalar type, const unsigned char* raw) {
        switch (type) {
            // The cast to a signed type matters: the byte 0xFF is -1 here and 255 as UInt8.
            case Scalar::Int8: return static_cast<double>(static_cast<std::int8_t>(raw[0]));
            case Scalar::UInt8: return raw[0];
            case Scalar::Int16: return load<std::int16_t>(raw);
            case Scalar::UInt16: return load<std::uint16_t>(raw);
            case Scalar::Int32: return load<std::int32_t>(raw);
            case Scalar::UInt32: return load<std::uint32_t>(raw);
            case Scalar::Float32: return load<float>(raw);
            case Scalar::Float64: return load<double>(raw);
        }
        return 0;
    }

    template <class T>
    static double load(const unsigned char* raw) {
        T v;
        // Copied instead of read through a cast pointer, which would break the aliasing rules and
        // might be misaligned for T.
        std::memcpy(&v, raw, sizeof v);
        return static_cast<double>(v);
    }

    Reader& reader_;
    Format format_;
};

// The smallest number of bytes one instance of an element can take.
std::uint64_t min_element_bytes(const Element& e, Format format) {
    std::uint64_t n = 0;
    for (const Property& p : e.properties) {
        // A list may be empty, so it counts with nothing but its length. Three float properties
        // need 12 bytes in binary and at least 6 in ASCII.
        if (format == Format::Ascii) n += 2;  // a digit and a separator
        else n += scalar_size(p.is_list ? p.count_type : p.type);
    }
    // At least 1 even for an element without properties, because read_ply divides by this.
    return n == 0 ? 1 : n;
}

// The whole word must be the number, so "12x" fails. With an unsigned T, "-1" fails as well, which
// keeps negative element counts out.
template <class T>
bool parse_whole(const std::string& word, T* value) {
    auto r = std::from_chars(word.data(), word.data() + word.size(), *value);
    return r.ec == std::errc() && r.ptr == word.data() + word.size();
}

bool read_header(Reader& reader, Format* format, std::vector<Element>* elements,
                 PlyData* data, std::string* error) {
    constexpr std::size_t kMaxHeader = 1 << 16;
    std::size_t total = 0;
    bool first = true;
    bool have_format = false;
    while (true) {
        std::string line;
        char c;
        while (true) {
            if (!reader.byte(&c)) return set(error, "PLY header is truncated");
            // Newlines count towards the limit too. It also stops a file that is not PLY and has
            // no line ends from being gathered into one huge line.
            if (++total > kMaxHeader) return set(error, "PLY header is too long");
            if (c == '\n') break;
            line.push_back(c);
        }
        if (!line.empty() && line.back() == '\r') line.pop_back();

        std::vector<std::string> words;
        std::size_t i = 0;
        while (i < line.size()) {
            while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
            std::size_t start = i;
            while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
            if (i > start) words.push_back(line.substr(start, i - start));
        }
        if (first) {
            // Only the first line is held to this, before any other line is interpreted. A blank
            // line ahead of "ply" fails as well.
            if (words.size() != 1 || words[0] != "ply") return set(error, "not a PLY file");
            first = false;
            continue;
        }
        if (words.empty()) continue;
        const std::string& key = words[0];
        if (key == "end_header") break;
        if (key == "format") {
            if (words.size() < 2) return set(error, "PLY format line is incomplete");
            if (words[1] == "ascii") *format = Format::Ascii;
            else if (words[1] == "binary_little_endian") *format = Format::BinaryLittle;
            else if (words[1] == "binary_big_endian") *format = Format::BinaryBig;
            else return set(error, "unknown PLY format " + shown(words[1]));
            have_format = true;
        } else if (key == "comment") {
            // Signed, so that a negative size parses and is then refused by the range check
            // instead of passing for an ordinary comment.
            long long w = 0, h = 0;
            if (words.size() == 4 && words[1] == "grid" && parse_whole(words[2], &w) &&
                parse_whole(words[3], &h)) {
                // The sides are tested before the product, so w * h stays at 2^30 or below and
                // cannot overflow.
                if (w <= 0 || h <= 0 || w > kMaxGridSide || h > kMaxGridSide || w * h > kMaxGridArea)
                    return set(error, "PLY grid comment is out of range");
                data->grid_width = static_cast<int>(w);
                data->grid_height = static_cast<int>(h);
            }
        } else if (key == "element") {
            if (words.size() != 3) return set(error, "PLY element line is malformed");
            Element e;
            e.name = words[1];
            if (!parse_whole(words[2], &e.count)) return set(error, "PLY element count is not a number");
            elements->push_back(std::move(e));
        } else if (key == "property") {
            if (elements->empty()) return set(error, "PLY property before any element");
            Property p;
            bool ok;
            if (words.size() == 5 && words[1] == "list") {
                p.is_list = true;
                // A list length must be an integer type, as it becomes the number of items to
                // read. A line such as "property list uchar int vertex_indices" has five words, a
                // scalar property three.
                ok = scalar_from_name(words[2], &p.count_type) && is_integer(p.count_type) &&
                     scalar_from_name(words[3], &p.type);
                p.name = words[4];
            } else {
                ok = words.size() == 3 && scalar_from_name(words[1], &p.type);
                if (ok) p.name = words[2];
            }
            if (!ok) return set(error, "PLY property line is malformed: " + shown(line));
            // Properties belong to the element line most recently seen, and their order is the
            // order of the values in each row.
            elements->back().properties.push_back(std::move(p));
        }
        // obj_info and unknown keywords carry nothing we use.
    }
    if (!have_format) return set(error, "PLY header has no format line");
    return true;
}

// Returns the first match. A second property of the same name is still read from the file, but its
// values go unused.
int find_property(const Element& e, const char* name) {
    for (std::size_t i = 0; i < e.properties.size(); ++i)
        if (e.properties[i].name == name) return static_cast<int>(i);
    return -1;
}

// Reads one element; `on_value` sees (property index, value) for scalars and
// `on_list` (property index, values) for lists.
template <class OnValue, class OnList>
bool read_element(ValueReader& values, Reader& reader, const Element& e, Format format,
                  OnValue&& on_value, OnList&& on_list, std::string* error) {
    // Shared by all rows, so its memory is reused. The callback must take what it needs before it
    // returns.
    std::vector<double> list;
    for (std::uint64_t row = 0; row < e.count; ++row) {
        for (std::size_t p = 0; p < e.properties.size(); ++p) {
            const Property& prop = e.properties[p];
            double v;
            if (!values.read(prop.is_list ? prop.count_type : prop.type, &v))
                return set(error, "PLY " + shown(e.name) + " data are truncated or malformed");
            if (!prop.is_list) {
                on_value(p, v);
                continue;
            }
            const std::uint64_t per_item = format == Format::Ascii ? 2 : scalar_size(prop.type);
            // The length is checked before the resize, so a few bytes cannot ask for a huge
            // allocation. In ASCII each item needs a separator and a digit: for "3 0 1 2" at the
            // very end of a file, 6 bytes are left after the 3, just enough for 3 * 2.
            if (v < 0 || v * per_item > static_cast<double>(reader.bytes_left()))
                return set(error, "PLY list size is out of range");
            list.resize(static_cast<std::size_t>(v));
            for (double& item : list) {
                if (!values.read(prop.type, &item))
                    return set(error, "PLY " + shown(e.name) + " data are truncated or malformed");
            }
            on_list(p, list);
        }
    }
    return true;
}

bool read_vertices(ValueReader& values, Reader& reader, const Element& e, Format format,
                   PlyData* data, std::string* error) {
    const int x = find_property(e, "x"), y = find_property(e, "y"), z = find_property(e, "z");
    if (x < 0 || y < 0 || z < 0) return set(error, "PLY vertices have no x, y, z");
    for (int i : {x, y, z})
        if (e.properties[i].is_list) return set(error, "PLY coordinates must be scalars");

    // A property of the wrong kind is treated as absent, not as an error. A colour stored as float
    // is therefore ignored, since its scale could differ from 0 to 255.
    auto scalar = [&](const char* name, bool integer_only) {
        int i = find_property(e, name);
        if (i >= 0 && (e.properties[i].is_list || (integer_only && !is_integer(e.properties[i].type))))
            return -1;
        return i;
    };
    const int r = scalar("red", true), g = scalar("green", true), b = scalar("blue", true);
    const int nx = scalar("nx", false), ny = scalar("ny", false), nz = scalar("nz", false);
    const int px = scalar("pixel", true);
    const int cf = scalar("confidence", false);
    // Colour and normals are taken as a whole or not at all; with red and green but no blue, rgb
    // stays empty.
    const bool colour = r >= 0 && g >= 0 && b >= 0;
    const bool normals = nx >= 0 && ny >= 0 && nz >= 0;

    // Which output slot each property feeds: 0-2 xyz, 3-5 colour, 6-8 normal, 9 pixel, 10 confidence.
    std::vector<int> slot(e.properties.size(), -1);
    slot[x] = 0; slot[y] = 1; slot[z] = 2;
    if (colour) { slot[r] = 3; slot[g] = 4; slot[b] = 5; }
    if (normals) { slot[nx] = 6; slot[ny] = 7; slot[nz] = 8; }
    if (px >= 0) slot[px] = 9;
    if (cf >= 0) slot[cf] = 10;

    const std::size_t n = static_cast<std::size_t>(e.count);
    // The count has already been held against the file's size by read_ply, so these arrays stay in
    // proportion to the file.
    data->xyz.assign(n * 3, 0.0);
    if (colour) data->rgb.assign(n * 3, 0);
    if (normals) data->normals.assign(n * 3, 0.0);
    if (px >= 0) data->pixel.assign(n, 0);
    if (cf >= 0) data->confidence.assign(n, 0.0);

    std::size_t vertex = 0;
    // Properties handled in the current row. Values and lists both count, and when all have been
    // seen the row is complete and `vertex` moves on; read_element itself does not pass the row
    // number.
    std::size_t seen = 0;
    bool bad_pixel = false;
    auto on_value = [&](std::size_t p, double v) {
        const int s = slot[p];
        if (s >= 0 && s < 3) data->xyz[vertex * 3 + s] = v;
        else if (s >= 3 && s < 6) data->rgb[vertex * 3 + s - 3] = static_cast<std::uint8_t>(std::min(std::max(v, 0.0), 255.0));
        else if (s >= 6 && s < 9) data->normals[vertex * 3 + s - 6] = v;
        else if (s == 9) {
            // Needed for ASCII, where an integer may be negative or larger than 32 bits. The fault
            // is only noted here, because a callback cannot stop read_element, and it is reported
            // once the element has been read.
            if (v < 0 || v > std::numeric_limits<std::uint32_t>::max()) bad_pixel = true;
            else data->pixel[vertex] = static_cast<std::uint32_t>(v);
        } else if (s == 10) {
            data->confidence[vertex] = v;
        }
        if (++seen == e.properties.size()) {
            seen = 0;
            ++vertex;
        }
    };
    // Lists within a vertex are not kept, but they must be counted, or later values would land in
    // the wrong vertex.
    auto on_list = [&](std::size_t, const std::vector<double>&) {
        if (++seen == e.properties.size()) {
            seen = 0;
            ++vertex;
        }
    };
    if (!read_element(values, reader, e, format, on_value, on_list, error)) return false;
    if (bad_pixel) return set(error, "PLY pixel index is out of range");
    return true;
}

bool read_faces(ValueReader& values, Reader& reader, const Element& e, Format format,
                std::uint64_t vertex_count, PlyData* data, std::string* error) {
    // Both spellings of the property name are in use among PLY writers.
    int list = find_property(e, "vertex_indices");
    if (list < 0) list = find_property(e, "vertex_index");
    if (list < 0 || !e.properties[list].is_list || !is_integer(e.properties[list].type))
        return set(error, "PLY faces have no vertex index list");

    bool bad_index = false;
    auto on_list = [&](std::size_t p, const std::vector<double>& items) {
        if (static_cast<int>(p) != list) return;
        // The whole face is checked before any of it is stored. Once an index is bad, no more
        // triangles are added and the read ends in an error. vertex_count fits in 32 bits, so
        // valid indices survive the casts below.
        for (double v : items)
            if (v < 0 || v >= static_cast<double>(vertex_count)) bad_index = true;
        if (bad_index) return;
        // Polygons become triangle fans.
        for (std::size_t k = 2; k < items.size(); ++k) {
            data->faces.push_back(static_cast<std::uint32_t>(items[0]));
            data->faces.push_back(static_cast<std::uint32_t>(items[k - 1]));
            data->faces.push_back(static_cast<std::uint32_t>(items[k]));
        }
    };
    if (!read_element(values, reader, e, format, [](std::size_t, double) {}, on_list, error))
        return false;
    if (bad_index) return set(error, "PLY face refers to a missing vertex");
    return true;
}

}  // namespace

bool read_ply(const char* path, PlyData* data, std::string* error) {
    File f = open_file(path, "rb", error);
    if (!f) return false;
    struct stat st;
    // The size from fstat becomes the reader's byte budget, and it means that only for a regular
    // file, not for a pipe or a device.
    if (fstat(fileno(f.get()), &st) != 0 || !S_ISREG(st.st_mode))
        return set(error, shown(path) + " is not a regular file");

    Reader reader(f.get(), static_cast<std::uint64_t>(st.st_size));
    Format format = Format::Ascii;
    std::vector<Element> elements;
    PlyData result;
    if (!read_header(reader, &format, &elements, &result, error)) return false;

    // Elements after the last vertex or face element are left unread, so damage there does not
    // fail the file. For vertex, face, edge this ends up as 1 and the edges are never touched.
    std::size_t last_needed = elements.size();
    for (std::size_t i = 0; i < elements.size(); ++i)
        if (elements[i].name == "vertex" || elements[i].name == "face") last_needed = i;
    bool have_vertices = false;
    bool have_faces = false;
    std::uint64_t vertex_count = 0;

    ValueReader values(reader, format);
    try {
        for (std::size_t i = 0; i < elements.size() && i <= last_needed; ++i) {
            const Element& e = elements[i];
            // Every element needs some bytes per instance, so the file's size
            // bounds the counts we allocate for (one byte of slack: the last
            // ASCII value needs no separator).
            if (e.count > (reader.bytes_left() + 1) / min_element_bytes(e, format))
                return set(error, "PLY " + shown(e.name) + " count exceeds the file's size");
            if (e.name == "vertex" && !have_vertices) {
                // Face corners and pixel indices are stored in 32 bits, so the vertex count has to
                // fit as well.
                if (e.count > std::numeric_limits<std::uint32_t>::max())
                    return set(error, "PLY has too many vertices");
                if (!read_vertices(values, reader, e, format, &result, error)) return false;
                have_vertices = true;
                vertex_count = e.count;
            } else if (e.name == "face" && !have_faces) {
                // Corners are checked against the vertex count while they are read, so it must be
                // known by then.
                if (!have_vertices) return set(error, "PLY faces come before the vertices");
                if (!read_faces(values, reader, e, format, vertex_count, &result, error)) return false;
                have_faces = true;
            } else {
                // Unused elements, and a second vertex or face element, are still parsed: list
                // lengths vary from row to row, so the start of the next element is known only
                // after reading this one.
                auto ignore_value = [](std::size_t, double) {};
                auto ignore_list = [](std::size_t, const std::vector<double>&) {};
                if (!read_element(values, reader, e, format, ignore_value, ignore_list, error)) return false;
            }
        }
    } catch (const std::bad_alloc&) {
        return set(error, "out of memory reading " + shown(path));
    }
    if (!have_vertices) return set(error, "PLY has no vertices");

    // Widened before multiplying. An area of 0 means that no grid was given.
    const std::uint64_t area = static_cast<std::uint64_t>(result.grid_width) * result.grid_height;
    if (!result.pixel.empty()) {
        if (area == 0) return set(error, "PLY has pixel indices but no grid");
        // Each index addresses one cell of the grid, numbered from 0, so the area itself is
        // already outside.
        for (std::uint32_t p : result.pixel)
            if (p >= area) return set(error, "PLY pixel index lies outside the grid");
    } else if (area != 0 && area != vertex_count) {
        return set(error, "PLY grid does not match its vertex count");
    }
    *data = std::move(result);
    return true;
}

}  // namespace tvx::files
