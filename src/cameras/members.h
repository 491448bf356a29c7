// Member factories shared by X1 and X2. Each returns the callable that one
// class member binds; the two classes list their members themselves, each in
// its own order. Every callable runs with the GIL released, so private copies
// and out-values are made there, never while Python objects are touched.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "module/conventions.h"

namespace pytavix::cameras {

// The static Destroy: the SDK may rewrite the Python object's own handle.
template <class Camera>
void destroy(Camera& camera) {
    Camera::Destroy(camera);
}

// A member taking one record by read-only reference; the SDK receives a
// private copy, so the caller's record may change meanwhile without effect.
template <class Camera, class Record>
auto with_copy(bool (Camera::*sdk)(const Record&)) {
    return [sdk](Camera& camera, const Record& record) {
        const Record copy = record;
        return (camera.*sdk)(copy);
    };
}

// A member taking one file name.
template <class Camera>
auto with_file_name(bool (Camera::*sdk)(const char*)) {
    return [sdk](Camera& camera, const FileNameArg& filename) { return (camera.*sdk)(filename.c_str()); };
}

namespace detail {

// An SDK out-parameter, `T&` or `T*`, and the value the binding keeps for it.
template <class P>
struct out_param;
template <class T>
struct out_param<T&> {
    using value = T;
    static T& pass(T& v) { return v; }
};
template <class T>
struct out_param<T*> {
    using value = T;
    static T* pass(T& v) { return &v; }
};

template <class P>
using out_value = typename out_param<P>::value;

template <class Camera, class... P, std::size_t... In, std::size_t... Out>
auto returning_outs(bool (Camera::*sdk)(P...), std::index_sequence<In...>, std::index_sequence<Out...>) {
    using Params = std::tuple<P...>;
    constexpr std::size_t inputs = sizeof...(In);
    return [sdk](Camera& camera, std::tuple_element_t<In, Params>... in) {
        return with_zero_outs<out_value<std::tuple_element_t<inputs + Out, Params>>...>(
            [&](out_value<std::tuple_element_t<inputs + Out, Params>>&... out) {
                return (camera.*sdk)(in...,
                                     out_param<std::tuple_element_t<inputs + Out, Params>>::pass(out)...);
            });
    };
}

}  // namespace detail

// A member whose first `Inputs` SDK parameters come from Python and whose
// others are out-values (`T&` or `T*`), each starting value-initialised
// (zeros, default records); it returns (flag, out-values...).
template <std::size_t Inputs = 0, class Camera, class... P>
auto returning_outs(bool (Camera::*sdk)(P...)) {
    static_assert(Inputs <= sizeof...(P));
    return detail::returning_outs(sdk, std::make_index_sequence<Inputs>{},
                                  std::make_index_sequence<sizeof...(P) - Inputs>{});
}

// The automatic settings: the SDK derives its settings into a private copy of
// the options (and reads a private copy of the region); the caller's records
// and the shared defaults keep their values. Returns (flag, derived options).
template <class Camera, class Options>
auto auto_setting(bool (Camera::*sdk)(Options&, const Tavix::ROI&)) {
    return [sdk](Camera& camera, const Options& options, const Tavix::ROI& roi) {
        const Tavix::ROI region = roi;
        return with_outs<Options>([&](Options& derived) { return (camera.*sdk)(derived, region); }, options);
    };
}
template <class Camera, class Options>
auto auto_setting(bool (Camera::*sdk)(Options&)) {
    return [sdk](Camera& camera, const Options& options) {
        return with_outs<Options>([&](Options& derived) { return (camera.*sdk)(derived); }, options);
    };
}

// Float arrays the SDK fills, returned as lists of the values widened from 32
// bits.
using FloatArray = std::vector<float>;

inline FloatArray zero_floats(std::size_t count) { return FloatArray(count, 0.0f); }

// The 4x4 identity, row-major.
inline FloatArray identity_matrix() {
    FloatArray matrix = zero_floats(Tavix::kExtrinsicMatrixSize);
    for (std::size_t i = 0; i < matrix.size(); i += 5) matrix[i] = 1.0f;
    return matrix;
}

// sdk(intrinsic9, distortion5) on zeroed arrays; returns (flag, 9 values, 5 values).
template <class F>
auto intrinsic_parameters(F&& sdk) {
    return with_outs<FloatArray, FloatArray>(
        [&](FloatArray& intrinsic, FloatArray& distortion) { return sdk(intrinsic.data(), distortion.data()); },
        zero_floats(Tavix::kIntrinsicMatrixSize), zero_floats(Tavix::kDistortionSize));
}

template <class Camera>
bool set_user_set_name(Camera& camera, int index, const TextArg& name) {
    return camera.SetUserSetName(index, name.c_str());
}

// The name in a zero-filled buffer of the size the SDK writes at most, read
// up to its first zero byte, or whole when the SDK left none.
template <class Camera>
std::tuple<bool, std::string> get_user_set_name(Camera& camera, int index) {
    using Buffer = std::array<char, Tavix::kUserSetNameSize>;
    auto [ok, name] = with_zero_outs<Buffer>([&](Buffer& buffer) { return camera.GetUserSetName(index, buffer.data()); });
    const void* nul = std::memchr(name.data(), '\0', name.size());
    const std::size_t length = nul ? static_cast<const char*>(nul) - name.data() : name.size();
    return {ok, std::string(name.data(), length)};
}

}  // namespace pytavix::cameras
