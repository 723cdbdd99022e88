// Pixel conversion: a row of pixel values, one byte a pixel, of a palette
// or HAM image becomes B_RGB32 pixels (blue, green, red, alpha 255).
#pragma once

#include "formats/ilbm.h"

#include <array>
#include <cstddef>
#include <span>

constexpr size_t kPixelBytes = 4;
constexpr uint8 kOpaque = 255;

// Each palette entry as the 4 bytes of a B_RGB32 pixel: blue, green, red,
// alpha. Built once per conversion so that a pixel is one load and one store.
using PixelTable = std::array<uint32, kMaxColorRegisters>;

PixelTable MakePixelTable(std::span<const ColorRegister, kMaxColorRegisters> palette);

// Palette lookup from a row of values into 4 × values.size() bytes.
void LookUpIndexedValues(std::span<const uint8> values, const PixelTable& table, uint8* pixels);

// Hold-and-modify: each value is a 2-bit code over a data field (HAM8: 6
// bits; HAM6, and any plane count but 8: 4 bits). Code 0 takes the colour
// register named by the whole value; codes 1, 2 and 3 modify the blue, red
// or green of the pixel to the left and keep its other two components.
// Every row starts from colour register 0.
//
// As a table, every value v is one step from the pixel to its left, pixel =
// (previous AND keep[v]) OR add[v], on the 4 bytes of a B_RGB32 pixel, so
// that no pixel takes a branch. Code 0 keeps nothing and adds the colour
// register; codes 1, 2 and 3 keep the other two components (and, in HAM8,
// the low 2 bits of their own) and add the new data. Alpha is always added
// as 255.
struct HamStep {
    uint32 keep;
    uint32 add;
};

using HamSteps = std::array<HamStep, kMaxColorRegisters>;

HamSteps MakeHamSteps(std::span<const ColorRegister, kMaxColorRegisters> palette, bool ham8);

// Converts a row of values into 4 × values.size() bytes, starting from
// `seed`, colour register 0 as a pixel word (PixelTable entry 0).
void ConvertHamValues(std::span<const uint8> values, const HamSteps& steps, uint32 seed,
    uint8* pixels);

// Transparency, for a conversion asked to carry it in byte 3 (alpha).
//
// A transparent colour marks the pixels of one value: in a palette table
// the entry `transparentColor`, in a HAM table the code-0 value that takes
// register `transparentColor` (none when that register is past the code-0
// values). Those pixels get alpha 0; the rest keep 255.
void MakeColorTransparent(PixelTable& table, uint16 transparentColor);
void MakeColorTransparent(HamSteps& steps, uint16 transparentColor, bool ham8);

// Alpha from a mask plane row: 255 where pixel x's bit is set, 0 where it
// is clear, for the `width` pixels at `pixels`.
void ApplyMaskAlpha(const uint8* maskRow, size_t width, uint8* pixels);

// Alpha from an alpha plane set: pixel x's byte 3 becomes alphaValues[x],
// or 0 where `maskRow` is given and pixel x's bit in it is clear.
void ApplyAlphaValues(const uint8* alphaValues, const uint8* maskRow, size_t width,
    uint8* pixels);

// Alpha 255 for the `width` pixels at `pixels` (true-colour rows, which the
// plane transpose leaves at 0).
void SetOpaqueAlpha(size_t width, uint8* pixels);
