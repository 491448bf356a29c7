/*
 * Turns a settings snapshot into lines of `key = value` text and reads such text back. Both
 * directions walk the options record with for_each_field and pick the conversion from the field's
 * type, so a new option of a supported type needs no code here. parse_settings works on a copy of
 * the caller's snapshot and hands it over only when the whole text has been read without error. It
 * checks syntax, keys and whether a number fits its type; the cameras' own limits are not applied
 * here.
 */
#include "camera/settings_file.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>
#include <set>
#include <type_traits>
#include <utility>
#include <vector>

namespace tvx {
namespace {

using Tavix::ROI;

// ---------------------------------------------------------------------------
// Enumeration names: the first name of a value is the one written; every
// name and the plain number are read.

struct EnumName {
    const char* name;
    std::int32_t value;
};

// Order decides what is written: the value 1 comes out as CameraID_0, the first match, while
// CameraID_Left is only understood on reading.
constexpr EnumName kCameraIds[] = {{"CameraID_NONE", 0}, {"CameraID_0", 1},     {"CameraID_1", 2},
                                    {"CameraID_Both", 3}, {"CameraID_2", 4},     {"CameraID_3", 8},
                                    {"CameraID_Left", 1}, {"CameraID_Right", 2}, {"CameraID_Extra", 4}};
constexpr EnumName kSmoothness[] = {{"SmoothnessLevel_Off", 0}, {"SmoothnessLevel_Weak", 1},
                                    {"SmoothnessLevel_Normal", 2}, {"SmoothnessLevel_Strong", 3}};
constexpr EnumName kCaptureModes[] = {{"CaptureMode_Fast", 1},
                                      {"CaptureMode_Normal", 2},
                                      {"CaptureMode_Ultra", 4},
                                      {"CaptureMode_Robust", 8},
                                      {"CaptureMode_AntiInterReflection", 16},
                                      {"CaptureMode_SwingLineScan", 32},
                                      {"CaptureMode_FixedLineScan", 64},
                                      {"CaptureMode_LineArrayShift", 128}};
constexpr EnumName kProjectorColors[] = {{"ProjectorColor_None", 0}, {"ProjectorColor_Red", 1},
                                         {"ProjectorColor_Green", 2}, {"ProjectorColor_Blue", 4},
                                         {"ProjectorColor_White", 8}};
constexpr EnumName kTriggerModes[] = {
    {"TriggerMode_SoftWare", 0}, {"TriggerMode_HardWare", 1}, {"TriggerMode_FixedRate", 2}};

// Gives tables of different lengths one type that a range-based for can walk. It holds only
// pointers, which is enough because the tables are constants that last as long as the program.
struct EnumNames {
    const EnumName* first;
    const EnumName* last;
    const EnumName* begin() const { return first; }
    const EnumName* end() const { return last; }
};
template <std::size_t N>
constexpr EnumNames all(const EnumName (&names)[N]) {
    return {names, names + N};
}
// The overload is chosen by the argument's type and its value is ignored, so callers pass T{}. An
// enumeration used as an option needs a table and an overload here, or the conversions do not
// compile.
EnumNames names_of(Tavix::CameraID) { return all(kCameraIds); }
EnumNames names_of(Tavix::SmoothnessLevel) { return all(kSmoothness); }
EnumNames names_of(Tavix::CaptureMode) { return all(kCaptureModes); }
EnumNames names_of(Tavix::ProjectorColor) { return all(kProjectorColors); }
EnumNames names_of(Tavix::TriggerMode) { return all(kTriggerModes); }

// ---------------------------------------------------------------------------
// Writing values.

// The shortest text that reads back to the same value.
template <class T>
std::string format_number(T v) {
    char text[48];
    // to_chars ignores the locale, so the decimal separator is a point on every system, as
    // from_chars expects when the file is read.
    auto result = std::to_chars(text, text + sizeof text, v);
    return std::string(text, result.ptr);
}

template <class T>
std::string format_value(const T& v) {
    if constexpr (std::is_same_v<T, bool>) {
        return v ? "true" : "false";
    } else if constexpr (std::is_enum_v<T>) {
        for (const EnumName& n : names_of(T{}))
            if (n.value == static_cast<std::int32_t>(v)) return n.name;
        // A value without a name is written as its number, which parse_scalar accepts, so it is
        // not lost on the way through a file.
        return std::to_string(static_cast<std::int32_t>(v));
    } else if constexpr (std::is_floating_point_v<T>) {
        return format_number(v);
    } else if constexpr (std::is_same_v<T, ROI>) {
        return std::to_string(v.x) + " " + std::to_string(v.y) + " " + std::to_string(v.width) + " " +
               std::to_string(v.height);
    } else if constexpr (std::is_array_v<T>) {
        std::string text;
        // The separator goes in front of an item only once there is text, so {1, 2, 3} gives "1 2
        // 3" without a blank at either end, the form parse_value splits again.
        for (const auto& item : v) text += (text.empty() ? "" : " ") + format_value(item);
        return text;
    } else {
        return std::to_string(v);
    }
}

bool is_utf8(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = text[i];
        // The lead byte tells how many bytes follow: 0xC3 >> 5 is 6, so one more is due. A
        // continuation byte in the lead position, such as 0xA9, matches no pattern and gives -1.
        const int more = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : -1;
        // Refuses a sequence cut off by the end of the text, which also keeps the loop below from
        // indexing past it.
        if (more < 0 || text.size() - i <= static_cast<std::size_t>(more)) return false;
        for (int k = 1; k <= more; ++k)
            if ((static_cast<unsigned char>(text[i + k]) >> 6) != 0x2) return false;
        i += more + 1;
    }
    return true;
}

// A text in double quotes with C escapes; bytes that are not UTF-8 are
// escaped too, so the file stays UTF-8.
std::string quote(const std::string& text) {
    // Decided for the text as a whole: with the bytes C3 A9 FF, the stray FF makes all three come
    // out as escapes, though the first two would form a character on their own.
    const bool utf8 = is_utf8(text);
    std::string out = "\"";
    // The bytes must be unsigned: as a negative char, a byte from 0x80 up would count as below
    // 0x20 and be escaped even in valid UTF-8.
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20 || c == 0x7f || (c >= 0x80 && !utf8)) {
                    // Room for the backslash, the x, two digits and the terminating zero.
                    char hex[5];
                    std::snprintf(hex, sizeof hex, "\\x%02x", c);
                    out += hex;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

// ---------------------------------------------------------------------------
// Reading values. Each parser returns an empty text on success, else what is
// wrong with the value.

std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        std::size_t start = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
        // Blanks at the end of the text leave start equal to i, and no empty word is added.
        if (i > start) out.push_back(text.substr(start, i - start));
    }
    return out;
}

template <class T>
bool parse_whole(const std::string& word, T* value) {
    if (word.empty()) return false;
    const char* begin = word.data();
    if constexpr (std::is_floating_point_v<T>) {
        // from_chars reads "inf" and "nan" but not a leading '+'.
        if (*begin == '+') ++begin;
    }
    auto [ptr, ec] = std::from_chars(begin, word.data() + word.size(), *value);
    // The whole word has to be used up, so "12abc" is refused although from_chars reads 12 from
    // it.
    return ec == std::errc() && ptr == word.data() + word.size();
}

template <class T>
std::string parse_scalar(const std::string& word, T* value) {
    if constexpr (std::is_same_v<T, bool>) {
        // The comma expression stores the value and then yields the empty text that stands for
        // success; the lines like it below work the same way.
        if (word == "true" || word == "1") return *value = true, "";
        if (word == "false" || word == "0") return *value = false, "";
        return "expected true or false, got '" + word + "'";
    } else if constexpr (std::is_enum_v<T>) {
        for (const EnumName& n : names_of(T{}))
            if (word == n.name) return *value = static_cast<T>(n.value), "";
        std::int32_t number;
        if (parse_whole(word, &number)) return *value = static_cast<T>(number), "";
        return "unknown value '" + word + "'";
    } else if constexpr (std::is_floating_point_v<T>) {
        T number;
        if (!parse_whole(word, &number)) return "expected a number, got '" + word + "'";
        return *value = number, "";
    } else {
        // Read in 64 bits first, so that 3000000000 for a 32-bit field is reported as out of range
        // and not as something that is no integer.
        std::int64_t number;
        if (!parse_whole(word, &number)) return "expected an integer, got '" + word + "'";
        if (number < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
            number > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
            return "'" + word + "' is out of range for this setting";
        return *value = static_cast<T>(number), "";
    }
}

template <class T>
std::string parse_value(const std::string& text, T* value) {
    const std::vector<std::string> parts = words(text);
    if constexpr (std::is_array_v<T>) {
        constexpr std::size_t n = std::extent_v<T>;
        if (parts.size() != n) return "expected " + std::to_string(n) + " values";
        // Parsed into a local array first, so a bad third word does not leave the field with two
        // new entries and the rest old.
        std::remove_reference_t<decltype((*value)[0])> items[n];
        for (std::size_t i = 0; i < n; ++i)
            if (std::string why = parse_scalar(parts[i], &items[i]); !why.empty()) return why;
        for (std::size_t i = 0; i < n; ++i) (*value)[i] = items[i];
        return "";
    } else if constexpr (std::is_same_v<T, ROI>) {
        if (parts.size() != 4) return "expected 4 values: x y width height";
        std::int32_t v[4];
        for (int i = 0; i < 4; ++i)
            if (std::string why = parse_scalar(parts[i], &v[i]); !why.empty()) return why;
        value->x = v[0], value->y = v[1], value->width = v[2], value->height = v[3];
        return "";
    } else {
        // Nothing after the '=' gives no words at all and is refused here, so an empty value does
        // not count as zero or as a default.
        if (parts.size() != 1) return "expected one value";
        return parse_scalar(parts[0], value);
    }
}

std::string unquote(const std::string& text, std::string* out) {
    // The length test keeps a single quote character from serving as both the opening and the
    // closing one.
    if (text.size() < 2 || text.front() != '"' || text.back() != '"') return "expected a text in double quotes";
    std::string result;
    for (std::size_t i = 1; i + 1 < text.size(); ++i) {
        char c = text[i];
        if (c == '"') return "unescaped '\"' inside the text";
        if (c != '\\') {
            result += c;
            continue;
        }
        // With the backslash just before the closing quote, i + 2 equals the size; without this
        // test that quote would be taken as the escaped character.
        if (i + 2 >= text.size()) return "the text ends with a lone '\\'";
        switch (text[++i]) {
            case '"': result += '"'; break;
            case '\\': result += '\\'; break;
            case 'n': result += '\n'; break;
            case 't': result += '\t'; break;
            case 'r': result += '\r'; break;
            case 'x': {
                unsigned byte = 0;
                // i now stands on the x: two digits and the closing quote must still follow, so
                // index i + 3 has to exist.
                if (i + 3 >= text.size()) return "'\\x' needs two hex digits";
                auto [ptr, ec] = std::from_chars(text.data() + i + 1, text.data() + i + 3, byte, 16);
                // Comparing ptr catches a single digit, as in \x4g, where from_chars succeeds but
                // stops one character early.
                if (ec != std::errc() || ptr != text.data() + i + 3 || byte == 0)
                    return "'\\x' needs two hex digits (not 00)";
                result += static_cast<char>(byte);
                // Skips the two digits; the loop's own ++i then moves on from the second one.
                i += 2;
                break;
            }
            default: return std::string("unknown escape '\\") + text[i] + "'";
        }
    }
    *out = std::move(result);
    return "";
}

std::string trim(const std::string& text) {
    std::size_t b = 0, e = text.size();
    while (b < e && (text[b] == ' ' || text[b] == '\t')) ++b;
    while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t')) --e;
    return text.substr(b, e - b);
}

const char* const kBalanceKeys[3] = {"balance_red", "balance_green", "balance_blue"};

std::string user_set_name_key(int index) { return "user_set_name_" + std::to_string(index); }

template <class Options>
void write_options(std::string& out, const Options& options) {
    // Walked as a copy, since options is const and the record is only read.
    Options copy = options;
    for_each_field(copy, [&](const char* name, const auto& field) {
        out += name;
        out += " = " + format_value(field) + "\n";
    });
}

// Parses `value` into the options field `key`; false when there is none.
template <class Options>
bool read_option(Options& options, const std::string& key, const std::string& value, std::string* why) {
    bool found = false;
    for_each_field(options, [&](const char* name, auto& field) {
        // why is touched only when the key matches, so the caller has to look at the return value
        // first and at why second.
        if (!found && key == name) {
            found = true;
            *why = parse_value(value, &field);
        }
    });
    return found;
}

std::string at_line(int line, const std::string& message) { return "line " + std::to_string(line) + ": " + message; }

}  // namespace

std::string format_settings(const SettingsSnapshot& s) {
    std::string out = "# Tavix camera settings: one `key = value` a line; texts in double quotes.\n";
    // Must stay the first setting written, because parse_settings refuses a text that starts with
    // another key.
    out += std::string("camera = ") + (s.stereo ? "X2" : "X1") + "\n";
    out += "user_set = " + std::to_string(s.user_set) + "\n";
    for (int i = 0; i < Tavix::kUserSetCount; ++i)
        out += user_set_name_key(i) + " = " + quote(s.user_set_names[i]) + "\n";
    out += "bandwidth = " + format_value(s.bandwidth) + "\n";
    // Left out for a camera without colour, because parse_settings refuses balance keys there and
    // the text could not be read back.
    if (s.colour)
        for (int c = 0; c < 3; ++c) out += std::string(kBalanceKeys[c]) + " = " + format_value(s.balance[c]) + "\n";
    out += "# capture options\n";
    if (s.stereo) write_options(out, s.x2);
    else write_options(out, s.x1);
    return out;
}

bool parse_settings(const std::string& text, SettingsSnapshot* settings, std::map<std::string, int>* lines,
                    std::string* error) {
    // Starts from the caller's values, so a key missing from the text keeps what it had. stereo
    // and colour must already describe the camera: they are compared with the text and never set
    // from it.
    SettingsSnapshot result = *settings;
    // Each key with the line it stood on. It finds repeats here and is handed to the caller at the
    // end, so a value refused later can still be traced to its line.
    std::map<std::string, int> seen;
    bool kind_read = false;
    int line = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        // The last line may lack its newline; pos then ends up past the size and the loop stops.
        if (end == std::string::npos) end = text.size();
        std::string raw = text.substr(pos, end - pos);
        pos = end + 1;
        ++line;
        // Accepts files with CRLF line ends; trim removes only blanks and tabs and would leave the
        // '\r' in the value.
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        if (raw.find('\0') != std::string::npos) return *error = at_line(line, "NUL byte in the line"), false;
        const std::string content = trim(raw);
        // A '#' starts a comment only as the first character of the trimmed line; after a value it
        // is part of that value.
        if (content.empty() || content[0] == '#') continue;
        // Splits at the first '=', so a quoted name may contain more of them.
        const std::size_t eq = content.find('=');
        if (eq == std::string::npos) return *error = at_line(line, "expected 'key = value'"), false;
        const std::string key = trim(content.substr(0, eq));
        const std::string value = trim(content.substr(eq + 1));
        if (key.empty()) return *error = at_line(line, "missing key before '='"), false;
        // emplace leaves an existing entry alone, so seen[key] in the message is still the line of
        // the first setting.
        if (!seen.emplace(key, line).second)
            return *error = at_line(line, "'" + key + "' is set twice (first on line " +
                                              std::to_string(seen[key]) + ")"),
                   false;

        std::string why;
        if (!kind_read) {
            // The model has to be known before other keys, because it decides which options record
            // they are looked up in.
            if (key != "camera" || (value != "X1" && value != "X2"))
                return *error = at_line(line, "the first setting must be 'camera = X1' or 'camera = X2'"), false;
            if ((value == "X2") != result.stereo)
                return *error = at_line(line, "these are settings of an " + value + " camera, not of an " +
                                                  (result.stereo ? "X2" : "X1") + " camera"),
                       false;
            kind_read = true;
            continue;
        }
        bool known = true;
        if (key == "user_set") {
            why = parse_value(value, &result.user_set);
        } else if (key == "bandwidth") {
            why = parse_value(value, &result.bandwidth);
        } else if (key.rfind("user_set_name_", 0) == 0) {
            // The prefix alone is not enough: user_set_name_01 or an index past the last set
            // matches no generated key and is reported as unknown.
            known = false;
            for (int i = 0; i < Tavix::kUserSetCount; ++i)
                if (key == user_set_name_key(i)) known = true, why = unquote(value, &result.user_set_names[i]);
        } else if (key.rfind("balance_", 0) == 0) {
            known = false;
            for (int c = 0; c < 3; ++c)
                if (key == kBalanceKeys[c]) known = true, why = parse_value(value, &result.balance[c]);
            // Replaces whatever the parser said about the value. The balance it may have stored
            // goes no further, because an error drops result.
            if (known && !result.colour) why = "this camera has no colour balance";
        } else {
            // Only the record of this model is searched, so an option that exists just on the
            // other one counts as unknown.
            known = result.stereo ? read_option(result.x2, key, value, &why)
                                  : read_option(result.x1, key, value, &why);
        }
        // Tested before why, which read_option leaves empty for a key it does not find; otherwise
        // a misspelt key would pass unnoticed.
        if (!known) return *error = at_line(line, "unknown setting '" + key + "'"), false;
        if (!why.empty()) return *error = at_line(line, key + ": " + why), false;
    }
    // Reached by a text that is empty or holds only blank lines and comments.
    if (!kind_read) return *error = "no settings: the file needs a 'camera = X1' or 'camera = X2' line", false;
    *settings = std::move(result);
    *lines = std::move(seen);
    return true;
}

}  // namespace tvx
