#include "core/errors.h"

#include <deque>

namespace tvx {
namespace {

struct ThreadError {
    int code = kOk;
    std::string message = "no error";
};
thread_local ThreadError t_error;

// Texts handed out by the SDK stay valid until the thread's next few calls;
// a small ring keeps GetVersion's text alive while another call runs.
thread_local std::deque<std::string> t_texts;

// Length of the well-formed UTF-8 sequence at text[i], or 0 when it is not one
// (overlong forms, surrogates and code points past U+10FFFF included).
std::size_t utf8_sequence(std::string_view text, std::size_t i) {
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = at(i);
    if (lead < 0x80) return 1;
    std::size_t n;
    unsigned char low = 0x80, high = 0xBF;  // range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) n = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) {
        n = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        n = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (i + n > text.size()) return 0;
    if (at(i + 1) < low || at(i + 1) > high) return 0;
    for (std::size_t k = 2; k < n; ++k)
        if (at(i + k) < 0x80 || at(i + k) > 0xBF) return 0;
    return n;
}

}  // namespace

std::string shown(std::string_view text) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (std::size_t n = utf8_sequence(text, i)) {
            out.append(text.data() + i, n);
            i += n;
        } else {
            const auto byte = static_cast<unsigned char>(text[i++]);
            out += "\\x";
            out += digits[byte >> 4];
            out += digits[byte & 15];
        }
    }
    return out;
}

void set_error(int code, std::string message) {
    t_error.code = code;
    t_error.message = shown(message);  // a message quoting raw caller bytes still decodes
}

void clear_error() {
    t_error.code = kOk;
    t_error.message = "no error";
}

const char* keep_text(std::string text) {
    t_texts.push_back(std::move(text));
    if (t_texts.size() > 8) t_texts.pop_front();
    return t_texts.back().c_str();
}

int last_error_code() { return t_error.code; }

const std::string& last_error_message() { return t_error.message; }

}  // namespace tvx
