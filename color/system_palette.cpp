/*
 * Copies the system's 256 colours once, leaving out alpha, and builds the nearest-colour table
 * from that copy.
 */
#include "system_palette.h"

#include "InterfaceDefs.h"

#include <array>

std::span<const Rgb8, 256> SystemPalette()
{
    static const std::array<Rgb8, 256> palette = [] {
        std::array<Rgb8, 256> colors {};
        const color_map* map = system_colors();
        for (size_t index = 0; index < colors.size(); ++index) {
            const rgb_color& color = map->color_list[index];
            colors[index] = Rgb8 { color.red, color.green, color.blue };
        }
        return colors;
    }();
    // The array is static, so the returned span stays valid.
    return palette;
}

const NearestColorTable& SystemColorTable()
{
    // The first call also fills the palette if nothing has yet.
    static const NearestColorTable table(SystemPalette());
    return table;
}
