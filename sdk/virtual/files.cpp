/*
 * Reads and writes PNG images, PLY point clouds and meshes, and small text files, reporting
 * failure as false plus a message in an optional string. The PNG half wraps libpng: its error
 * callback jumps back into small helper functions, while the public functions own the file handle,
 * the row table and the pixels. PLY reading parses the header into a list of elements, then
 * decodes their data in file order through one buffered reader whose count of remaining bytes
 * bounds sizes taken from the file. PLY output passes through a chunked writer that remembers any
 * failure until the end. The read functions build a local result and hand it to the caller after
 * the last check has passed.
 */
#include "files.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

namespace tvx::files {
namespace {

// Images larger than this are refused when reading: a crafted header must
// not make us allocate gigabytes.
constexpr std::uint32_t kMaxPngSide = 1u << 15;
// Counts decoded pixels, not file bytes. An 8-bit grey image of 32768 x 32768 is exactly 2^30
// bytes and still passes; the same size in RGB needs three times that and is refused.
constexpr std::uint64_t kMaxPngBytes = 1ull << 30;
// Deflate expands at most about 1032:1, and no PNG pixel takes less than one
// bit: a file smaller than its image's rows at that ratio is cut short or
// lies about its size, and is refused before the pixels are allocated.
constexpr std::uint64_t kMaxDeflateRatio = 1032;
// An organised grid read from a file is allocated by the caller in full.
constexpr std::int64_t kMaxGridSide = 1 << 15;
// Applies together with the side limit: 8192 x 4096 is exactly 2^25 cells and passes, while 32768
// x 32768 meets the side limit but not this one.
constexpr std::int64_t kMaxGridArea = 1 << 25;

// The result of fclose is dropped here, so the code that writes files flushes explicitly and
// checks that before it lets the handle go. unique_ptr does not call the deleter for a null
// handle.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Always returns false, so that a failing function can record its message and leave in one
// statement. A null error pointer means the caller does not want the text.
bool set(std::string* error, std::string message) {
    if (error) *error = std::move(message);
    return false;
}

// Returns an empty handle on failure, with the reason already in *error, so callers just return
// false. errno is read straight after fopen, while it still describes that call.
File open_file(const char* path, const char* mode, std::string* error) {
    if (!path) {
        set(error, "no file name");
        return nullptr;
    }
    File f(std::fopen(path, mode));
    if (!f) set(error, std::string("cannot open ") + shown(path) + ": " + std::strerror(errno));
    return f;
}

// An unknown size is reported as 0. In read_png that makes the size check fail, so an image whose
// file cannot be measured is refused, not allocated.
std::uint64_t file_bytes(std::FILE* f) {
    struct stat st;
    if (fstat(fileno(f), &st) != 0 || st.st_size < 0) return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

// Looks at the first byte in memory of a 16-bit 1: it is 1 when the low byte comes first and 0
// otherwise. PNG samples and binary PLY values are swapped according to this.
bool host_is_little_endian() {
    const std::uint16_t one = 1;
    std::uint8_t first;
    std::memcpy(&first, &one, 1);
    return first == 1;
}

// ---------------------------------------------------------------------------
// PNG. libpng reports errors by longjmp; the frames that call setjmp hold no
// C++ objects, so nothing is skipped on the way back.

struct PngErrorSink {
    // Lives in the frame of write_png or read_png, which outlives the png struct pointing to it.
    // Those functions preset a general text, so there is something to report even if no callback
    // ran.
    char message[256];
};

// Must not return, because libpng does not expect to continue after an error. The text is copied,
// cut to the buffer if needed, before the jump to the most recent setjmp on this png struct.
void png_on_error(png_structp png, png_const_charp message) {
    auto* sink = static_cast<PngErrorSink*>(png_get_error_ptr(png));
    std::snprintf(sink->message, sizeof sink->message, "%s", message ? message : "libpng error");
    png_longjmp(png, 1);
}

// Warnings do not fail an operation; passing this function keeps libpng from printing them to
// stderr.
void png_on_warning(png_structp, png_const_charp) {}

// A libpng error anywhere below lands back at the setjmp, which then returns non-zero and yields
// false. The parameters are plain values and pointers; keep objects with destructors out of this
// frame, since longjmp would skip them. The caller frees the png structs in either case.
bool png_write_body(std::FILE* f, png_structp png, png_infop info, int width, int height,
                    int channels, int bit_depth, png_bytepp rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height),
                 bit_depth, channels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Camera frames are large; the fastest level still compresses well.
    png_set_compression_level(png, 1);
    png_write_info(png, info);
    // PNG stores 16-bit samples high byte first while the caller's pixels are in host order. The
    // swap is requested after png_write_info and before the first row, so it applies to the pixel
    // data.
    if (bit_depth == 16 && host_is_little_endian()) png_set_swap(png);
    png_write_image(png, rows);
    png_write_end(png, info);
    return true;
}

// Reads the header and sets up the transforms; fills the geometry of *image.
bool png_read_header(std::FILE* f, png_structp png, png_infop info, PngImage* image) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, f);
    // read_png has already consumed the eight signature bytes from this stream, so libpng must be
    // told not to look for them again.
    png_set_sig_bytes(png, 8);
    // Has to come before png_read_info, which then raises an error for a wider or taller image as
    // soon as it parses the header.
    png_set_user_limits(png, kMaxPngSide, kMaxPngSide);
    png_read_info(png, info);

    const int color = png_get_color_type(png, info);
    const int depth = png_get_bit_depth(png, info);
    // The transforms reduce the colour types to plain grey or RGB with whole-byte samples. A 4-bit
    // palette image comes out as 8-bit RGB, and 2-bit grey as 8-bit grey.
    if (color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (color == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    // A palette with transparency expands to RGBA, so its alpha goes as well.
    if ((color & PNG_COLOR_MASK_ALPHA) || png_get_valid(png, info, PNG_INFO_tRNS))
        png_set_strip_alpha(png);
    // Sixteen bits survive for grey images only; 16-bit colour is cut to 8 bits per channel.
    if (depth == 16 && (color & PNG_COLOR_MASK_COLOR)) png_set_strip_16(png);
    if (depth == 16 && host_is_little_endian()) png_set_swap(png);
    // An interlaced image arrives in several passes. This must be set before png_read_update_info
    // so that png_read_image can combine them into full rows.
    png_set_interlace_handling(png);
    // Makes the getters below describe the rows after the transforms. Without it a palette image
    // would report one channel, and the row size that read_png computes from these fields would be
    // too small for the RGB data.
    png_read_update_info(png, info);

    image->width = static_cast<int>(png_get_image_width(png, info));
    image->height = static_cast<int>(png_get_image_height(png, info));
    image->channels = png_get_channels(png, info);
    image->bit_depth = png_get_bit_depth(png, info);
    return true;
}

// Needs its own setjmp: the jump target set in png_read_header became invalid when that function
// returned. The row pointers belong to read_png, so nothing here needs a destructor.
bool png_read_rows(png_structp png, png_bytepp rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_image(png, rows);
    // Reads on to the end of the PNG stream, so an error raised in the chunks after the pixels
    // also fails the read.
    png_read_end(png, nullptr);
    return true;
}

// ---------------------------------------------------------------------------
// PLY.

enum class Scalar { Int8, UInt8, Int16, UInt16, Int32, UInt32, Float32, Float64 };

// Accepts both the C-style names and the sized ones, so "uchar" and "uint8" give the same type.
// *type is left alone when the name is unknown.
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

// The width of a value in binary files. ValueReader relies on it never exceeding 8, the size of
// its raw buffer.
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

// For a list, type describes the items and count_type the length stored before them. For a scalar,
// count_type has no meaning.
struct Property {
    std::string name;
    Scalar type = Scalar::Float64;
    bool is_list = false;
    Scalar count_type = Scalar::UInt8;
};

// The properties stay in header order, which is also the order of the values in each row of data,
// so an index into them identifies a value while reading.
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
    // size is the number of bytes that may still be read from f. No more than that is ever
    // requested, even if the file grows meanwhile.
    Reader(std::FILE* f, std::uint64_t size) : file_(f), left_(size), buffer_(1 << 16) {}

    // left_ counts what has not been fetched from the file and end_ - pos_ what is fetched but
    // unused. Both are needed: after the first refill of a small file left_ is 0 although most of
    // the data is still to be parsed.
    std::uint64_t bytes_left() const { return left_ + (end_ - pos_); }

    bool byte(char* c) {
        if (pos_ == end_ && !refill()) return false;
        *c = buffer_[pos_++];
        return true;
    }

    // Copies across refills, so a value may straddle two buffers. On failure some bytes may
    // already have been consumed and written to out; callers give up on the file then.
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
            // Keeps one place for the terminator: with a capacity of 64, a token of 63 characters
            // fits and the 64th character makes the call fail.
            if (n + 1 >= capacity) return false;
            out[n++] = c;
            // The end of the data ends a token as well, so the last number of a file needs no
            // newline after it.
            if (pos_ == end_ && !refill()) break;
            // Peeks before consuming, so the separator after a token stays unread. The list size
            // check in read_element counts on that byte still being there.
            c = buffer_[pos_];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r') break;
            ++pos_;
        }
        out[n] = '\0';
        return true;
    }

private:
    // Call only when the buffer is used up, since it overwrites the contents. At the end of the
    // data, or on a read error, both positions become 0 and the buffer stays empty, so later reads
    // fail too.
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

// Turns a stored value of any scalar type into a double, which holds every 32-bit integer and
// float exactly. It shares the Reader with read_element, so that function's view of the remaining
// bytes moves along with the values read here.
class ValueReader {
public:
    ValueReader(Reader& reader, Format format) : reader_(reader), format_(format) {}

    bool read(Scalar type, double* value) {
        if (format_ == Format::Ascii) {
            char text[64];
            if (!reader_.token(text, sizeof text)) return false;
            const char* end = text + std::strlen(text);
            auto [ptr, ec] = std::from_chars(text, end, *value);
            if ((ec != std::errc() || ptr != end) && !parse_special(text, value)) return false;
            // A property declared as an integer must hold a finite whole number: "3" and "3.0"
            // pass, "3.5" and "nan" fail. The later conversions of counts, colours and indices to
            // integers depend on this.
            return !is_integer(type) || (std::isfinite(*value) && std::floor(*value) == *value);
        }
        unsigned char raw[8];
        const std::size_t n = scalar_size(type);
        if (!reader_.bytes(raw, n)) return false;
        // Runs when the order of the file differs from that of the host. For four bytes it swaps 0
        // with 3 and 1 with 2; a single byte is left as it is.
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
        // The cast to unsigned char matters because tolower is undefined for negative values other
        // than EOF, which a plain char may hold.
        for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (t == "nan" || t == "-nan" || t == "+nan") *value = std::numeric_limits<double>::quiet_NaN();
        else if (t == "inf" || t == "+inf") *value = std::numeric_limits<double>::infinity();
        else if (t == "-inf") *value = -std::numeric_limits<double>::infinity();
        else return false;
        return true;
    }

    static double decode(Scalar type, const unsigned char* raw) {
        switch (type) {
            // The bytes are held unsigned, so the sign has to be restored: 0xFF becomes -1 here
            // and 255 for UInt8.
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

    // Copies through memcpy because raw has no alignment guarantee for T. The bytes must already
    // be in host order.
    template <class T>
    static double load(const unsigned char* raw) {
        T v;
        std::memcpy(&v, raw, sizeof v);
        return static_cast<double>(v);
    }

    Reader& reader_;
    Format format_;
};

// The smallest number of bytes one instance of an element can take.
std::uint64_t min_element_bytes(const Element& e, Format format) {
    // A list counts with its length field alone, as it may be empty. Three binary doubles give 24,
    // and a face with one uchar-counted list gives 1. An element without properties gives 1 too,
    // which keeps the division in read_ply defined and still ties its row count to the file size.
    std::uint64_t n = 0;
    for (const Property& p : e.properties) {
        if (format == Format::Ascii) n += 2;  // a digit and a separator
        else n += scalar_size(p.is_list ? p.count_type : p.type);
    }
    return n == 0 ? 1 : n;
}

// The number must fill the word: "12x" fails although from_chars would stop happily after 12, and
// so does a value too large for T. For an unsigned T, "-1" fails as well.
template <class T>
bool parse_whole(const std::string& word, T* value) {
    auto r = std::from_chars(word.data(), word.data() + word.size(), *value);
    return r.ec == std::errc() && r.ptr == word.data() + word.size();
}

// Consumes exactly the header, including the newline after end_header, so the reader then stands
// on the first data byte. That is why it goes byte by byte and does not use token, which would
// leave that newline in front of binary data.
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
            // Bounds the header as a whole, newlines included, so a file without line breaks
            // cannot grow the line without limit.
            if (++total > kMaxHeader) return set(error, "PLY header is too long");
            if (c == '\n') break;
            line.push_back(c);
        }
        // Accepts files with CR LF line ends.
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
            // An ordinary comment is skipped. One that reads "grid" followed by two whole numbers
            // carries the size of the organised grid, in the form write_ply emits.
            long long w = 0, h = 0;
            if (words.size() == 4 && words[1] == "grid" && parse_whole(words[2], &w) &&
                parse_whole(words[3], &h)) {
                // The sides are checked first, so by the time w * h is evaluated both are at most
                // 2^15 and the product cannot overflow.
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
            // A property belongs to the latest element line above it, so there has to be one.
            if (elements->empty()) return set(error, "PLY property before any element");
            Property p;
            bool ok;
            // In "property list uchar uint vertex_indices" the third word is the type of the
            // length, the fourth that of the items and the fifth the name. The length must be an
            // integer type because it becomes a container size.
            if (words.size() == 5 && words[1] == "list") {
                p.is_list = true;
                ok = scalar_from_name(words[2], &p.count_type) && is_integer(p.count_type) &&
                     scalar_from_name(words[3], &p.type);
                p.name = words[4];
            } else {
                ok = words.size() == 3 && scalar_from_name(words[1], &p.type);
                if (ok) p.name = words[2];
            }
            if (!ok) return set(error, "PLY property line is malformed: " + shown(line));
            elements->back().properties.push_back(std::move(p));
        }
        // obj_info and unknown keywords carry nothing we use.
    }
    if (!have_format) return set(error, "PLY header has no format line");
    return true;
}

// Returns the first match, or -1. If a name occurs twice, the later property is still read but
// feeds nothing.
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
    // Reused for all lists of the element, so its memory is not allocated anew for every row. A
    // callback must copy what it wants to keep.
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
            // An ASCII item takes a separator and a digit. After the 3 of "3 0 1 2" at the very
            // end of a file, six bytes remain, the separator before the 0 included, and 3 * 2 just
            // fits.
            const std::uint64_t per_item = format == Format::Ascii ? 2 : scalar_size(prop.type);
            // Checked before the resize, so a made-up length cannot cause a huge allocation. With
            // 100 bytes left, a count of 1000 uint items would need 4000 and is refused. The
            // comparison is done in double, so a very large ASCII count cannot wrap around.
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
    // The coordinates are mandatory and must be scalars. Colour, normals and pixel indices are
    // optional, and each group is filled only when it is complete and of a usable type.
    const int x = find_property(e, "x"), y = find_property(e, "y"), z = find_property(e, "z");
    if (x < 0 || y < 0 || z < 0) return set(error, "PLY vertices have no x, y, z");
    for (int i : {x, y, z})
        if (e.properties[i].is_list) return set(error, "PLY coordinates must be scalars");

    // Gives -1 for a property of the wrong kind, as if it were absent. Colours stored as floats
    // are thus ignored, not misread as 0-255 values.
    auto scalar = [&](const char* name, bool integer_only) {
        int i = find_property(e, name);
        if (i >= 0 && (e.properties[i].is_list || (integer_only && !is_integer(e.properties[i].type))))
            return -1;
        return i;
    };
    const int r = scalar("red", true), g = scalar("green", true), b = scalar("blue", true);
    const int nx = scalar("nx", false), ny = scalar("ny", false), nz = scalar("nz", false);
    const int px = scalar("pixel", true);
    const bool colour = r >= 0 && g >= 0 && b >= 0;
    const bool normals = nx >= 0 && ny >= 0 && nz >= 0;

    // Which output slot each property feeds: 0-2 xyz, 3-5 colour, 6-8 normal, 9 pixel.
    std::vector<int> slot(e.properties.size(), -1);
    // Properties left at -1 are still read, to keep the position in the file, and then dropped.
    slot[x] = 0; slot[y] = 1; slot[z] = 2;
    if (colour) { slot[r] = 3; slot[g] = 4; slot[b] = 5; }
    if (normals) { slot[nx] = 6; slot[ny] = 7; slot[nz] = 8; }
    if (px >= 0) slot[px] = 9;

    // read_ply has already checked the count against the file size, so these allocations are in
    // proportion to the file.
    const std::size_t n = static_cast<std::size_t>(e.count);
    data->xyz.assign(n * 3, 0.0);
    if (colour) data->rgb.assign(n * 3, 0);
    if (normals) data->normals.assign(n * 3, 0.0);
    if (px >= 0) data->pixel.assign(n, 0);

    std::size_t vertex = 0;
    std::size_t seen = 0;
    bool bad_pixel = false;
    // Runs once for each scalar, in file order. vertex is the row being filled, and the slot of
    // the property picks the destination.
    auto on_value = [&](std::size_t p, double v) {
        const int s = slot[p];
        if (s >= 0 && s < 3) data->xyz[vertex * 3 + s] = v;
        else if (s >= 3 && s < 6) data->rgb[vertex * 3 + s - 3] = static_cast<std::uint8_t>(std::min(std::max(v, 0.0), 255.0));
        else if (s >= 6 && s < 9) data->normals[vertex * 3 + s - 6] = v;
        else if (s == 9) {
            // The callback cannot stop read_element, so a bad index is only noted here and
            // reported after the loop. The range check must precede the cast to 32 bits.
            if (v < 0 || v > std::numeric_limits<std::uint32_t>::max()) bad_pixel = true;
            else data->pixel[vertex] = static_cast<std::uint32_t>(v);
        }
        // A row is complete once every property has been delivered. With x, y, z, red, green,
        // blue, the sixth value moves on to the next vertex.
        if (++seen == e.properties.size()) {
            seen = 0;
            ++vertex;
        }
    };
    // List contents are not used, but each list must be counted as one property; otherwise vertex
    // would advance at the wrong time.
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
    // Both spellings of the index list are in use among PLY files. The first one is preferred if
    // both are present.
    int list = find_property(e, "vertex_indices");
    if (list < 0) list = find_property(e, "vertex_index");
    if (list < 0 || !e.properties[list].is_list || !is_integer(e.properties[list].type))
        return set(error, "PLY faces have no vertex index list");

    // Once set, it stays set: nothing more is appended and the whole read fails after the loop.
    // vertex_count is at most 2^32 - 1, so indices that pass the check also fit the 32-bit casts
    // below.
    bool bad_index = false;
    auto on_list = [&](std::size_t p, const std::vector<double>& items) {
        if (static_cast<int>(p) != list) return;
        for (double v : items)
            if (v < 0 || v >= static_cast<double>(vertex_count)) bad_index = true;
        if (bad_index) return;
        // Polygons become triangle fans.
        for (std::size_t k = 2; k < items.size(); ++k) {
            // The list 4 5 6 7 gives the triangles (4,5,6) and (4,6,7). Lists of fewer than three
            // indices add nothing.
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

// Output through a large buffer: a full point map is millions of vertices.
class Writer {
public:
    // Reserves a little more than the flush threshold, so a small item that crosses it does not
    // make the string reallocate.
    explicit Writer(std::FILE* f) : file_(f) { buffer_.reserve(kChunk + 512); }

    void text(const char* s, std::size_t n) {
        buffer_.append(s, n);
        flush_if_full();
    }
    void text(const std::string& s) { text(s.data(), s.size()); }

    // Writes little-endian on every host, matching the format line that write_ply puts in the
    // header.
    template <class T>
    void binary(T value) {
        char raw[sizeof(T)];
        std::memcpy(raw, &value, sizeof raw);
        if (!host_is_little_endian()) std::reverse(raw, raw + sizeof raw);
        text(raw, sizeof raw);
    }

    // to_chars gives the shortest text that reads back as the same double, so ASCII files lose no
    // precision. Such text takes at most 24 characters, which leaves ample room for the separator.
    template <class T>
    void ascii(T value, char separator) {
        char out[40];
        auto result = std::to_chars(out, out + sizeof out - 1, value);
        *result.ptr++ = separator;
        text(out, static_cast<std::size_t>(result.ptr - out));
    }

    // Must be called after the last item: it writes what is still buffered and reports any earlier
    // failed write as well.
    bool finish() {
        flush();
        return ok_ && std::fflush(file_) == 0;
    }

private:
    static constexpr std::size_t kChunk = 1 << 20;

    void flush_if_full() {
        if (buffer_.size() >= kChunk) flush();
    }
    // A failed write clears ok_ for good, and the buffer is emptied either way, so memory stays
    // bounded while the caller carries on.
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

bool write_png(const char* path, int width, int height, int channels, int bit_depth,
               const void* pixels, std::string* error) {
    // All arguments are checked before the file is opened, so a bad call does not truncate an
    // existing file.
    if (width <= 0 || height <= 0 || !pixels) return set(error, "cannot write an empty image");
    if ((channels != 1 && channels != 3) || (bit_depth != 8 && bit_depth != 16))
        return set(error, "unsupported PNG pixel format");
    File f = open_file(path, "wb", error);
    if (!f) return false;

    PngErrorSink sink{"libpng error"};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, png_on_error, png_on_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // Covers both failures, as info stays null when png could not be created. The destroy function
    // accepts a null struct.
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return set(error, "out of memory");
    }
    // Rows are expected tightly packed, without padding: 640 RGB pixels of 16 bits take 640 * 3 *
    // 2 = 3840 bytes.
    const std::size_t row_bytes = static_cast<std::size_t>(width) * channels * (bit_depth / 8);
    std::vector<png_bytep> rows(static_cast<std::size_t>(height));
    auto* base = static_cast<png_bytep>(const_cast<void*>(pixels));  // libpng only reads rows
    for (std::size_t r = 0; r < rows.size(); ++r) rows[r] = base + r * row_bytes;

    bool ok = png_write_body(f.get(), png, info, width, height, channels, bit_depth, rows.data());
    png_destroy_write_struct(&png, &info);
    // The last bytes may still sit in the stdio buffer, so an error such as a full disk can first
    // show up here. Its text replaces the one in the sink for the shared report below.
    if (ok && std::fflush(f.get()) != 0) {
        std::snprintf(sink.message, sizeof sink.message, "%s", std::strerror(errno));
        ok = false;
    }
    // Closes the file before a failed output is removed, so no partial image is left at path.
    f.reset();
    if (!ok) {
        std::remove(path);
        return set(error, std::string("cannot write ") + shown(path) + ": " + sink.message);
    }
    return true;
}

bool read_png(const char* path, PngImage* image, std::string* error) {
    File f = open_file(path, "rb", error);
    if (!f) return false;
    png_byte signature[8];
    // A short file fails here too, before any libpng state exists that would need cleaning up.
    if (std::fread(signature, 1, sizeof signature, f.get()) != sizeof signature ||
        png_sig_cmp(signature, 0, sizeof signature) != 0)
        return set(error, shown(path) + " is not a PNG file");

    PngErrorSink sink{"libpng error"};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &sink, png_on_error, png_on_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return set(error, "out of memory");
    }
    PngImage result;
    bool ok = png_read_header(f.get(), png, info, &result);
    std::vector<png_bytep> rows;
    if (ok) {
        const std::uint64_t row_bytes =
            static_cast<std::uint64_t>(result.width) * result.channels * (result.bit_depth / 8);
        // Each row: a filter byte and at least one bit per pixel.
        const std::uint64_t least_raw = (1 + (static_cast<std::uint64_t>(result.width) + 7) / 8) * result.height;
        // The size test on the right compares the least raw data with what the file could inflate
        // to. An 8000 x 6000 image needs at least (1 + 1000) * 6000 = 6006000 bytes, so a file
        // under 5820 bytes is turned away.
        if ((result.channels != 1 && result.channels != 3) || row_bytes * result.height > kMaxPngBytes) {
            std::snprintf(sink.message, sizeof sink.message, "unsupported or oversized image");
            ok = false;
        } else if (least_raw > file_bytes(f.get()) * kMaxDeflateRatio) {
            std::snprintf(sink.message, sizeof sink.message,
                          "the file is too small to hold the %d x %d image its header claims", result.width,
                          result.height);
            ok = false;
        } else {
            // Caught here and not further up, because the png structs have no destructor and must
            // be released by hand first.
            try {
                result.pixels.resize(row_bytes * result.height);
                rows.resize(static_cast<std::size_t>(result.height));
            } catch (const std::bad_alloc&) {
                png_destroy_read_struct(&png, &info, nullptr);
                return set(error, "out of memory");
            }
            // The pixel buffer must have its final size by now: resizing it afterwards would leave
            // these pointers dangling.
            for (std::size_t r = 0; r < rows.size(); ++r) rows[r] = result.pixels.data() + r * row_bytes;
            ok = png_read_rows(png, rows.data());
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    if (!ok) return set(error, std::string("cannot read ") + shown(path) + ": " + sink.message);
    *image = std::move(result);
    return true;
}

// xyz fixes the number of vertices; each optional array is either empty, which omits its
// properties, or has a matching length. Values are written in the order the header declares them,
// so a change to one must be made in the other.
bool write_ply(const char* path, const PlyData& data, bool binary, std::string* error) {
    const std::size_t n = data.xyz.size() / 3;
    if (data.xyz.size() % 3 != 0 || (!data.rgb.empty() && data.rgb.size() != n * 3) ||
        (!data.normals.empty() && data.normals.size() != n * 3) ||
        (!data.pixel.empty() && data.pixel.size() != n) || data.faces.size() % 3 != 0)
        return set(error, "inconsistent point data");
    // Done before the file is opened, so inconsistent data leave an existing file untouched.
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
    header += "property double x\nproperty double y\nproperty double z\n";
    if (!data.rgb.empty()) header += "property uchar red\nproperty uchar green\nproperty uchar blue\n";
    if (!data.normals.empty()) header += "property double nx\nproperty double ny\nproperty double nz\n";
    if (!data.pixel.empty()) header += "property uint pixel\n";
    // The list length is a uchar because each face written below has exactly three indices.
    if (!data.faces.empty())
        header += "element face " + std::to_string(data.faces.size() / 3) +
                  "\nproperty list uchar uint vertex_indices\n";
    header += "end_header\n";

    Writer out(f.get());
    out.text(header);
    for (std::size_t v = 0; v < n; ++v) {
        // The last value of a line ends it; the others are followed by a space.
        const bool more_after_xyz = !data.rgb.empty() || !data.normals.empty() || !data.pixel.empty();
        const bool more_after_rgb = !data.normals.empty() || !data.pixel.empty();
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
                else out.ascii(data.normals[v * 3 + k], k < 2 || !data.pixel.empty() ? ' ' : '\n');
            }
        }
        if (!data.pixel.empty()) {
            if (binary) out.binary(data.pixel[v]);
            else out.ascii(data.pixel[v], '\n');
        }
    }
    for (std::size_t t = 0; t < data.faces.size(); t += 3) {
        if (binary) {
            out.binary(std::uint8_t{3});
            for (int k = 0; k < 3; ++k) out.binary(data.faces[t + k]);
        } else {
            out.text("3 ", 2);
            for (int k = 0; k < 3; ++k) out.ascii(data.faces[t + k], k < 2 ? ' ' : '\n');
        }
    }
    // Write errors are not checked inside the loops; the writer has collected them, and this is
    // where they surface.
    bool ok = out.finish();
    f.reset();
    if (!ok) {
        std::remove(path);
        return set(error, std::string("cannot write ") + shown(path) + ": " + std::strerror(errno));
    }
    return true;
}

bool read_ply(const char* path, PlyData* data, std::string* error) {
    File f = open_file(path, "rb", error);
    if (!f) return false;
    // The reader takes its byte budget from the file size, which is meaningful for a regular file
    // but not for a pipe or a device.
    struct stat st;
    if (fstat(fileno(f.get()), &st) != 0 || !S_ISREG(st.st_mode))
        return set(error, shown(path) + " is not a regular file");

    Reader reader(f.get(), static_cast<std::uint64_t>(st.st_size));
    Format format = Format::Ascii;
    std::vector<Element> elements;
    PlyData result;
    if (!read_header(reader, &format, &elements, &result, error)) return false;

    // With the elements vertex, edge, face, material this becomes 2: edge must be read to get past
    // it, but material is never touched. With neither vertex nor face, it stays past the end and
    // the missing vertices are reported after the loop.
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
                // Face indices are stored in 32 bits and are compared with this count.
                if (e.count > std::numeric_limits<std::uint32_t>::max())
                    return set(error, "PLY has too many vertices");
                if (!read_vertices(values, reader, e, format, &result, error)) return false;
                have_vertices = true;
                vertex_count = e.count;
            } else if (e.name == "face" && !have_faces) {
                // The indices are checked against the vertex count while being read, so the
                // vertices have to come first.
                if (!have_vertices) return set(error, "PLY faces come before the vertices");
                if (!read_faces(values, reader, e, format, vertex_count, &result, error)) return false;
                have_faces = true;
            } else {
                // Other elements, and any repeated vertex or face element, are decoded and
                // discarded, because the next element starts where they end.
                auto ignore_value = [](std::size_t, double) {};
                auto ignore_list = [](std::size_t, const std::vector<double>&) {};
                if (!read_element(values, reader, e, format, ignore_value, ignore_list, error)) return false;
            }
        }
    } catch (const std::bad_alloc&) {
        return set(error, "out of memory reading " + shown(path));
    }
    if (!have_vertices) return set(error, "PLY has no vertices");

    // An area of 0 means that no grid was given. Without pixel indices a 4 x 3 grid needs exactly
    // 12 vertices; with them, the number of vertices may differ, but each index must be 0 to 11.
    const std::uint64_t area = static_cast<std::uint64_t>(result.grid_width) * result.grid_height;
    if (!result.pixel.empty()) {
        if (area == 0) return set(error, "PLY has pixel indices but no grid");
        for (std::uint32_t p : result.pixel)
            if (p >= area) return set(error, "PLY pixel index lies outside the grid");
    } else if (area != 0 && area != vertex_count) {
        return set(error, "PLY grid does not match its vertex count");
    }
    *data = std::move(result);
    return true;
}

// Writes to a temporary file beside path and renames it over path at the end. A reader of path
// sees either the old contents or the complete new ones, and a failure leaves the old file in
// place.
bool write_text_file(const char* path, const std::string& text, std::string* error) {
    if (!path) return set(error, "no file name");
    static std::atomic<unsigned> counter{0};
    std::string temp;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        // The process id keeps processes apart and the atomic counter keeps threads apart. Staying
        // in the same directory keeps both names on one file system, which rename requires.
        temp = std::string(path) + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter++);
        // O_EXCL refuses a name that already exists, so another writer's file is not overwritten.
        // In that case the loop tries the next number; any other error ends it at once.
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return set(error, std::string("cannot open ") + path + ": " + std::strerror(errno));
    File f(::fdopen(fd, "wb"));
    if (!f) {
        // Saved first, because close and unlink may change errno. From fdopen on, a valid stream
        // owns the descriptor; here there is none, so it is closed directly.
        const int code = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        return set(error, std::string("cannot write ") + path + ": " + std::strerror(code));
    }
    // fflush hands the data to the system and fsync waits until they are on the storage device.
    // Both come before the rename, so that the new name does not point to contents not yet stored.
    bool ok = std::fwrite(text.data(), 1, text.size(), f.get()) == text.size() && std::fflush(f.get()) == 0 &&
              ::fsync(::fileno(f.get())) == 0;
    // Taken before the stream is closed, since fclose may overwrite it. It is used only if one of
    // the steps failed.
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

// Reads in chunks and does not ask for the size beforehand, so the limit also holds for files that
// report none. *text is unchanged on failure.
bool read_text_file(const char* path, std::size_t max_bytes, std::string* text, std::string* error) {
    File f = open_file(path, "rb", error);
    if (!f) return false;
    std::string result;
    char chunk[4096];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f.get())) > 0) {
        // Tested before appending, so the result never grows past max_bytes; a file of exactly
        // that size is accepted.
        if (result.size() + n > max_bytes)
            return set(error, std::string(path) + " is too large for a settings file");
        result.append(chunk, n);
    }
    // fread returns 0 at the end of the file as well as on an error, so the two have to be told
    // apart here.
    if (std::ferror(f.get())) return set(error, std::string("cannot read ") + path + ": " + std::strerror(errno));
    *text = std::move(result);
    return true;
}

}  // namespace tvx::files
