// Tavix camera SDK interface.
//
// This header is the contract between the SDK library and its callers. The
// virtual device (sdk/virtual) implements it; the vendor's library exports the
// same declarations. Record layouts, enumeration values and signatures must
// not change: callers read and write the records in memory.
//
// General rules every caller may rely on:
//  * Results are a bool success flag, an int status, a record or handle by
//    value, or nothing. Out-values go through caller-supplied pointers or
//    references. A failing call sets the calling thread's last error; a
//    call that succeeds and the state queries (IsValid, IsOpen, ...) leave it
//    as it is, so it names the cause of the thread's latest failure.
//  * Returned texts are NUL-terminated, owned by the SDK and readable at least
//    until the calling thread's next SDK call. GetLastErrorMessage never
//    returns null; the other text functions may.
//  * Handles are two 32-bit words; all zero is the empty handle. A handle that
//    is empty, destroyed or of an unplugged device is invalid: IsValid is
//    false, sizes are 0x0, data pointers are null, and calls fail.
//  * A data pointer from a handle stays valid, with the size GetSize reports,
//    until that handle's object is destroyed.
//  * Caller buffers (texts, arrays) are accessed only during the call.
//  * Every function may be called from several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#  if defined(TAVIX_BUILDING_SDK)
#    define TAVIX_API __declspec(dllexport)
#  else
#    define TAVIX_API __declspec(dllimport)
#  endif
#else
#  define TAVIX_API __attribute__((visibility("default")))
#endif

namespace Tavix {

// ---------------------------------------------------------------------------
// Limits of the SDK's fixed-size exchanges. Callers size their buffers from
// these; the SDK never writes more.

constexpr std::size_t kDeviceTextSize = 32;      // DeviceInfo text fields
constexpr std::size_t kNetworkTextSize = 16;     // each GetNetworkConfig text
constexpr std::size_t kUserSetNameSize = 64;     // GetUserSetName, NUL included
constexpr int kUserSetCount = 4;                 // user sets 0..3
constexpr int kMaxCodedCircleMarkers = 1000;     // DetectCodedCircleMarker
constexpr int kMaxConcentricCircleMarkers = 1000;  // 2 values (2D) / 3 (3D) each
constexpr int kExtrinsicMatrixSize = 16;         // 4x4, row-major
constexpr int kIntrinsicMatrixSize = 9;          // 3x3, row-major: fx 0 cx; 0 fy cy; 0 0 1
constexpr int kDistortionSize = 5;               // k1 k2 p1 p2 k3

// ---------------------------------------------------------------------------
// Enumerations: plain enumerations with signed 32-bit values.

enum CameraID : std::int32_t {
    CameraID_NONE = 0,
    CameraID_0 = 1,
    CameraID_1 = 2,
    CameraID_2 = 4,
    CameraID_3 = 8,
    CameraID_Left = 1,
    CameraID_Right = 2,
    CameraID_Both = 3,
    CameraID_Extra = 4,
};

enum PortType : std::int32_t {
    PortType_NONE = 0,
    PortType_USB = 1,
    PortType_GIGE = 2,
};

enum CameraTempSelector : std::int32_t {
    CameraTempSelector_Camera = 0,
    CameraTempSelector_CoreBoard = 1,
    CameraTempSelector_FpgaCore = 2,
    CameraTempSelector_Framegrabberboard = 3,
    CameraTempSelector_Sensor = 4,
    CameraTempSelector_SensorBoard = 5,
};

enum ProjectorColor : std::int32_t {
    ProjectorColor_None = 0,
    ProjectorColor_Red = 1,
    ProjectorColor_Green = 2,
    ProjectorColor_Blue = 4,
    ProjectorColor_White = 8,
};

enum BalanceSelector : std::int32_t {
    BalanceSelector_None = 0,
    BalanceSelector_Red = 1,
    BalanceSelector_Green = 2,
    BalanceSelector_Blue = 3,
};

enum NetworkType : std::int32_t {
    NetworkType_DHCP = 0,
    NetworkType_STATIC = 1,
};

enum NetworkDevice : std::int32_t {
    NetworkDevice_LightMachine = 0,
    NetworkDevice_LeftCamera = 1,
    NetworkDevice_RightCamera = 2,
    NetworkDevice_ExtraCamera = 3,
};

enum ProtectiveCoverStatus : std::int32_t {
    ProtectiveCoverStatus_Unknown = 0,
    ProtectiveCoverStatus_Closed = 1,
    ProtectiveCoverStatus_Closing = 2,
    ProtectiveCoverStatus_Open = 3,
    ProtectiveCoverStatus_Opening = 4,
};

enum SmoothnessLevel : std::int32_t {
    SmoothnessLevel_Off = 0,
    SmoothnessLevel_Weak = 1,
    SmoothnessLevel_Normal = 2,
    SmoothnessLevel_Strong = 3,
};

enum CaptureMode : std::int32_t {
    CaptureMode_Fast = 1,
    CaptureMode_Normal = 2,
    CaptureMode_Ultra = 4,
    CaptureMode_Robust = 8,
    CaptureMode_AntiInterReflection = 16,
    CaptureMode_SwingLineScan = 32,
    CaptureMode_FixedLineScan = 64,
    CaptureMode_LineArrayShift = 128,
};

enum TriggerMode : std::int32_t {
    TriggerMode_SoftWare = 0,
    TriggerMode_HardWare = 1,
    TriggerMode_FixedRate = 2,
};

struct TAVIX_API SystemListDeviceType {
    enum Enum : std::int32_t { USB = 1, GigE = 2, All = 3 };
    // "USB", "GigE", "All"; null for any other value.
    static const char* ToString(Enum type);
};

struct PointMapUnit {
    enum Enum : std::int32_t { Meter = 0, Millimeter = 1 };
};

struct TAVIX_API ImageType {
    enum Enum : std::int32_t { None = 0, Mono8 = 1, RGB8 = 2, BGR8 = 3 };
    // "None", "Mono8", "RGB8", "BGR8"; null for any other value.
    static const char* ToString(Enum type);
    // Bytes per pixel: 0, 1, 3, 3; 0 for any other value.
    static std::size_t GetPixelSize(Enum type);
};

struct TAVIX_API PointMapType {
    enum Enum : std::int32_t { None = 0, PointsOnly = 1, PointsNormals = 2 };
    // "None", "PointsOnly", "PointsNormals"; null for any other value.
    static const char* ToString(Enum type);
};

// ---------------------------------------------------------------------------
// Value records.

struct Size {
    std::int32_t width = 0;
    std::int32_t height = 0;
};

struct TAVIX_API ROI {
    ROI();  // all zero; exported by the SDK
    std::int32_t x;
    std::int32_t y;
    std::int32_t width;
    std::int32_t height;
};

struct ROIRange {
    std::int32_t x_step = 0;
    std::int32_t y_step = 0;
    std::int32_t width_step = 0;
    std::int32_t height_step = 0;
    std::int32_t width_min = 0;
    std::int32_t height_min = 0;
    std::int32_t width_max = 0;
    std::int32_t height_max = 0;
};

// Filled whole by Device::GetDeviceInfo. Text fields are NUL-terminated
// within the field unless the text fills all 32 bytes.
struct DeviceInfo {
    char name[kDeviceTextSize];
    char sn[kDeviceTextSize];
    char factroydate[kDeviceTextSize];
    char port[kDeviceTextSize];
    PortType type;
    CameraID cameraid;
    std::int32_t boardmodel;
    bool support_x2;
    ProjectorColor support_color;
    std::int32_t workingdist_near_mm;
    std::int32_t workingdist_far_mm;
    std::uint8_t reserved[128];  // SDK-private
    CaptureMode support_capture_mode;  // may hold several CaptureMode bits
    bool support_x1;
    bool support_protective_cover;
    bool support_extra;
};

struct CodedCircleMarkerType {
    std::int32_t N = 12;  // code bits around the ring
    double r1_to_r0_ratio = 2.0;
    double r2_to_r0_ratio = 3.0;
};

struct TAVIX_API CodedCircleMarker {
    CodedCircleMarker();  // all zero; exported by the SDK
    double x;  // centre, pixels
    double y;
    std::int32_t code;
};

// ---------------------------------------------------------------------------
// Handles: two 32-bit words naming an SDK object; freely copied.

class Image;
class PointMap;

class TAVIX_API Device {
public:
    static void Destroy(Device device);
    bool IsValid() const;
    // Writes the device description to the process's standard output.
    void Print() const;
    bool GetDeviceInfo(DeviceInfo* info) const;
    bool IsFirmwareMatch() const;
    // Texts: IPv4 address, subnet mask, gateway (dotted quads). Returns 0 on
    // success, a negative status otherwise.
    int SetNetworkConfig(NetworkDevice part, NetworkType type, const char* address,
                         const char* mask, const char* gateway);
    // Writes at most kNetworkTextSize bytes into each text buffer (NUL
    // included when the text is shorter) and the link MTU into *mtu.
    int GetNetworkConfig(NetworkDevice part, NetworkType* type, char* address, char* mask,
                         char* gateway, int* mtu);
    // Gives every GigE part of the device a free static address in its
    // host interface's subnet. Returns 0 on success.
    int AutoConfigureNetwork();

    std::uint32_t index = 0;
    std::uint32_t generation = 0;
};

class TAVIX_API Image {
public:
    // Null data: the SDK allocates zeroed storage. Otherwise own_data true
    // copies data into storage of the SDK's; own_data false wraps data, which
    // the caller keeps alive and unchanged in size until Destroy.
    static Image Create(ImageType::Enum type, Size size, std::uint8_t* data, bool own_data);
    // PNG files: grey gives Mono8, colour RGB8 (alpha dropped, 16-bit
    // samples reduced to their high byte).
    static Image CreateFromFile(const char* filename);
    // no_reuse true returns the storage to the system at once; false lets
    // the SDK keep it for the next image of the same size.
    static void Destroy(Image image, bool no_reuse);
    Image Clone() const;
    bool IsValid() const;
    Size GetSize() const;
    ImageType::Enum GetType() const;
    std::uint8_t* GetDataPtr() const;
    // PNG; a BGR8 image is stored as RGB so that it looks right anywhere.
    bool SaveImage(const char* filename) const;

    std::uint32_t index = 0;
    std::uint32_t generation = 0;
};

// Organised point map: height rows of width points, three doubles (x, y, z)
// each, in metres. Invalid points are NaN.
class TAVIX_API PointMap {
public:
    // Same ownership rules as Image::Create; allocated points are NaN.
    // PointsNormals adds normals of the SDK's own, NaN until written.
    static PointMap Create(PointMapType::Enum type, Size size, double* data, bool own_data);
    // PLY (binary or ASCII). A file saved by Save keeps its grid; otherwise a
    // size whose area equals the vertex count arranges the points, and 0x0
    // gives one row. Coordinates are read in unit and stored in metres.
    static PointMap CreateFromFile(const char* filename, Size size, PointMapUnit::Enum unit);
    static void Destroy(PointMap pointmap, bool no_reuse);
    bool IsValid() const;
    Size GetSize() const;
    PointMap Clone() const;
    double* GetPointDataPtr();
    double* GetNormalDataPtr();  // null without normals
    // PLY of the valid points, coordinates in unit, binary little-endian or
    // ASCII; with a valid image of the same size, per-vertex colour. Any other
    // image than the empty handle fails.
    bool Save(const char* filename, PointMapUnit::Enum unit, bool binary, const Image& image);
    std::uint64_t GetTimestamp() const;  // microseconds
    bool SetTimestamp(std::uint64_t timestamp);

    std::uint32_t index = 0;
    std::uint32_t generation = 0;
};

// Per-pixel depth (z, in millimetres; 0 where invalid).
class TAVIX_API DepthMap {
public:
    bool IsValid();
    Size GetSize();
    double* GetDataPtr();
    // binary true: 16-bit grey PNG of depth in units of 0.1 mm (0 where none);
    // fails, writing nothing, when a depth exceeds 6553.5 mm. binary false:
    // text, a '#' comment line then one line per row of space-separated
    // depths in millimetres, exact, 0 where none.
    bool SaveDepthMap(const char* filename, bool binary);

    std::uint32_t index = 0;
    std::uint32_t generation = 0;
};

// Per-pixel confidence in [0, 1].
class TAVIX_API ConfidenceMap {
public:
    bool IsValid();
    Size GetSize();
    double* GetDataPtr();

    std::uint32_t index = 0;
    std::uint32_t generation = 0;
};

// Per-pixel (x, y) of the matching pixel in the other camera; NaN where none.
class TAVIX_API CorrespondMap {
public:
    bool IsValid();
    Size GetSize();
    double* GetDataPtr();

    std::uint32_t index = 0;
    std::uint32_t generation = 0;
};

// Triangle mesh over an organised point grid; GetSize is that grid's size.
class TAVIX_API Mesh {
public:
    // Reads size.width * size.height * 3 doubles (metres). Neighbouring valid
    // points are joined when no triangle edge is longer than max_edge metres.
    static Mesh CreateFromPointMapData(const Size& size, const double* points, const double& max_edge);
    static Mesh CreateFromPointMap(const PointMap& pointmap, const double& max_edge);
    static void Destroy(Mesh mesh, bool no_reuse);
    bool IsValid() const;
    Size GetSize() const;
    Mesh Clone() const;
    // Binary PLY with vertices (in unit) and triangular faces.
    bool Save(const char* filename, PointMapUnit::Enum unit) const;

    std::uint32_t index = 0;
    std::uint32_t generation = 0;
};

// ---------------------------------------------------------------------------
// Cameras.

class TAVIX_API X1 {
public:
    struct CaptureOptions {
        bool calc_normal = false;
        bool transform_to_camera = true;
        std::int32_t filter_range;  // no default
        bool use_auto_noise_removal = true;
        double noise_removal_distance = 0.0;
        std::int32_t noise_removal_point_number = 40;
        std::int32_t light_contrast_threshold = 3;
        std::int32_t phase_filter_range = 0;
        std::int32_t exposure_time_2d = 11;
        std::int32_t exposure_time_3d = 11;
        std::int32_t projector_brightness = 240;
        float gain_2d = 0.0f;
        float gain_3d = 0.0f;
        std::int32_t hdr_exposure_times = 0;
        std::int32_t hdr_exposure_time_content[3] = {11, 20, 50};
        float hdr_gain_content[3] = {0.0f, 0.0f, 0.0f};
        std::int32_t hdr_scan_times_content[3] = {1, 1, 1};
        std::int32_t hdr_projector_brightness_content[3] = {240, 240, 240};
        std::uint32_t calc_normal_radius = 5;
        float gamma_2d = 1.0f;
        float gamma_3d = 1.0f;
        bool use_projector_capturing_2d_image = true;
        SmoothnessLevel smoothness = SmoothnessLevel_Off;
        double downsample_distance = 0.0;
        CaptureMode capture_mode = CaptureMode_Normal;
        double confidence_threshold = 0.0;
        ROI roi;
        double truncate_z_min = -9999.0;
        double truncate_z_max = 9999.0;
        std::int32_t bilateral_filter_kernal_size = 0;
        double bilateral_filter_depth_sigma = 0.0;
        double bilateral_filter_space_sigma = 0.0;
        std::int32_t scan_times = 1;
        bool use_auto_bilateral_filter = true;
        std::int32_t reflection_filter_threshold = 0;
        double smooth_sigma = 1.75;
        bool enable_2d_in_capture = true;
    };

    struct CustomTransformOptions {
        enum CoordinateSelect : std::int32_t {
            CoordinateSelect_Disabled = 0,
            CoordinateSelect_Camera = 1,
            CoordinateSelect_CaliBoard = 2,
        };
        CoordinateSelect coordinate_select = CoordinateSelect_Disabled;
        double transform[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    };

    static X1 Create(const Device& device, CameraID camid);
    static void Destroy(X1& camera);
    bool Open();
    bool IsOpen();
    void Close();
    bool IsValid();
    bool IsPhysicallyConnected();
    bool Capture(const CaptureOptions& options);
    bool Capture();  // with the options of the last capture, or the defaults
    bool Capture2D(const CaptureOptions& options);
    bool Capture2D();
    bool SetBandwidth(float megabytes_per_second);
    bool SetCustomTransformation(const CustomTransformOptions& options);
    bool GetCustomTransformation(CustomTransformOptions& options);
    bool GetCameraResolution(Size& size);
    Image GetImage();
    DepthMap GetDepthMap();
    PointMap GetPointMap();
    Mesh GetMesh();
    ConfidenceMap GetConfidenceMap();
    bool SaveEncodedImagesData(const char* filename);
    bool OpenProtectiveCover();
    bool CloseProtectiveCover();
    bool ResetProtectiveCover();
    bool OpenProtectiveCoverAsync();
    bool CloseProtectiveCoverAsync();
    bool GetProtectiveCoverStatus(ProtectiveCoverStatus& status);

    bool GetProjectorTemperature(float& celsius);
    bool GetExposureTimeRange(int* min_ms, int* max_ms);
    bool GetGainRange(float* min_db, float* max_db);
    bool GetGammaRange(float* min, float* max);
    bool GetCameraTemperature(CameraTempSelector selector, float& celsius);
    bool SetBalanceRatio(BalanceSelector selector, float ratio);
    bool GetBalanceRatio(BalanceSelector selector, float* ratio);
    bool GetBalanceRange(BalanceSelector selector, float* min, float* max);
    // target: the grey level (1..255) the white area should reach.
    bool AutoWhiteBalance(int target, const CaptureOptions& options, const ROI& roi);
    bool GetExtrinsicMatrix(float* matrix16);
    bool GetIntrinsicParameters(float* intrinsic9, float* distortion5);
    bool SaveCaptureOptionParameters(const CaptureOptions& options);
    bool LoadCaptureOptionParameters(CaptureOptions& options);
    bool GetAutoCaptureSetting(CaptureOptions& options, const ROI& roi);
    bool GetAutoHdrCaptureSetting(CaptureOptions& options, const ROI& roi);
    bool GetAutoNoiseRemovalSetting(CaptureOptions& options);
    bool GetAuto2DExposureTime(CaptureOptions& options, const ROI& roi);
    bool LoadSettingFromFile(const char* filename);
    bool SaveSettingToFile(const char* filename);
    bool CheckRoi(ROI roi);
    ROI AutoAdjustRoi(ROI roi);
    bool GetRoiRange(ROIRange& range);
    bool SetCurrentUserSet(const int& index);
    bool GetCurrentUserSet(int& index);
    // Names longer than kUserSetNameSize - 1 bytes are refused.
    bool SetUserSetName(const int& index, const char* name);
    // Writes at most kUserSetNameSize bytes, NUL included.
    bool GetUserSetName(const int& index, char* name);

    std::uint32_t index = 0;
    std::uint32_t generation = 0;
};

class TAVIX_API X2 {
public:
    struct CaptureOptions {
        CameraID transform_to_camera = CameraID_0;
        std::int32_t projector_brightness = 240;
        bool calc_normal = false;
        std::uint32_t calc_normal_radius = 5;
        std::int32_t light_contrast_threshold = 3;
        std::int32_t edge_noise_reduction_threshold = 2;
        std::int32_t exposure_time_2d = 11;
        std::int32_t exposure_time_3d = 11;
        float gain_2d = 0.0f;
        float gain_3d = 0.0f;
        std::int32_t hdr_exposure_times = 0;
        std::int32_t hdr_exposure_time_content[3] = {11, 20, 50};
        float hdr_gain_content[3] = {0.0f, 0.0f, 0.0f};
        std::int32_t hdr_projector_brightness_content[3] = {240, 240, 240};
        float gamma_2d = 1.0f;
        float gamma_3d = 1.0f;
        ProjectorColor projector_color = ProjectorColor_Blue;
        bool use_projector_capturing_2d_image = true;
        SmoothnessLevel smoothness = SmoothnessLevel_Off;
        bool use_auto_noise_removal = true;
        double noise_removal_distance = 0.0;
        std::int32_t noise_removal_point_number = 40;
        double downsample_distance = 0.0;
        CaptureMode capture_mode = CaptureMode_Normal;
        double confidence_threshold = 0.0;
        std::int32_t scan_times = 1;
        std::int32_t hdr_scan_times_content[3] = {1, 1, 1};
        std::int32_t bilateral_filter_kernal_size = 0;
        double bilateral_filter_depth_sigma = 0.0;
        double bilateral_filter_space_sigma = 0.0;
        std::int32_t line_scanner_scan_time_ms = 1000;
        std::int32_t line_scanner_exposure_time_us = 300;
        std::int32_t line_scanner_min_distance = 0;
        std::int32_t line_scanner_max_distance = 0;
        bool correspond2d = false;
        std::uint16_t line_scanner_laser_position = 32768;
        bool use_auto_bilateral_filter = true;
        std::int32_t reflection_filter_threshold = 0;
        double smooth_sigma = 1.75;
        ROI roi;
        bool enable_2d_in_capture = true;
        bool pointcloud_completion = false;
        std::int32_t line_scanner_brightness_threshold = 5;
        TriggerMode trigger_mode = TriggerMode_SoftWare;
        std::int32_t encoder_trigger_interval = 8;
        double truncate_z_min = -29999.0;
        double truncate_z_max = 29999.0;
        double line_scanner_confidence = 0.72;
        double fixed_rate = 1.0;
        bool auto_set_fixed_rate = true;
        bool enable_transfer_control = false;
    };

    struct CustomTransformOptions {
        enum CoordinateSelect : std::int32_t {
            CoordinateSelect_Disabled = 0,
            CoordinateSelect_CameraLeft = 1,
            CoordinateSelect_CameraRight = 2,
            CoordinateSelect_CaliBoard = 3,
            CoordinateSelect_CameraExtra = 4,
        };
        CoordinateSelect coordinate_select = CoordinateSelect_Disabled;
        double transform[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    };

    static X2 Create(const Device& device);
    static void Destroy(X2& camera);
    bool Open();
    bool IsOpen();
    void Close();
    bool IsValid();
    bool IsPhysicallyConnected();
    bool Capture(const CaptureOptions& options);
    bool Capture();
    bool StartFixedLineScan(const CaptureOptions& options);
    bool StartFixedLineScan();
    PointMap GetFixedLineScanPointMap();
    bool GetFixedLineScanPointMap(PointMap& pointmap);
    bool StopFixedLineScan();
    bool Capture2D(CameraID camera, const CaptureOptions& options);
    bool Capture2D(CameraID camera);
    bool SetBandwidth(float megabytes_per_second);
    bool SetCustomTransformation(const CustomTransformOptions& options);
    bool GetCustomTransformation(CustomTransformOptions& options);
    bool GetCameraResolution(Size& size);
    bool GetTimestamp(std::uint64_t& microseconds);
    bool ResetTimestamp();
    Image GetImage(CameraID camera);
    PointMap GetPointMap();
    Mesh GetMesh();
    ConfidenceMap GetConfidenceMap();
    CorrespondMap GetCorrespondMap();
    bool SaveEncodedImagesData(const char* filename);
    DepthMap GetDepthMap();
    bool OpenProtectiveCover();
    bool CloseProtectiveCover();
    bool ResetProtectiveCover();
    bool OpenProtectiveCoverAsync();
    bool CloseProtectiveCoverAsync();
    bool GetProtectiveCoverStatus(ProtectiveCoverStatus& status);

    bool GetProjectorTemperature(float& celsius);
    bool AutoWhiteBalance(int target, const CaptureOptions& options, const ROI& roi);
    bool GetExtrinsicMatrix(CameraID camera, float* matrix16);
    bool GetIntrinsicParameters(CameraID camera, float* intrinsic9, float* distortion5);
    bool GetExposureTimeRange(int* min_ms, int* max_ms);
    bool GetGainRange(float* min_db, float* max_db);
    bool GetGammaRange(float* min, float* max);
    bool GetCameraTemperature(CameraID camera, CameraTempSelector selector, float& celsius);
    bool SaveCaptureOptionParameters(const CaptureOptions& options);
    bool LoadCaptureOptionParameters(CaptureOptions& options);
    bool GetAutoCaptureSetting(CaptureOptions& options, const ROI& roi);
    bool GetAutoHdrCaptureSetting(CaptureOptions& options, const ROI& roi);
    bool GetAutoNoiseRemovalSetting(CaptureOptions& options);
    bool GetAuto2DExposureTime(CaptureOptions& options, const ROI& roi);
    bool LoadSettingFromFile(const char* filename);
    bool SaveSettingToFile(const char* filename);
    bool CheckRoi(ROI roi);
    ROI AutoAdjustRoi(ROI roi);
    bool GetRoiRange(ROIRange& range);
    bool SetCurrentUserSet(const int& index);
    bool GetCurrentUserSet(int& index);
    bool SetUserSetName(const int& index, const char* name);
    bool GetUserSetName(const int& index, char* name);

    std::uint32_t index = 0;
    std::uint32_t generation = 0;
};

// ---------------------------------------------------------------------------
// System.

TAVIX_API const char* GetVersion();
TAVIX_API int GetLastError();  // the thread's latest failure; 0 when none has failed
TAVIX_API const char* GetLastErrorMessage();  // never null

TAVIX_API bool SystemInit();
TAVIX_API bool SystemIsInited();
TAVIX_API void SystemShutdown();
// Writes at most capacity handles; *count receives the number of devices
// found, which may exceed capacity. Returns 0 on success.
TAVIX_API int SystemListDevices(Device* devices, std::size_t capacity, std::uint64_t* count,
                                SystemListDeviceType::Enum type);
TAVIX_API Device SystemFindDevice(const char* serial_number);

// ---------------------------------------------------------------------------
// Vision and calibration tools.

// Writes at most kMaxCodedCircleMarkers markers and their count.
TAVIX_API void DetectCodedCircleMarker(const Image& image, const CodedCircleMarkerType& type,
                                       int* count, CodedCircleMarker* markers);
// coordinates: up to kMaxConcentricCircleMarkers (x, y) pixel pairs.
// Returns 0 on success.
TAVIX_API int DetectConcentricCircleMarker2d(const Image& image, int* count, double* coordinates);
// coordinates2d as above; coordinates3d: (x, y, z) in metres per marker.
TAVIX_API int DetectConcentricCircleMarker3d(const Image& image, const PointMap& pointmap,
                                             int* count, double* coordinates2d,
                                             double* coordinates3d);
// Rigid transform taking camera 1's coordinates to camera 2's: rotation9
// (row-major 3x3) and translation3 (metres), from coded markers both see.
// Returns 0 on success.
TAVIX_API int GetTwoCameraTransformByCodedCircleMarker(
    const PointMap& pointmap1, const Image& image1, const PointMap& pointmap2,
    const Image& image2, const CodedCircleMarkerType& type, double* rotation9,
    double* translation3);

// Extrinsic calibration of an external 2D camera from three views of the
// calibration board. Each view: the device's image and point map and the
// external camera's Mono8 image (width * height bytes, row-major). intrinsic9
// and distortion5 describe the external camera. matrix16 receives the
// row-major 4x4 transform from device to external camera coordinates, error
// the RMS reprojection error in pixels. Returns non-zero on success.
TAVIX_API int GetExternalCameraExtrinsicMatrix(
    const Image& image1, const PointMap& pointmap1, const std::uint8_t* external1,
    const Image& image2, const PointMap& pointmap2, const std::uint8_t* external2,
    const Image& image3, const PointMap& pointmap3, const std::uint8_t* external3,
    int width, int height, const float* intrinsic9, const float* distortion5,
    float* matrix16, double& error);
// The device's points seen from the external camera: a new width x height
// point map, in external camera coordinates, holding the nearest point that
// projects into each external pixel (NaN where none).
TAVIX_API PointMap GetExternalCameraPointMap(const PointMap& pointmap, int width, int height,
                                             const float* intrinsic9, const float* distortion5,
                                             const float* extrinsic16);
// p' = R p + t for every valid point, in place; rotation9 row-major 3x3,
// translation3 in metres.
TAVIX_API void TransformPointCloud(const double* rotation9, const double* translation3,
                                   PointMap& pointmap);
// Accuracy test on a board of rows x cols circles spaced spacing_mm apart.
// intrinsic9/distortion5 (may be null) refine the circle centres. Writes
// 2*rows*cols image centres to centres2d, 3*rows*cols board points (mm) to
// centres3d, the mean spacing error (mm) and the plane-fit RMS (mm).
// Returns 0 on success.
TAVIX_API int TestAccuracy(const Image& image, const PointMap& pointmap, const float* intrinsic9,
                           const float* distortion5, int rows, int cols, float spacing_mm,
                           float* centres2d, float* centres3d, float& spacing_error_mm,
                           float& flatness_mm);

// Compensates drift by markers fixed in the scene.
class TAVIX_API Compensator_FixedMarkers {
public:
    Compensator_FixedMarkers();
    ~Compensator_FixedMarkers();
    Compensator_FixedMarkers(const Compensator_FixedMarkers&) = delete;
    Compensator_FixedMarkers& operator=(const Compensator_FixedMarkers&) = delete;
    // Takes the reference markers; returns their number, or a negative status
    // when fewer than min_markers are found.
    int Initialize(const PointMap& pointmap, const Image& image, int min_markers);
    // Measures the drift against the reference (RMS, metres). Non-zero on success.
    int Update(const PointMap& pointmap, const Image& image, double& drift);
    // Applies the last measured correction to the point map in place.
    int Apply(PointMap& pointmap);

private:
    void* impl_;
};

}  // namespace Tavix
