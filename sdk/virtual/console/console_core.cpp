// Call log, injections, reset and handle inspection.
#include <pybind11/stl.h>

#include "bus/system.h"
#include "console/console.h"

namespace tvx::console {

// Picks the Python type from the alternative the variant holds. The trip back is not exact for
// handles: words 3 and 7 come out as the list [3, 7], which from_python reads as a plain integer
// vector, not as HandleWords.
py::object to_python(const Value& value) {
    struct Visitor {
        py::object operator()(std::monostate) const { return py::none(); }
        py::object operator()(bool v) const { return py::bool_(v); }
        py::object operator()(std::int64_t v) const { return py::int_(v); }
        py::object operator()(std::uint64_t v) const { return py::int_(v); }
        py::object operator()(double v) const { return py::float_(v); }
        py::object operator()(const std::string& v) const { return py::str(v); }
        py::object operator()(const Bytes& v) const { return py::bytes(v.data); }
        py::object operator()(const std::vector<std::int64_t>& v) const { return py::cast(v); }
        py::object operator()(const std::vector<double>& v) const { return py::cast(v); }
        py::object operator()(const HandleWords& h) const {
            return py::cast(std::vector<std::int64_t>{h.index, h.generation});
        }
    };
    return std::visit(Visitor{}, value);
}

// The order of the tests matters: Python's bool is a subclass of int, so True would be stored as
// the integer 1 if the int test came first. Objects that match no plain type are tried as handles
// at the end.
Value from_python(const py::handle& object) {
    if (object.is_none()) return std::monostate{};
    if (py::isinstance<py::bool_>(object)) return object.cast<bool>();
    if (py::isinstance<py::int_>(object)) {
        try {
            return object.cast<std::int64_t>();
        } catch (const py::cast_error&) {
            // Reached by integers that do not fit 64 signed bits: 2**63 is stored unsigned, while
            // 2**64 or anything below -2**63 fails this cast too and the error goes to the caller.
            return object.cast<std::uint64_t>();
        }
    }
    if (py::isinstance<py::float_>(object)) return object.cast<double>();
    if (py::isinstance<py::str>(object)) return object.cast<std::string>();
    if (py::isinstance<py::bytes>(object)) return Bytes{object.cast<std::string>()};
    if (py::isinstance<py::bytearray>(object))
        return Bytes{std::string(PyByteArray_AsString(object.ptr()),
                                 static_cast<std::size_t>(PyByteArray_Size(object.ptr())))};
    if (py::isinstance<py::list>(object) || py::isinstance<py::tuple>(object)) {
        py::sequence seq = py::reinterpret_borrow<py::sequence>(object);
        // An empty sequence keeps this true and becomes an empty integer vector. A bool clears it,
        // so [True, 2] ends up as the doubles 1.0 and 2.0.
        bool all_ints = true;
        for (auto item : seq) {
            // A handle object stands for its two words.
            if (!py::isinstance<py::int_>(item) || py::isinstance<py::bool_>(item)) all_ints = false;
        }
        // Unlike a single integer, a list has no unsigned fallback: one element of 2**63 or more
        // makes the cast throw.
        if (all_ints) return seq.cast<std::vector<std::int64_t>>();
        std::vector<std::int64_t> words;
        // Handles are flattened in order, so two handles with words (3, 1) and (4, 2) give 3, 1,
        // 4, 2. The first element that is no handle drops the partial result, and the whole
        // sequence is read as doubles: [1, 2.5] becomes 1.0, 2.5.
        bool all_handles = true;
        for (auto item : seq) {
            try {
                auto [index, generation] = handle_words(item);
                words.push_back(index);
                words.push_back(generation);
            } catch (const py::type_error&) {
                all_handles = false;
                break;
            }
        }
        if (all_handles) return words;
        return seq.cast<std::vector<double>>();
    }
    // Last resort, so a dict or any other unsupported object leaves here as the TypeError from
    // handle_words.
    auto [index, generation] = handle_words(object);
    return std::vector<std::int64_t>{index, generation};
}

namespace {

template <class H>
bool try_words(const py::handle& object, std::pair<std::uint32_t, std::uint32_t>& words) {
    // pybind11 reports a wrong class by throwing, so the exception is turned into false to let
    // handle_words move on to the next type. The words stay untouched on failure.
    try {
        const H& handle = object.cast<const H&>();
        words = {handle.index, handle.generation};
        return true;
    } catch (const py::cast_error&) {
        return false;
    }
}

// The address of the T held inside a PyTavix object, if it holds one.
template <class T>
bool try_address(const py::handle& object, std::uint64_t& address) {
    try {
        // The cast must stay a reference: a copy would have an address of its own, not that of the
        // record inside the Python object. The address holds only as long as that object lives.
        const T& record = object.cast<const T&>();
        address = reinterpret_cast<std::uintptr_t>(&record);
        return true;
    } catch (const py::cast_error&) {
        return false;
    }
}

template <class... T>
std::uint64_t record_address(const py::handle& object) {
    std::uint64_t address = 0;
    // The fold stops at the first type that matches. A separate flag from try_address decides
    // success, so the initial 0 is never returned as an address.
    if ((try_address<T>(object, address) || ...)) return address;
    throw py::type_error("not a PyTavix record or handle object");
}

}  // namespace

std::pair<std::uint32_t, std::uint32_t> handle_words(const py::handle& object) {
    using namespace Tavix;
    std::pair<std::uint32_t, std::uint32_t> words;
    // The words are read from the object itself without looking the handle up, so an empty or dead
    // handle still yields its pair.
    if (try_words<Device>(object, words) || try_words<Image>(object, words) ||
        try_words<PointMap>(object, words) || try_words<DepthMap>(object, words) ||
        try_words<ConfidenceMap>(object, words) || try_words<CorrespondMap>(object, words) ||
        try_words<Mesh>(object, words) || try_words<X1>(object, words) ||
        try_words<X2>(object, words))
        return words;
    throw py::type_error("not a PyTavix handle object");
}

void bind_core(py::module_& m) {
    m.def("reset", &tvx::reset,
          "Default devices and scene, no injections, empty call log, SDK not started.");

    m.def("calls", [] {
        py::list out;
        for (const CallRecord& record : tvx::calls()) {
            py::dict args;
            for (const auto& [key, value] : record.args) args[py::str(key)] = to_python(value);
            py::dict entry;
            entry["name"] = record.name;
            entry["args"] = args;
            // Three states: a negative value becomes None, 1 becomes True, and 0 becomes False.
            entry["gil_held"] = record.gil_held < 0 ? py::object(py::none())
                                                    : py::object(py::bool_(record.gil_held == 1));
            entry["injected"] = record.injected;
            out.append(entry);
        }
        return out;
    }, "The SDK entry points called since the last reset or clear_calls, in order.");

    m.def("clear_calls", &tvx::clear_calls);

    // Every argument is converted before the injection is registered, so a value that cannot be
    // converted raises and leaves the existing injections as they were. The default dict for out
    // is one object shared by all calls; it may only be read here.
    m.def("inject", [](const std::string& name, py::object result, py::dict out, bool write,
                       py::object error, int times) {
        Injection injection;
        // Ellipsis marks an omitted result because None is itself a valid one: result=None stores
        // an empty Value, whereas leaving it out keeps injection.result unset.
        if (!result.is(py::ellipsis())) injection.result = from_python(result);
        for (auto [key, value] : out) injection.out[key.cast<std::string>()] = from_python(value);
        injection.write_outputs = write;
        if (!error.is_none()) {
            // This cast converts, so a list such as [5, "busy"] works like a tuple. Items past the
            // second are ignored, and a shorter sequence raises.
            auto pair = error.cast<py::tuple>();
            injection.error = std::make_pair(pair[0].cast<int>(), pair[1].cast<std::string>());
        }
        injection.times = times;
        tvx::inject(name, std::move(injection));
    },
          py::arg("name"), py::arg("result") = py::ellipsis(), py::arg("out") = py::dict(),
          py::arg("write") = true, py::arg("error") = py::none(), py::arg("times") = 1,
          "Make the entry point `name` skip its work for the next `times` calls (-1: until\n"
          "reset): it writes the out-values in `out` (none when write is False), sets the last\n"
          "error to `error` (code, message) if given, and returns `result` (its failure value\n"
          "when omitted). Texts may be str, bytes or None (a null text); handles and sizes are\n"
          "given as handle objects or [index, generation] and [width, height].");

    m.def("handle", [](py::handle object) { return handle_words(object); },
          "The (index, generation) words of a PyTavix handle object.");

    m.def("record_address", [](py::handle object) {
        using namespace Tavix;
        return record_address<Device, Image, PointMap, DepthMap, ConfidenceMap, CorrespondMap, Mesh, X1, X2,
                              Size, ROI, ROIRange, DeviceInfo, X1::CaptureOptions, X2::CaptureOptions,
                              X1::CustomTransformOptions, X2::CustomTransformOptions, CodedCircleMarkerType,
                              CodedCircleMarker, Compensator_FixedMarkers>(object);
    }, "The address of the SDK record or handle held inside a PyTavix object, to compare\n"
       "with the addresses the call log shows; TypeError for any other object.");

    m.def("probe_empty_handle", [](const std::string& kind) {
        using namespace Tavix;
        // Each branch runs one operation on a default-constructed handle and reduces its outcome
        // to a bool; for the operations that return a pointer, non-null counts as success. The
        // kind is matched exactly, including case.
        bool ok = false;
        if (kind == "Device") ok = Device().GetDeviceInfo(nullptr);
        else if (kind == "Image") ok = Image().SaveImage("unused.png");
        else if (kind == "PointMap") ok = PointMap().SetTimestamp(1);
        else if (kind == "DepthMap") ok = DepthMap().SaveDepthMap("unused.png", true);
        else if (kind == "ConfidenceMap") ok = ConfidenceMap().GetDataPtr() != nullptr;
        else if (kind == "CorrespondMap") ok = CorrespondMap().GetDataPtr() != nullptr;
        else if (kind == "Mesh") ok = Mesh().Save("unused.ply", PointMapUnit::Millimeter);
        else if (kind == "X1") ok = X1().Open();
        else if (kind == "X2") ok = X2().Open();
        else throw py::value_error("unknown handle kind: " + kind);
        // The error is read on the same thread straight after the operation, because the last
        // error is kept per thread. The message is copied into a string of its own before it is
        // returned.
        return std::make_tuple(ok, Tavix::GetLastError(), std::string(Tavix::GetLastErrorMessage()));
    }, "Calls a failing operation on the empty handle of `kind` (\"Image\", \"X1\", ...) and\n"
       "returns (result, last error code, last error message).");

    m.def("system_inited", &tvx::system_inited,
          "Whether the SDK is started, read without an SDK call.");

    m.def("last_error", [] {
        return std::make_pair(Tavix::GetLastError(), std::string(Tavix::GetLastErrorMessage()));
    }, "The calling thread's last error (code, message), read through the SDK.");
}

}  // namespace tvx::console
