// X1_CaptureOptions and X2_CaptureOptions: the SDK's capture records held by
// value. The HDR tables are reached only through range-checked methods.
#include <cstdint>

#include "module/conventions.h"
#include "module/steps.h"

namespace pytavix {
namespace {

// Entry `index` of a three-entry HDR table, or -1 for any other index. The
// index is tested unsigned so that negative ones are out of range too.
template <class Record, class T>
auto hdr_getter(T (Record::*table)[3]) {
    // The member pointer is captured by value, so the lambda stays valid after hdr_getter returns
    // and works on whichever record it is called with. Its type includes the length 3, so a table
    // of another size does not compile. The result type is the table's element type: the gain
    // getter returns a float, and its out-of-range answer is -1.0.
    return [table](const Record& record, int index) -> T {
        // An index of -1 becomes 4294967295 here, so the single upper-bound test below rejects it
        // along with 3 and above.
        const auto i = static_cast<std::uint32_t>(index);
        // Only the chosen branch is evaluated, so the table is not read for a bad index: 2 reads
        // the last entry, 3 yields -1 without an exception. That answer cannot be confused with a
        // value accepted by the paired setter, because the lowest minimum given to hdr_setter in
        // the bindings below is 0.
        return i <= 2 ? (record.*table)[i] : T(-1);
    };
}

// Stores `value` at `index` when both are in range (inclusive); the negated
// test refuses a NaN gain as well. A refused write changes nothing.
template <class Record, class T>
auto hdr_setter(T (Record::*table)[3], T min, T max) {
    // T is deduced from the table and from both limits, and the three must agree. That is why the
    // gain limits are written 0.0f and 20.0f: plain 0 and 20 would deduce int against the table's
    // float and fail to compile. The limits are copied into the lambda, so each bound setter keeps
    // its own pair.
    return [table, min, max](Record& record, int index, T value) {
        const auto i = static_cast<std::uint32_t>(index);
        // With the exposure limits 3 and 100, a value of 100 at index 2 is stored, while 101 at
        // index 2 or 50 at index 3 is refused. Rewriting the negated test as value < min || value
        // > max would look equal but let NaN through, since both of those comparisons are false
        // for it.
        if (i > 2 || !(value >= min && value <= max)) return false;
        (record.*table)[i] = value;
        // The returned bool is the only sign of whether the write took place, so Python callers
        // have to look at it. An argument of the wrong type is a different case: pybind11 raises
        // TypeError before this lambda runs.
        return true;
    };
}

}  // namespace

// Plain attributes are stored as given; range checks exist only in the four HDR setters. Those
// change a single table entry and leave hdr_exposure_times alone, so the count and the tables are
// set separately. The limits belong to this record: a scan count of 1 is refused here, where 2 to
// 4 is allowed, but accepted by the X2 record, where the range is 1 to 8.
void bind_X1_CaptureOptions(py::module_& m) {
    using Options = Tavix::X1::CaptureOptions;
    // The class is registered without dynamic attributes, so assigning to a misspelt option name
    // raises AttributeError instead of quietly creating a new attribute that the SDK would not
    // see.
    py::class_<Options>(m, "X1_CaptureOptions")
        .def(py::init([] {
                 // Default initialisation gives the fields just what the SDK record's own
                 // constructor or initialisers set. A factory is used in place of py::init<>()
                 // because one field has to be assigned before Python can read the object.
                 Options options;
                 // The SDK record leaves filter_range uninitialised.
                 options.filter_range = 0;
                 // Returned by value; pybind11 moves it into storage owned by the new Python
                 // object, so nothing refers to the local afterwards.
                 return options;
             }),
             release_gil())
        .def_readwrite("calc_normal", &Options::calc_normal)
        .def_readwrite("calc_normal_radius", &Options::calc_normal_radius)
        .def_readwrite("light_contrast_threshold", &Options::light_contrast_threshold)
        .def_readwrite("transform_to_camera", &Options::transform_to_camera)
        .def_readwrite("filter_range", &Options::filter_range)
        .def_readwrite("use_auto_noise_removal", &Options::use_auto_noise_removal)
        .def_readwrite("noise_removal_distance", &Options::noise_removal_distance)
        .def_readwrite("noise_removal_point_number", &Options::noise_removal_point_number)
        .def_readwrite("phase_filter_range", &Options::phase_filter_range)
        .def_readwrite("projector_brightness", &Options::projector_brightness)
        .def_readwrite("exposure_time_2d", &Options::exposure_time_2d)
        .def_readwrite("exposure_time_3d", &Options::exposure_time_3d)
        .def_readwrite("gain_2d", &Options::gain_2d)
        .def_readwrite("gain_3d", &Options::gain_3d)
        .def_readwrite("gamma_2d", &Options::gamma_2d)
        .def_readwrite("gamma_3d", &Options::gamma_3d)
        .def_readwrite("hdr_exposure_times", &Options::hdr_exposure_times)
        .def_readwrite("use_projector_capturing_2d_image", &Options::use_projector_capturing_2d_image)
        .def_readwrite("smoothness", &Options::smoothness, by_copy)
        .def_readwrite("downsample_distance", &Options::downsample_distance)
        .def_readwrite("scan_times", &Options::scan_times)
        .def_readwrite("truncate_z_min", &Options::truncate_z_min)
        .def_readwrite("truncate_z_max", &Options::truncate_z_max)
        .def_readwrite("use_auto_bilateral_filter", &Options::use_auto_bilateral_filter)
        .def_readwrite("bilateral_filter_kernal_size", &Options::bilateral_filter_kernal_size)
        .def_readwrite("bilateral_filter_depth_sigma", &Options::bilateral_filter_depth_sigma)
        .def_readwrite("bilateral_filter_space_sigma", &Options::bilateral_filter_space_sigma)
        .def_readwrite("reflection_filter_threshold", &Options::reflection_filter_threshold)
        .def_readwrite("smooth_sigma", &Options::smooth_sigma)
        .def_readwrite("enable_2d_in_capture", &Options::enable_2d_in_capture)
        .def("GetHDRExposureTimeContent", hdr_getter(&Options::hdr_exposure_time_content), release_gil())
        .def("SetHDRExposureTimeContent", hdr_setter(&Options::hdr_exposure_time_content, 3, 100),
             release_gil())
        .def("GetHDRGainContent", hdr_getter(&Options::hdr_gain_content), release_gil())
        .def("SetHDRGainContent", hdr_setter(&Options::hdr_gain_content, 0.0f, 20.0f), release_gil())
        .def("GetHDRScanTimesContent", hdr_getter(&Options::hdr_scan_times_content), release_gil())
        .def("SetHDRScanTimesContent", hdr_setter(&Options::hdr_scan_times_content, 2, 4), release_gil())
        .def("GetHDRProjectorBrightnessContent", hdr_getter(&Options::hdr_projector_brightness_content),
             release_gil())
        .def("SetHDRProjectorBrightnessContent",
             hdr_setter(&Options::hdr_projector_brightness_content, 1, 240), release_gil())
        .def_readwrite("capture_mode", &Options::capture_mode, by_copy)
        .def_readwrite("confidence_threshold", &Options::confidence_threshold)
        // A class-type member: the getter returns a reference that keeps the record alive.
        .def_readwrite("roi", &Options::roi);
}

// Shares only the HDR helpers with the X1 function; the attribute lists are separate, so an option
// present in both SDK records has to be added in both places. The sets differ: filter_range and
// phase_filter_range exist only on X1, the line scanner, trigger and fixed rate options only here.
// The exposure, gain and brightness limits match those of X1, while the scan count range does not.
void bind_X2_CaptureOptions(py::module_& m) {
    using Options = Tavix::X2::CaptureOptions;
    // Because roi is handed out by reference, a change made through options.roi lands in this
    // record without assigning the attribute again. Fields bound with by_copy are changed by
    // assigning the whole value.
    py::class_<Options>(m, "X2_CaptureOptions")
        .def(py::init<>(), release_gil())
        .def_readwrite("transform_to_camera", &Options::transform_to_camera, by_copy)
        .def_readwrite("projector_brightness", &Options::projector_brightness)
        .def_readwrite("calc_normal", &Options::calc_normal)
        .def_readwrite("calc_normal_radius", &Options::calc_normal_radius)
        .def_readwrite("light_contrast_threshold", &Options::light_contrast_threshold)
        .def_readwrite("edge_noise_reduction_threshold", &Options::edge_noise_reduction_threshold)
        .def_readwrite("use_auto_noise_removal", &Options::use_auto_noise_removal)
        .def_readwrite("noise_removal_distance", &Options::noise_removal_distance)
        .def_readwrite("noise_removal_point_number", &Options::noise_removal_point_number)
        .def_readwrite("exposure_time_2d", &Options::exposure_time_2d)
        .def_readwrite("exposure_time_3d", &Options::exposure_time_3d)
        .def_readwrite("gain_2d", &Options::gain_2d)
        .def_readwrite("gain_3d", &Options::gain_3d)
        .def_readwrite("hdr_exposure_times", &Options::hdr_exposure_times)
        .def_readwrite("use_projector_capturing_2d_image", &Options::use_projector_capturing_2d_image)
        .def_readwrite("correspond2d", &Options::correspond2d)
        .def_readwrite("smoothness", &Options::smoothness, by_copy)
        .def_readwrite("downsample_distance", &Options::downsample_distance)
        .def_readwrite("scan_times", &Options::scan_times)
        .def_readwrite("use_auto_bilateral_filter", &Options::use_auto_bilateral_filter)
        .def_readwrite("bilateral_filter_kernal_size", &Options::bilateral_filter_kernal_size)
        .def_readwrite("bilateral_filter_depth_sigma", &Options::bilateral_filter_depth_sigma)
        .def_readwrite("bilateral_filter_space_sigma", &Options::bilateral_filter_space_sigma)
        .def_readwrite("line_scanner_scan_time_ms", &Options::line_scanner_scan_time_ms)
        .def_readwrite("line_scanner_exposure_time_us", &Options::line_scanner_exposure_time_us)
        .def_readwrite("line_scanner_min_distance", &Options::line_scanner_min_distance)
        .def_readwrite("line_scanner_max_distance", &Options::line_scanner_max_distance)
        .def_readwrite("line_scanner_laser_position", &Options::line_scanner_laser_position)
        .def_readwrite("line_scanner_brightness_threshold", &Options::line_scanner_brightness_threshold)
        .def_readwrite("line_scanner_confidence", &Options::line_scanner_confidence)
        .def_readwrite("reflection_filter_threshold", &Options::reflection_filter_threshold)
        .def_readwrite("smooth_sigma", &Options::smooth_sigma)
        // A class-type member: the getter returns a reference that keeps the record alive.
        .def_readwrite("roi", &Options::roi)
        .def_readwrite("enable_2d_in_capture", &Options::enable_2d_in_capture)
        .def_readwrite("pointcloud_completion", &Options::pointcloud_completion)
        .def_readwrite("truncate_z_min", &Options::truncate_z_min)
        .def_readwrite("truncate_z_max", &Options::truncate_z_max)
        .def_readwrite("trigger_mode", &Options::trigger_mode, by_copy)
        .def_readwrite("encoder_trigger_interval", &Options::encoder_trigger_interval)
        .def_readwrite("fixed_rate", &Options::fixed_rate)
        .def_readwrite("auto_set_fixed_rate", &Options::auto_set_fixed_rate)
        .def_readwrite("enable_transfer_control", &Options::enable_transfer_control)
        .def("GetHDRExposureTimeContent", hdr_getter(&Options::hdr_exposure_time_content), release_gil())
        .def("SetHDRExposureTimeContent", hdr_setter(&Options::hdr_exposure_time_content, 3, 100),
             release_gil())
        .def("GetHDRGainContent", hdr_getter(&Options::hdr_gain_content), release_gil())
        .def("SetHDRGainContent", hdr_setter(&Options::hdr_gain_content, 0.0f, 20.0f), release_gil())
        .def("GetHDRProjectorBrightnessContent", hdr_getter(&Options::hdr_projector_brightness_content),
             release_gil())
        .def("SetHDRProjectorBrightnessContent",
             hdr_setter(&Options::hdr_projector_brightness_content, 1, 240), release_gil())
        // The scan-count pair keeps the GIL.
        .def("SetHDRScanTimesContent", hdr_setter(&Options::hdr_scan_times_content, 1, 8))
        .def("GetHDRScanTimesContent", hdr_getter(&Options::hdr_scan_times_content))
        .def_readwrite("gamma_2d", &Options::gamma_2d)
        .def_readwrite("gamma_3d", &Options::gamma_3d)
        // Registered twice; this property replaces the first one.
        .def_readwrite("scan_times", &Options::scan_times)
        .def_readwrite("projector_color", &Options::projector_color, by_copy)
        .def_readwrite("capture_mode", &Options::capture_mode, by_copy)
        .def_readwrite("confidence_threshold", &Options::confidence_threshold);
}

}  // namespace pytavix
