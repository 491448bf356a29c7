// Entry points that answer "not available" until they are implemented.
#include "core.h"

namespace Tavix {

const char* ImageType::ToString(Enum type) {
    (void)type;
    tvx::Call call("ImageType::ToString");
    if (call.injected()) return call.text_result(nullptr);
    tvx::not_available("ImageType::ToString");
    return nullptr;
}

std::size_t ImageType::GetPixelSize(Enum type) {
    (void)type;
    tvx::Call call("ImageType::GetPixelSize");
    if (call.injected()) return call.result<std::size_t>(0);
    tvx::not_available("ImageType::GetPixelSize");
    return 0;
}

const char* PointMapType::ToString(Enum type) {
    (void)type;
    tvx::Call call("PointMapType::ToString");
    if (call.injected()) return call.text_result(nullptr);
    tvx::not_available("PointMapType::ToString");
    return nullptr;
}

Image Image::Create(ImageType::Enum type, Size size, std::uint8_t* data, bool own_data) {
    (void)type; (void)size; (void)data; (void)own_data;
    tvx::Call call("Image::Create");
    if (call.injected()) return call.result<Image>(Image{});
    tvx::not_available("Image::Create");
    return Image{};
}

Image Image::CreateFromFile(const char* filename) {
    (void)filename;
    tvx::Call call("Image::CreateFromFile");
    if (call.injected()) return call.result<Image>(Image{});
    tvx::not_available("Image::CreateFromFile");
    return Image{};
}

void Image::Destroy(Image image, bool no_reuse) {
    (void)image; (void)no_reuse;
    tvx::Call call("Image::Destroy");
    if (call.injected()) return;
    tvx::not_available("Image::Destroy");
}

Image Image::Clone() const {
    tvx::Call call("Image::Clone", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<Image>(Image{});
    tvx::not_available("Image::Clone");
    return Image{};
}

bool Image::IsValid() const {
    tvx::Call call("Image::IsValid", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("Image::IsValid");
    return false;
}

Size Image::GetSize() const {
    tvx::Call call("Image::GetSize", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<Size>(Size{});
    tvx::not_available("Image::GetSize");
    return Size{};
}

ImageType::Enum Image::GetType() const {
    tvx::Call call("Image::GetType", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<ImageType::Enum>(ImageType::None);
    tvx::not_available("Image::GetType");
    return ImageType::None;
}

std::uint8_t* Image::GetDataPtr() const {
    tvx::Call call("Image::GetDataPtr", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<std::uint8_t*>(nullptr);
    tvx::not_available("Image::GetDataPtr");
    return nullptr;
}

bool Image::SaveImage(const char* filename) const {
    (void)filename;
    tvx::Call call("Image::SaveImage", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("Image::SaveImage");
    return false;
}

PointMap PointMap::Create(PointMapType::Enum type, Size size, double* data, bool own_data) {
    (void)type; (void)size; (void)data; (void)own_data;
    tvx::Call call("PointMap::Create");
    if (call.injected()) return call.result<PointMap>(PointMap{});
    tvx::not_available("PointMap::Create");
    return PointMap{};
}

PointMap PointMap::CreateFromFile(const char* filename, Size size, PointMapUnit::Enum unit) {
    (void)filename; (void)size; (void)unit;
    tvx::Call call("PointMap::CreateFromFile");
    if (call.injected()) return call.result<PointMap>(PointMap{});
    tvx::not_available("PointMap::CreateFromFile");
    return PointMap{};
}

void PointMap::Destroy(PointMap pointmap, bool no_reuse) {
    (void)pointmap; (void)no_reuse;
    tvx::Call call("PointMap::Destroy");
    if (call.injected()) return;
    tvx::not_available("PointMap::Destroy");
}

bool PointMap::IsValid() const {
    tvx::Call call("PointMap::IsValid", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("PointMap::IsValid");
    return false;
}

Size PointMap::GetSize() const {
    tvx::Call call("PointMap::GetSize", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<Size>(Size{});
    tvx::not_available("PointMap::GetSize");
    return Size{};
}

PointMap PointMap::Clone() const {
    tvx::Call call("PointMap::Clone", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<PointMap>(PointMap{});
    tvx::not_available("PointMap::Clone");
    return PointMap{};
}

double* PointMap::GetPointDataPtr() {
    tvx::Call call("PointMap::GetPointDataPtr", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<double*>(nullptr);
    tvx::not_available("PointMap::GetPointDataPtr");
    return nullptr;
}

double* PointMap::GetNormalDataPtr() {
    tvx::Call call("PointMap::GetNormalDataPtr", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<double*>(nullptr);
    tvx::not_available("PointMap::GetNormalDataPtr");
    return nullptr;
}

bool PointMap::Save(const char* filename, PointMapUnit::Enum unit, bool binary, const Image& image) {
    (void)filename; (void)unit; (void)binary; (void)image;
    tvx::Call call("PointMap::Save", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("PointMap::Save");
    return false;
}

std::uint64_t PointMap::GetTimestamp() const {
    tvx::Call call("PointMap::GetTimestamp", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<std::uint64_t>(0);
    tvx::not_available("PointMap::GetTimestamp");
    return 0;
}

bool PointMap::SetTimestamp(std::uint64_t timestamp) {
    (void)timestamp;
    tvx::Call call("PointMap::SetTimestamp", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("PointMap::SetTimestamp");
    return false;
}

}  // namespace Tavix
