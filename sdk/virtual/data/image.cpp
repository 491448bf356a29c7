// Images: pixel storage that stays put until Destroy, wrapped caller memory,
// and PNG files.
#include <cstring>

#include "core/storage.h"
#include "data/data.h"
#include "data/files.h"

namespace tvx {
namespace {

StoragePool<std::uint8_t>& pixel_pool() {
    // The static's initialiser runs once, so the pool gets a single reset hook, and the pool is
    // never deleted, so the hook's pointer stays good.
    static auto* pool = [] {
        auto* p = new StoragePool<std::uint8_t>;
        add_reset_hook([p] { p->clear(); });
        return p;
    }();
    return *pool;
}

// Bytes per pixel, and also the channel count, since every supported sample is one byte. Zero
// marks a type that cannot hold pixels, which Create uses to reject it.
std::size_t pixel_size(Tavix::ImageType::Enum type) {
    switch (type) {
        case Tavix::ImageType::Mono8: return 1;
        case Tavix::ImageType::RGB8:
        case Tavix::ImageType::BGR8: return 3;
        default: return 0;
    }
}

std::int64_t type_value(Tavix::ImageType::Enum type) { return static_cast<std::int64_t>(type); }


// An image in storage of its own, holding a copy of `pixels` when given and
// zeros otherwise.
Tavix::Image new_image(Tavix::ImageType::Enum type, Tavix::Size size, const std::uint8_t* pixels) {
    // For example, a 640 x 480 RGB8 image needs 640 * 480 * 3 = 921600 bytes.
    std::size_t bytes = grid_elements(size, pixel_size(type));
    auto object = std::make_shared<ImageObject>();
    object->type = type;
    object->size = size;
    // The fill of 0 also overwrites a buffer taken from the pool, so an earlier image's pixels
    // never show in a new one. On failure the last error is set and no handle has been made yet.
    if (!pixel_pool().take(bytes, 0, &object->storage)) return Tavix::Image{};
    if (pixels) std::memcpy(object->storage.data(), pixels, bytes);
    // Set only after take, which may move a pooled buffer into storage. From here on the buffer is
    // not resized, so the pointer holds for the object's life.
    object->data = object->storage.data();
    return images().add<Tavix::Image>(std::move(object));
}

}  // namespace
}  // namespace tvx

namespace Tavix {

const char* ImageType::ToString(Enum type) {
    tvx::Call call("ImageType::ToString", {{"type", tvx::type_value(type)}});
    if (call.injected()) return call.text_result(nullptr);
    switch (type) {
        case None: return "None";
        case Mono8: return "Mono8";
        case RGB8: return "RGB8";
        case BGR8: return "BGR8";
    }
    // Reached only by values outside the enum's named cases, since each case returns.
    return tvx::fail<const char*>(nullptr, tvx::kErrInvalidArgument, "unknown image type");
}

std::size_t ImageType::GetPixelSize(Enum type) {
    tvx::Call call("ImageType::GetPixelSize", {{"type", tvx::type_value(type)}});
    if (call.injected()) return call.result<std::size_t>(0);
    return tvx::pixel_size(type);
}

// Makes an image in one of three ways: zeroed when data is null, a copy of the caller's pixels
// when own_data is true, or a wrapper around the caller's memory otherwise.
Image Image::Create(ImageType::Enum type, Size size, std::uint8_t* data, bool own_data) {
    tvx::Call call("Image::Create", {{"type", tvx::type_value(type)},
                                     {"size", tvx::size_value(size)},
                                     {"data_null", data == nullptr},
                                     {"data", data ? tvx::Value(static_cast<std::uint64_t>(
                                                         reinterpret_cast<std::uintptr_t>(data)))
                                                   : tvx::Value()},
                                     {"own_data", own_data}});
    if (call.injected()) return call.result(Image{});
    if (tvx::pixel_size(type) == 0)
        return tvx::fail(Image{}, tvx::kErrInvalidArgument, "image type must be Mono8, RGB8 or BGR8");
    if (size.width <= 0 || size.height <= 0)
        return tvx::fail(Image{}, tvx::kErrInvalidArgument, "image size must be positive");
    // With own_data the pixels are copied and the caller's pointer is not kept, so later changes
    // to that memory do not reach the image.
    if (data == nullptr || own_data) return tvx::new_image(type, size, data);
    // Wrapping leaves storage empty and only points at the caller's pixels, which must therefore
    // outlive every use of the image. Nothing here frees them.
    auto object = std::make_shared<tvx::ImageObject>();
    object->type = type;
    object->size = size;
    object->data = data;
    return tvx::images().add<Image>(std::move(object));
}

void Image::Destroy(Image image, bool no_reuse) {
    tvx::Call call("Image::Destroy", {{"handle", tvx::handle_value(image)}, {"no_reuse", no_reuse}});
    if (call.injected()) return;
    // A wrapped image has empty storage, which the pool ignores, so the caller's memory is left
    // alone. Storage still in use by another call, such as a running Clone or SaveImage, is not
    // pooled either; it goes when that call drops its reference.
    tvx::destroy_object(tvx::images(), image, no_reuse, tvx::pixel_pool(),
                        &tvx::ImageObject::storage);
}

Image Image::Clone() const {
    tvx::Call call("Image::Clone", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result(Image{});
    // The shared pointer keeps the source object and its own storage alive during the copy, even
    // if another thread destroys the handle meanwhile.
    auto object = tvx::images().lookup(*this);
    if (!object) return Image{};
    // The clone has storage of its own even when the source wraps caller memory.
    return tvx::new_image(object->type, object->size, object->data);
}

bool Image::IsValid() const {
    tvx::Call call("Image::IsValid", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result(false);
    return tvx::images().contains(*this);
}

Size Image::GetSize() const {
    tvx::Call call("Image::GetSize", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result(Size{});
    auto object = tvx::images().lookup(*this);
    return object ? object->size : Size{};
}

ImageType::Enum Image::GetType() const {
    tvx::Call call("Image::GetType", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result(ImageType::None);
    auto object = tvx::images().lookup(*this);
    return object ? object->type : ImageType::None;
}

Image Image::CreateFromFile(const char* filename) {
    tvx::Call call("Image::CreateFromFile", {{"filename", tvx::text_value(filename)}});
    if (call.injected()) return call.result(Image{});
    if (!filename) return tvx::fail(Image{}, tvx::kErrInvalidArgument, "file name is null");
    tvx::files::PngImage png;
    std::string error;
    if (!tvx::files::read_png(filename, &png, &error)) return tvx::fail(Image{}, tvx::kErrIo, error);
    if (png.bit_depth == 16) {
        // Keep the high byte of each native-endian sample.
        const std::size_t n = png.pixels.size() / 2;
        // Works in place from the front: sample i is read from bytes 2i and 2i + 1 and written to
        // byte i, which never lies ahead of the read position. Sample 3, for instance, goes from
        // bytes 6 and 7 to byte 3. The low byte is cut off, not rounded, so 0x12FF becomes 0x12.
        for (std::size_t i = 0; i < n; ++i) {
            std::uint16_t sample;
            std::memcpy(&sample, &png.pixels[2 * i], 2);
            png.pixels[i] = static_cast<std::uint8_t>(sample >> 8);
        }
    }
    Size size;
    size.width = png.width;
    size.height = png.height;
    // After the 16-bit step the vector still has its old length, but new_image copies only the
    // bytes the type and size call for. A 2 x 2 grey image read as 8 bytes uses the first 4.
    return tvx::new_image(png.channels == 1 ? ImageType::Mono8 : ImageType::RGB8, size,
                          png.pixels.data());
}

std::uint8_t* Image::GetDataPtr() const {
    tvx::Call call("Image::GetDataPtr", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<std::uint8_t*>(nullptr);
    auto object = tvx::images().lookup(*this);
    // The local reference ends with this call, so the returned pointer does not keep the image
    // alive; it must not be used as image data after Destroy.
    return object ? object->data : nullptr;
}

bool Image::SaveImage(const char* filename) const {
    tvx::Call call("Image::SaveImage",
                   {{"handle", tvx::handle_value(*this)}, {"filename", tvx::text_value(filename)}});
    if (call.injected()) return call.result(false);
    auto object = tvx::images().lookup(*this);
    if (!object) return false;
    if (!filename) return tvx::fail(false, tvx::kErrInvalidArgument, "file name is null");
    // Pixel size doubles as channel count: 1 for Mono8, 3 for RGB8 and BGR8.
    const int channels = static_cast<int>(tvx::pixel_size(object->type));
    const std::uint8_t* pixels = object->data;
    // Declared outside the branch because pixels may point into it until write_png has returned.
    std::vector<std::uint8_t> rgb;
    if (object->type == ImageType::BGR8) {
        // PNG knows RGB only: store the samples swapped so viewers show the true colours.
        if (!tvx::allocate<std::uint8_t>(tvx::grid_elements(object->size, 3), 0, &rgb)) return false;
        // Swaps the first and third bytes of each pixel: pure blue, stored as 255, 0, 0 in BGR, is
        // written as 0, 0, 255. The image's own pixels stay untouched, since views or the caller
        // may be reading them.
        for (std::size_t i = 0; i < rgb.size(); i += 3) {
            rgb[i] = pixels[i + 2];
            rgb[i + 1] = pixels[i + 1];
            rgb[i + 2] = pixels[i];
        }
        pixels = rgb.data();
    }
    std::string error;
    if (!tvx::files::write_png(filename, object->size.width, object->size.height, channels, 8,
                               pixels, &error))
        return tvx::fail(false, tvx::kErrIo, error);
    return true;
}

}  // namespace Tavix
