/*
 * Turns stored pixel values into displayed colours row by row. One register set is carried down
 * the picture: each row's changes are applied to it before that row's pixels are read, so a change
 * also holds for the rows below until it is overwritten. HAM rows carry a running colour from left
 * to right as well.
 */
#include "shown_colors.h"

std::vector<Rgb8> ShownColors(const IndexedImage& image, RegisterView view)
{
    std::vector<Rgb8> registers = DecodedRegisters(image, view);
    std::vector<Rgb8> shown(image.indices.size());
    const bool ham = (image.displayMode & kDisplayModeHam) != 0
        && (image.planes == 6 || image.planes == 8);
    if (!ham) {
        for (size_t y = 0; y < image.height; ++y) {
            ApplyRowChanges(image, uint32(y), registers, view);
            for (size_t x = 0; x < image.width; ++x) {
                const size_t pixel = y * image.width + x;
                shown[pixel] = registers[image.indices[pixel]];
            }
        }
        return shown;
    }
    const bool ham8 = image.planes == 8;
    const unsigned dataBits = ham8 ? 6 : 4;
    const unsigned dataMask = (1u << dataBits) - 1;
    // Six data bits replace the top of the component and keep its two low bits, so data 5 over 130
    // gives 20 | 2 = 22. Four data bits are repeated, 5 giving 85.
    const auto modified = [ham8](unsigned data, uint8 previous) {
        return ham8 ? uint8((data << 2) | (previous & 3u)) : uint8(data * 17);
    };
    for (size_t y = 0; y < image.height; ++y) {
        ApplyRowChanges(image, uint32(y), registers, view);
        // Taken after the row's changes, so a changed register 0 is already the colour that the
        // row starts from.
        Rgb8 color = registers[0];
        for (size_t x = 0; x < image.width; ++x) {
            const size_t pixel = y * image.width + x;
            const uint8 value = image.indices[pixel];
            const unsigned data = value & dataMask;
            switch ((value >> dataBits) & 3u) {
            case 0:
                color = registers[value];
                break;
            case 1:
                color.blue = modified(data, color.blue);
                break;
            case 2:
                color.red = modified(data, color.red);
                break;
            default:
                color.green = modified(data, color.green);
                break;
            }
            shown[pixel] = color;
        }
    }
    return shown;
}

