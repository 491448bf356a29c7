// File formats of the virtual device: PNG through libpng, PLY of our own.
// Pure functions on plain arrays; the entry points convert units and layout.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/core.h"

namespace tvx::files {

struct PngImage {
    int width = 0;
    int height = 0;
    int channels = 0;   // 1 grey, 3 RGB
    int bit_depth = 0;  // 8 or 16
    // Row-major samples; 16-bit samples as native-endian uint16 (2 bytes each).
    std::vector<std::uint8_t> pixels;
};

// pixels: height rows of width * channels samples, no padding.
TVX_EXPORT bool write_png(const char* path, int width, int height, int channels, int bit_depth,
                          const void* pixels, std::string* error);
// Palette and grey+alpha/RGBA are expanded or stripped to grey or RGB; 16-bit
// grey stays 16-bit, 16-bit RGB becomes 8-bit. Images over 32768 pixels a
// side or 1 GiB of samples are refused; corrupt files fail with a message.
TVX_EXPORT bool read_png(const char* path, PngImage* image, std::string* error);

struct PlyData {
    std::vector<double> xyz;            // 3 per vertex, in the file's unit
    std::vector<std::uint8_t> rgb;      // 3 per vertex, or empty
    std::vector<double> normals;        // 3 per vertex, or empty
    std::vector<std::uint32_t> faces;   // 3 vertex indices per triangle, or empty
    // Organised data: the grid and each vertex's pixel index (row * width +
    // column), kept as a header comment and a vertex property that other
    // readers ignore. Zero / empty for unorganised data.
    int grid_width = 0;
    int grid_height = 0;
    std::vector<std::uint32_t> pixel;
    // A recorded frame's confidence per vertex, in [0, 1], or empty.
    std::vector<double> confidence;
};

// binary: little-endian binary, else ASCII. Coordinates are written as
// double so that saving and loading again loses nothing.
TVX_EXPORT bool write_ply(const char* path, const PlyData& data, bool binary, std::string* error);
// Reads ASCII and binary (either endianness) PLY with float or double x, y, z,
// optional red/green/blue (uchar), nx/ny/nz, pixel, confidence, and face vertex lists
// (polygons as triangle fans); other elements and properties are skipped.
// Counts, list sizes, face indices, pixel indices and the grid (at most 2^25
// pixels) are checked, so a crafted file fails instead of overreaching.
// Without pixel indices a grid must hold exactly the vertices, in row order.
TVX_EXPORT bool read_ply(const char* path, PlyData* data, std::string* error);

// Reads the vertices (v) and faces (f, polygons as triangle fans; corners as
// i, i/t, i//n or i/t/n, negative indices counting back) of a Wavefront OBJ
// into xyz and faces; comments and other statements are skipped. Malformed
// numbers or corners, faces naming missing vertices, a file without faces or
// over 20,000,000 vertices or triangles fail with the line that shows it.
TVX_EXPORT bool read_obj(const char* path, PlyData* data, std::string* error);

// Small text files (settings). Writing goes to a temporary file beside `path`
// that replaces it only once complete, so a failed write leaves any earlier
// file as it was. Reading refuses files over max_bytes.
TVX_EXPORT bool write_text_file(const char* path, const std::string& text, std::string* error);
TVX_EXPORT bool read_text_file(const char* path, std::size_t max_bytes, std::string* text,
                               std::string* error);

}  // namespace tvx::files
