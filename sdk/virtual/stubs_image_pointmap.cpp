// Entry points that answer "not available" until they are implemented.
#include "core.h"

namespace Tavix {

Image Image::CreateFromFile(const char* filename) {
    (void)filename;
    // The call is built from its name alone, so the filename does not reach it.
    tvx::Call call("Image::CreateFromFile");
    // An injected answer returns here, before not_available is reached; otherwise the caller gets
    // a default Image.
    if (call.injected()) return call.result<Image>(Image{});
    tvx::not_available("Image::CreateFromFile");
    return Image{};
}

bool Image::SaveImage(const char* filename) const {
    (void)filename;
    tvx::Call call("Image::SaveImage", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("Image::SaveImage");
    return false;
}

PointMap PointMap::CreateFromFile(const char* filename, Size size, PointMapUnit::Enum unit) {
    (void)filename; (void)size; (void)unit;
    tvx::Call call("PointMap::CreateFromFile");
    // The empty PointMap serves both as the argument to the injected result and as the plain
    // answer below.
    if (call.injected()) return call.result<PointMap>(PointMap{});
    tvx::not_available("PointMap::CreateFromFile");
    return PointMap{};
}

bool PointMap::Save(const char* filename, PointMapUnit::Enum unit, bool binary, const Image& image) {
    (void)filename; (void)unit; (void)binary; (void)image;
    // Only the handle is passed on; filename, unit, binary and image are ignored, and no file is
    // written here.
    tvx::Call call("PointMap::Save", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("PointMap::Save");
    return false;
}

}  // namespace Tavix
