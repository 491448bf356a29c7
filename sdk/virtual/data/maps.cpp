// Depth, confidence and correspondence maps. The cameras fill MapObjects
// and hand out their handles; the storage never moves while the map lives.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

#include "data/data.h"
#include "data/files.h"

namespace tvx {
namespace {

// The deepest value a 16-bit PNG in units of 0.1 mm can hold.
constexpr double kMaxPngDepthMm = 6553.5;

// The IsValid, GetSize and GetDataPtr methods of the three map types differ in name and table
// alone, so this helper and the two below hold their shared bodies. The Call is made first, and
// when it reports injected() the table is not consulted at all. IsValid needs just a yes or no
// from contains(), while the other two fetch the object with lookup().
template <class H>
bool map_is_valid(const char* name, HandleTable<MapObject>& table, const H& handle) {
    Call call(name, {{"handle", handle_value(handle)}});
    if (call.injected()) return call.result(false);
    return table.contains(handle);
}

// An unknown handle gives a default Size, the same value an injected call gives, so the result
// alone does not tell the two apart.
template <class H>
Tavix::Size map_size(const char* name, HandleTable<MapObject>& table, const H& handle) {
    Call call(name, {{"handle", handle_value(handle)}});
    if (call.injected()) return call.result(Tavix::Size{});
    auto map = table.lookup(handle);
    if (!map) return Tavix::Size{};
    return map->size;
}

// The pointer leads straight into the map's own vector, not to a copy, so values written through
// it show up in a later SaveDepthMap. It does not keep the map alive. An unknown handle gives
// null.
template <class H>
double* map_data(const char* name, HandleTable<MapObject>& table, const H& handle) {
    Call call(name, {{"handle", handle_value(handle)}});
    if (call.injected()) return call.result<double*>(nullptr);
    auto map = table.lookup(handle);
    if (!map) return nullptr;
    return map->values.data();
}

// Depth in units of 0.1 mm, 0 where there is none. Fails on depths the
// 16 bits cannot hold rather than storing a wrong value.
bool save_depth_png(const MapObject& map, const char* filename) {
    // Starts out filled with zeros, so the values skipped below already hold the mark for no
    // depth.
    std::vector<std::uint16_t> tenths(map.values.size());
    for (std::size_t i = 0; i < tenths.size(); ++i) {
        const double mm = map.values[i];
        if (!(mm > 0)) continue;  // NaN and 0: no depth
        // Tested before the conversion because a cast to 16 bits wraps: 6553.6 mm would become
        // 65536 and be stored as 0, which reads as no depth. Infinity is caught here too.
        if (mm > kMaxPngDepthMm)
            return fail(false, kErrInvalidArgument,
                        "depth " + std::to_string(mm) +
                            " mm does not fit a 16-bit PNG (at most 6553.5 mm); save as text");
        // Rounds to the nearest tenth instead of cutting off: 1234.56 mm becomes 12345.6 and is
        // stored as 12346. The limit itself, 6553.5 mm, gives 65535, the largest 16-bit value.
        tenths[i] = static_cast<std::uint16_t>(std::lround(mm * 10.0));
    }
    std::string error;
    if (!files::write_png(filename, map.size.width, map.size.height, 1, 16, tenths.data(), &error))
        return fail(false, kErrIo, error);
    return true;
}

// A comment line, then one line per row of depths in millimetres, in the
// shortest form that reads back exactly; 0 where there is no depth.
bool save_depth_text(const MapObject& map, const char* filename) {
    std::FILE* f = std::fopen(filename, "w");
    if (!f) return fail(false, kErrIo, std::string("cannot open ") + shown(filename));
    std::string out = "# depth in millimetres, 0 where none; " + std::to_string(map.size.width) +
                      " columns, " + std::to_string(map.size.height) + " rows\n";
    const std::size_t width = static_cast<std::size_t>(map.size.width);
    bool ok = true;
    for (std::size_t i = 0; i < map.values.size() && ok; ++i) {
        // The comparison is false for NaN and for negative depths, so both are written as 0, in
        // line with the PNG writer.
        const double mm = map.values[i] > 0 ? map.values[i] : 0.0;
        // The shortest exact form of a double takes at most 24 characters, which leaves room for
        // the separator added after it.
        char text[32];
        auto end = std::to_chars(text, text + sizeof text, mm).ptr;
        *end++ = (i + 1) % width == 0 ? '\n' : ' ';
        out.append(text, end);
        // Text is gathered into pieces of about 1 MiB to keep the number of writes low. The last
        // value forces out whatever remains, and a failed write ends the loop through ok.
        if (out.size() >= (1 << 20) || i + 1 == map.values.size()) {
            ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
            out.clear();
        }
    }
    // fclose stands first in the condition so that the file is closed even after a failed write.
    // It also flushes what stdio still holds, so a full disk may show up only here.
    ok = std::fclose(f) == 0 && ok;
    if (!ok) {
        // A partly written file is removed, since it could pass for a complete, smaller map.
        std::remove(filename);
        return fail(false, kErrIo, std::string("cannot write ") + shown(filename));
    }
    return true;
}

}  // namespace
}  // namespace tvx

namespace Tavix {

bool DepthMap::IsValid() { return tvx::map_is_valid("DepthMap::IsValid", tvx::depth_maps(), *this); }
Size DepthMap::GetSize() { return tvx::map_size("DepthMap::GetSize", tvx::depth_maps(), *this); }
double* DepthMap::GetDataPtr() { return tvx::map_data("DepthMap::GetDataPtr", tvx::depth_maps(), *this); }

bool DepthMap::SaveDepthMap(const char* filename, bool binary) {
    tvx::Call call("DepthMap::SaveDepthMap", {{"handle", tvx::handle_value(*this)},
                                              {"filename", tvx::text_value(filename)},
                                              {"binary", binary}});
    if (call.injected()) return call.result(false);
    auto map = tvx::depth_maps().lookup(*this);
    if (!map) return false;
    if (!filename) return tvx::fail(false, tvx::kErrInvalidArgument, "no file name");
    // The text writer depends on this check: it writes from inside its loop over the values, so an
    // empty map would leave a file without even the comment line.
    if (map->values.empty()) return tvx::fail(false, tvx::kErrInvalidArgument, "the depth map is empty");
    // The PNG rounds to 0.1 mm and refuses deep values, while the text form keeps the positive
    // depths exactly.
    return binary ? tvx::save_depth_png(*map, filename) : tvx::save_depth_text(*map, filename);
}

bool ConfidenceMap::IsValid() {
    return tvx::map_is_valid("ConfidenceMap::IsValid", tvx::confidence_maps(), *this);
}
Size ConfidenceMap::GetSize() {
    return tvx::map_size("ConfidenceMap::GetSize", tvx::confidence_maps(), *this);
}
double* ConfidenceMap::GetDataPtr() {
    return tvx::map_data("ConfidenceMap::GetDataPtr", tvx::confidence_maps(), *this);
}

bool CorrespondMap::IsValid() {
    return tvx::map_is_valid("CorrespondMap::IsValid", tvx::correspond_maps(), *this);
}
Size CorrespondMap::GetSize() {
    return tvx::map_size("CorrespondMap::GetSize", tvx::correspond_maps(), *this);
}
double* CorrespondMap::GetDataPtr() {
    return tvx::map_data("CorrespondMap::GetDataPtr", tvx::correspond_maps(), *this);
}

}  // namespace Tavix
