// What the tests of Amiga pictures share: an RGBA picture held whole, a
// hash for noise, PSNR, and a picture with a line palette written by the
// encoder and read back by the decoder's display rules.
#pragma once

#include "amiga/amiga.h"

#include <span>
#include <vector>

struct Picture {
    uint32 width;
    uint32 height;
    std::vector<uint8> rgba;

    RgbaImage View() const { return { width, height, rgba }; }
};

// A well-mixed 32-bit hash, for noise that every run repeats.
uint32 Hash(uint32 value);

// The PSNR of `have` against `want`, of the same size, in dB.
double Psnr(const std::vector<Rgb8>& have, const std::vector<Rgb8>& want);

// The ILBM that the encoder writes of a picture, its indices as a B_CMAP8
// bitmap, with the picture's options and its line palette's chunk data as
// the host hands them over; empty when the encoder refuses it.
std::vector<uint8> WriteWithLinePalette(const IndexedImage& image);

// Our decoder's colours of an ILBM by the display's rules, which apply
// line palettes; with kOcs as the original chipset shows them. Empty when
// the decoder refuses it.
std::vector<Rgb8> DecodeForDisplay(std::span<const uint8> ilbm,
    RegisterView view = RegisterView::kEightBit);

// The registers of every row as the decoder holds them, rows top first.
std::vector<std::vector<Rgb8>> RowRegisters(const IndexedImage& image,
    RegisterView view = RegisterView::kEightBit);
