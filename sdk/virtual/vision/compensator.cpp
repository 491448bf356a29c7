// Drift compensation by coded markers fixed in the scene: reference positions
// at Initialize, the motion back to them at Update, applied at Apply. The
// motion is rigid plus one scale: a warming camera measures the scene larger
// or smaller about itself, which no rigid motion undoes.
#include <cmath>
#include <map>
#include <mutex>

#include "vision/tools.h"

namespace tvx {
namespace {

// Measures how far known markers have shifted since a reference shot and turns that shift into a
// correction for later point maps. Markers are paired by code, never by detection order, so some
// may be hidden or new in a later image. Initialize, Update and Apply share one state object under
// its mutex, and they must succeed in that order: Update needs reference points, Apply needs a
// finished Update. A new Initialize discards the correction, while a failed Update leaves the
// previous one in force.
struct Compensator {
    std::mutex mutex;
    std::map<int, Eigen::Vector3d> reference;  // by code, metres
    bool corrected = false;
    Eigen::Isometry3d correction = Eigen::Isometry3d::Identity();  // scaled current -> reference
    double scale = 1.0;
};

// The similarity taking the kept pairs of `from` onto `to`: a rotation and
// translation after a scale.
void similarity_fit(const std::vector<Eigen::Vector3d>& from, const std::vector<Eigen::Vector3d>& to,
                    const std::vector<bool>& kept, Eigen::Isometry3d* motion, double* scale) {
    // Packs the kept pairs together: kept = {true, false, true} gives use = {0, 2}, which become
    // columns 0 and 1. Both matrices are filled from the same index, so column k is the same
    // marker in each.
    std::vector<std::size_t> use;
    for (std::size_t i = 0; i < kept.size(); ++i)
        if (kept[i]) use.push_back(i);
    Eigen::Matrix3Xd a(3, use.size()), b(3, use.size());
    for (std::size_t k = 0; k < use.size(); ++k) a.col(k) = from[use[k]], b.col(k) = to[use[k]];
    // With scaling on, umeyama returns a 4x4 matrix whose upper left block is scale times
    // rotation. A rotation's columns have length 1, so the length of one column is the scale: (0,
    // 1.002, 0) gives 1.002.
    const Eigen::Matrix4d m = Eigen::umeyama(a, b, true);
    *scale = m.block<3, 3>(0, 0).col(0).norm();
    motion->setIdentity();
    // The scale is divided out because an Isometry3d must hold a pure rotation. The translation
    // stays as it is, since it is added after scaling: reference = scale * R * current + t.
    motion->linear() = m.block<3, 3>(0, 0) / *scale;
    motion->translation() = m.block<3, 1>(0, 3);
}

// The cast holds only because the constructor stores a tvx::Compensator in impl_; both must name
// the same type, as must the delete in the destructor.
Compensator& state(void* impl) { return *static_cast<Compensator*>(impl); }

// The coded markers of the image with their 3D points: 0, or an error code.
int locate(const Tavix::PointMap& pointmap, const Tavix::Image& image, std::vector<tools::Located>* out) {
    vision::Gray gray;
    if (int status = tools::gray_of(image, &gray)) return status;
    // The image's own size is demanded of the map, because marker centres found in the image are
    // looked up at the same pixels in the map.
    const Tavix::Size size{gray.width, gray.height};
    std::shared_ptr<PointMapObject> pm;
    if (int status = tools::pointmap_of(pointmap, &size, &pm)) return status;
    *out = tools::locate_coded(gray, *pm, {});
    return 0;
}

}  // namespace
}  // namespace tvx

namespace Tavix {

using tvx::tools::address;

Compensator_FixedMarkers::Compensator_FixedMarkers() : impl_(new tvx::Compensator) {
    tvx::Call call("Compensator_FixedMarkers::Compensator_FixedMarkers", {{"this", address(this)}});
}

Compensator_FixedMarkers::~Compensator_FixedMarkers() {
    tvx::Call call("Compensator_FixedMarkers::~Compensator_FixedMarkers", {{"this", address(this)}});
    delete static_cast<tvx::Compensator*>(impl_);
}

int Compensator_FixedMarkers::Initialize(const PointMap& pointmap, const Image& image, int min_markers) {
    tvx::Call call("Compensator_FixedMarkers::Initialize", {{"this", address(this)},
                                                            {"pointmap", tvx::handle_value(pointmap)},
                                                            {"image", tvx::handle_value(image)},
                                                            {"min_markers", std::int64_t{min_markers}}});
    if (call.injected()) return call.result(tvx::kErrInjected);
    std::vector<tvx::tools::Located> markers;
    if (int status = tvx::locate(pointmap, image, &markers)) return status;
    const int found = static_cast<int>(markers.size());
    // Three points are the fewest that fix a rotation, so a smaller min_markers is raised: 0 still
    // needs 3, while 5 needs 5. This return comes before the state is touched, so earlier
    // references survive a failed call.
    if (found < std::max(min_markers, 3))
        return tvx::fail<int>(tvx::kErrNotFound, tvx::kErrNotFound,
                              "found " + std::to_string(found) + " fixed markers, fewer than " +
                                  std::to_string(std::max(min_markers, 3)));
    tvx::Compensator& c = tvx::state(impl_);
    std::lock_guard<std::mutex> lock(c.mutex);
    // Without clearing, codes from an earlier Initialize would stay and be paired with positions
    // from another shot.
    c.reference.clear();
    for (const auto& m : markers) c.reference[m.code] = m.point;
    // An old correction leads to the old reference positions, so Apply must refuse until Update
    // has run against the new ones.
    c.corrected = false;
    c.correction = Eigen::Isometry3d::Identity();
    c.scale = 1.0;
    return found;
}

int Compensator_FixedMarkers::Update(const PointMap& pointmap, const Image& image, double& drift) {
    tvx::Call call("Compensator_FixedMarkers::Update", {{"this", address(this)},
                                                        {"pointmap", tvx::handle_value(pointmap)},
                                                        {"image", tvx::handle_value(image)},
                                                        {"drift", address(&drift)}});
    if (call.injected()) {
        call.out("drift", &drift);
        return call.result(0);
    }
    std::vector<tvx::tools::Located> markers;
    // Unlike Initialize, Update answers 0 for failure and 1 for success, so the code from locate
    // is not passed on.
    if (tvx::locate(pointmap, image, &markers)) return 0;
    tvx::Compensator& c = tvx::state(impl_);
    std::lock_guard<std::mutex> lock(c.mutex);
    if (c.reference.empty()) return tvx::fail(0, tvx::kErrState, "Initialize has not taken reference markers");
    std::vector<Eigen::Vector3d> current, reference;
    // Markers without a reference are skipped, and both lists grow together, so index i is one
    // marker in both. locate_coded yields a code at most once, so no reference is used twice.
    for (const auto& m : markers) {
        auto it = c.reference.find(m.code);
        if (it == c.reference.end()) continue;
        current.push_back(m.point);
        reference.push_back(it->second);
    }
    // Only the kept mask of this rigid fit is used further; the motion that gets stored comes from
    // similarity_fit over the kept pairs.
    Eigen::Isometry3d correction;
    std::vector<bool> kept;
    if (current.size() < 3 || !tvx::vision::rigid_fit(current, reference, &correction, &kept))
        return tvx::fail(0, tvx::kErrNotFound, "fewer than three reference markers found again");
    double sum = 0;
    int used = 0;
    // Drift is the root mean square distance of the kept markers before correction, not the
    // residual after it. Shifts of 1, 2 and 2 mm give sqrt(9 / 3), about 1.73 mm, returned in
    // metres.
    for (std::size_t i = 0; i < current.size(); ++i) {
        if (!kept[i]) continue;
        sum += (current[i] - reference[i]).squaredNorm();
        ++used;
    }
    drift = std::sqrt(sum / used);
    // The fit starts afresh from the measured points and replaces the last correction instead of
    // adding to it. Motion and scale are written under the lock, so Apply cannot read one without
    // the other.
    tvx::similarity_fit(current, reference, kept, &c.correction, &c.scale);
    c.corrected = true;
    return 1;
}

int Compensator_FixedMarkers::Apply(PointMap& pointmap) {
    tvx::Call call("Compensator_FixedMarkers::Apply", {{"this", address(this)},
                                                       {"pointmap", tvx::handle_value(pointmap)}});
    if (call.injected()) {
        call.out_handles("pointmap", &pointmap, 1);
        return call.result(0);
    }
    std::shared_ptr<tvx::PointMapObject> pm;
    // There is no image to compare with here, so the null size skips the size check.
    if (tvx::tools::pointmap_of(pointmap, nullptr, &pm)) return 0;
    Eigen::Isometry3d correction;
    double scale;
    {
        // Motion and scale are copied out as a matching pair, and the lock ends with this block,
        // so transforming a large map does not hold up other calls.
        tvx::Compensator& c = tvx::state(impl_);
        std::lock_guard<std::mutex> lock(c.mutex);
        if (!c.corrected) return tvx::fail(0, tvx::kErrState, "Update has measured no drift yet");
        correction = c.correction;
        scale = c.scale;
    }
    // Nothing records that a map has been corrected, so the caller has to apply the correction
    // once per map.
    tvx::tools::transform_points(*pm, correction, scale);
    return 1;
}

}  // namespace Tavix
