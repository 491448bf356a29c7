/*
 * Writes and reads PNG images through libpng as tightly packed rows of one or three channels. Both
 * public functions follow the same path: open the file, create the libpng structs with a
 * PngErrorSink on their own stack, build a table of row pointers, and hand the libpng work to
 * small helpers that call setjmp. A libpng error fills the sink and jumps back into the running
 * helper, which returns false; the public function then destroys the structs and reports the
 * sink's message. Reading goes in two steps, header then rows, so that size limits are applied
 * before pixels are allocated.
 */
#include "data/files.h"

#include <png.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#include "data/file_io.h"

namespace tvx::files {
namespace {

// Images larger than this are refused when reading: a crafted header must
// not make us allocate gigabytes.
constexpr std::uint32_t kMaxPngSide = 1u << 15;
// Applies to the decoded pixels. A 32768 x 32768 grey 8-bit image is exactly 2^30 bytes and still
// passes; the same size in RGB is three times that and is refused.
constexpr std::uint64_t kMaxPngBytes = 1ull << 30;
// Deflate expands at most about 1032:1, and no PNG pixel takes less than one
// bit: a file smaller than its image's rows at that ratio is cut short or
// lies about its size, and is refused before the pixels are allocated.
constexpr std::uint64_t kMaxDeflateRatio = 1032;

// Works on the descriptor, so the stream's read position does not move. A failure gives 0, which
// makes read_png refuse the image as too small.
std::uint64_t file_bytes(std::FILE* f) {
    struct stat st;
    if (fstat(fileno(f), &st) != 0 || st.st_size < 0) return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

// ---------------------------------------------------------------------------
// PNG. libpng reports errors by longjmp; the frames that call setjmp hold no
// C++ objects, so nothing is skipped on the way back.

struct PngErrorSink {
    // Lives in the frame of write_png or read_png, outside the helpers that are jumped out of, so
    // the text survives the longjmp.
    char message[256];
};

// libpng requires that an error handler does not return. The message is copied first, cut to 255
// characters if longer, because the jump abandons the frames that may own it.
void png_on_error(png_structp png, png_const_charp message) {
    auto* sink = static_cast<PngErrorSink*>(png_get_error_ptr(png));
    std::snprintf(sink->message, sizeof sink->message, "%s", message ? message : "libpng error");
    png_longjmp(png, 1);
}

// Warnings are dropped on purpose; without this handler libpng would print them to stderr.
void png_on_warning(png_structp, png_const_charp) {}

bool png_write_body(std::FILE* f, png_structp png, png_infop info, int width, int height,
                    int channels, int bit_depth, png_bytepp rows) {
    // setjmp returns nonzero when an error below jumps back here. Each helper sets its own jump
    // target, since one set in a function that has already returned must not be used.
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height),
                 bit_depth, channels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Camera frames are large; the fastest level still compresses well.
    png_set_compression_level(png, 1);
    png_write_info(png, info);
    // PNG stores 16-bit samples high byte first. On a little-endian host 0x1234 lies in memory as
    // 34 12 and has to reach the file as 12 34.
    if (bit_depth == 16 && host_is_little_endian()) png_set_swap(png);
    png_write_image(png, rows);
    png_write_end(png, info);
    return true;
}

// Reads the header and sets up the transforms; fills the geometry of *image.
bool png_read_header(std::FILE* f, png_structp png, png_infop info, PngImage* image) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, f);
    // read_png has already consumed the eight signature bytes, so libpng must not look for them
    // again.
    png_set_sig_bytes(png, 8);
    // Has to precede png_read_info, which is where the header's width and height are checked
    // against the limits.
    png_set_user_limits(png, kMaxPngSide, kMaxPngSide);
    png_read_info(png, info);

    const int color = png_get_color_type(png, info);
    const int depth = png_get_bit_depth(png, info);
    // The transforms reduce what libpng can deliver to grey or RGB: palettes become RGB, and grey
    // of 1, 2 or 4 bits becomes 8.
    if (color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (color == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    // A palette with transparency expands to RGBA, so its alpha goes as well.
    if ((color & PNG_COLOR_MASK_ALPHA) || png_get_valid(png, info, PNG_INFO_tRNS))
        png_set_strip_alpha(png);
    // Colour is cut to 8 bits per sample while grey keeps its 16, so a 16-bit RGBA file comes out
    // as three 8-bit channels.
    if (depth == 16 && (color & PNG_COLOR_MASK_COLOR)) png_set_strip_16(png);
    if (depth == 16 && host_is_little_endian()) png_set_swap(png);
    png_set_interlace_handling(png);
    // Makes the getters below report the format after the transforms. Read earlier, they would
    // describe the file's format, and the row size computed from them would not match what libpng
    // writes.
    png_read_update_info(png, info);

    image->width = static_cast<int>(png_get_image_width(png, info));
    image->height = static_cast<int>(png_get_image_height(png, info));
    image->channels = png_get_channels(png, info);
    image->bit_depth = png_get_bit_depth(png, info);
    return true;
}

// Needs the transforms set by png_read_header and one pointer per image row. png_read_end also
// goes through the chunks after the pixels, so an error there fails the read as well.
bool png_read_rows(png_structp png, png_bytepp rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_image(png, rows);
    png_read_end(png, nullptr);
    return true;
}

}  // namespace

bool write_png(const char* path, int width, int height, int channels, int bit_depth,
               const void* pixels, std::string* error) {
    // Arguments are checked before the open, so a refused call does not truncate an existing file.
    if (width <= 0 || height <= 0 || !pixels) return set(error, "cannot write an empty image");
    if ((channels != 1 && channels != 3) || (bit_depth != 8 && bit_depth != 16))
        return set(error, "unsupported PNG pixel format");
    File f = open_file(path, "wb", error);
    if (!f) return false;

    PngErrorSink sink{"libpng error"};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, png_on_error, png_on_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return set(error, "out of memory");
    }
    // Rows have no padding: 640 RGB pixels at 16 bits take 640 * 3 * 2 = 3840 bytes. The caller's
    // buffer must hold height such rows.
    const std::size_t row_bytes = static_cast<std::size_t>(width) * channels * (bit_depth / 8);
    std::vector<png_bytep> rows(static_cast<std::size_t>(height));
    auto* base = static_cast<png_bytep>(const_cast<void*>(pixels));  // libpng only reads rows
    for (std::size_t r = 0; r < rows.size(); ++r) rows[r] = base + r * row_bytes;

    bool ok = png_write_body(f.get(), png, info, width, height, channels, bit_depth, rows.data());
    png_destroy_write_struct(&png, &info);
    // Buffered bytes may reach the disk only at this flush, so a full disk can show up here after
    // libpng has succeeded. The system's reason then replaces the sink's text.
    if (ok && std::fflush(f.get()) != 0) {
        std::snprintf(sink.message, sizeof sink.message, "%s", std::strerror(errno));
        ok = false;
    }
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
    // Everything is read into a local that moves to *image only on success, so a failed read
    // leaves the caller's image as it was.
    PngImage result;
    bool ok = png_read_header(f.get(), png, info, &result);
    std::vector<png_bytep> rows;
    if (ok) {
        const std::uint64_t row_bytes =
            static_cast<std::uint64_t>(result.width) * result.channels * (result.bit_depth / 8);
        // Each row: a filter byte and at least one bit per pixel.
        const std::uint64_t least_raw = (1 + (static_cast<std::uint64_t>(result.width) + 7) / 8) * result.height;
        if ((result.channels != 1 && result.channels != 3) || row_bytes * result.height > kMaxPngBytes) {
            std::snprintf(sink.message, sizeof sink.message, "unsupported or oversized image");
            ok = false;
        } else if (least_raw > file_bytes(f.get()) * kMaxDeflateRatio) {
            // For a 1000 x 800 image a row needs at least 1 + 125 bytes, 100800 in all. At 1032:1
            // that takes a file of 98 bytes or more; one of 97 could yield only 100104 and ends up
            // here.
            std::snprintf(sink.message, sizeof sink.message,
                          "the file is too small to hold the %d x %d image its header claims", result.width,
                          result.height);
            ok = false;
        } else {
            // Only the allocations sit in the try block. This early return has to destroy the
            // libpng structs itself, as it skips the common cleanup below.
            try {
                result.pixels.resize(row_bytes * result.height);
                rows.resize(static_cast<std::size_t>(result.height));
            } catch (const std::bad_alloc&) {
                png_destroy_read_struct(&png, &info, nullptr);
                return set(error, "out of memory");
            }
            // Done after both resizes, since the pointers refer into result.pixels and a later
            // resize could move it.
            for (std::size_t r = 0; r < rows.size(); ++r) rows[r] = result.pixels.data() + r * row_bytes;
            ok = png_read_rows(png, rows.data());
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    if (!ok) return set(error, std::string("cannot read ") + shown(path) + ": " + sink.message);
    *image = std::move(result);
    return true;
}

}  // namespace tvx::files
