// Entry points that answer "not available" until they are implemented.
#include "core.h"

namespace Tavix {

Mesh Mesh::CreateFromPointMapData(const Size& size, const double* points, const double& max_edge) {
    (void)size; (void)points; (void)max_edge;
    tvx::Call call("Mesh::CreateFromPointMapData");
    if (call.injected()) return call.result<Mesh>(Mesh{});
    tvx::not_available("Mesh::CreateFromPointMapData");
    return Mesh{};
}

Mesh Mesh::CreateFromPointMap(const PointMap& pointmap, const double& max_edge) {
    (void)pointmap; (void)max_edge;
    tvx::Call call("Mesh::CreateFromPointMap");
    if (call.injected()) return call.result<Mesh>(Mesh{});
    tvx::not_available("Mesh::CreateFromPointMap");
    return Mesh{};
}

void Mesh::Destroy(Mesh mesh, bool no_reuse) {
    (void)mesh; (void)no_reuse;
    tvx::Call call("Mesh::Destroy");
    if (call.injected()) return;
    tvx::not_available("Mesh::Destroy");
}

bool Mesh::IsValid() const {
    tvx::Call call("Mesh::IsValid", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("Mesh::IsValid");
    return false;
}

Size Mesh::GetSize() const {
    tvx::Call call("Mesh::GetSize", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<Size>(Size{});
    tvx::not_available("Mesh::GetSize");
    return Size{};
}

Mesh Mesh::Clone() const {
    tvx::Call call("Mesh::Clone", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<Mesh>(Mesh{});
    tvx::not_available("Mesh::Clone");
    return Mesh{};
}

bool Mesh::Save(const char* filename, PointMapUnit::Enum unit) const {
    (void)filename; (void)unit;
    tvx::Call call("Mesh::Save", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("Mesh::Save");
    return false;
}

}  // namespace Tavix
