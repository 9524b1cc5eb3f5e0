#include "pack/windows/icons.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include "pack/windows/pe_bytes.h"
#include "pack/windows/utf16.h"

namespace tinysfx {
using namespace pe_bytes;

bool BuildIconResources(std::string_view ico, std::vector<Resource>* out, std::string* why) {
    out->clear();
    auto fail = [why](const std::string& reason) {
        *why = reason;
        return false;
    };
    if (ico.substr(0, 8) == "\x89PNG\r\n\x1A\n")
        return fail("it is a PNG image, not an icon file (.ico; icotool -c makes one from it)");
    if (ico.substr(0, 2) == "BM")
        return fail("it is a bitmap image, not an icon file (.ico; icotool -c makes one from it)");
    if (ico.size() < 6) return fail("it is too short to be an icon file (.ico)");
    if (Field(ico, 0, 2) != 0 || (Field(ico, 2, 2) != 1 && Field(ico, 2, 2) != 2))
        return fail("it is not an icon file (.ico): it does not begin as one");
    if (Field(ico, 2, 2) == 2) return fail("it is a cursor file, not an icon file (.ico)");
    const uint64_t count = Field(ico, 4, 2);
    if (count == 0) return fail("it holds no image");
    const uint64_t directory_end = 6 + 16 * count;
    if (ico.size() < directory_end)
        return fail("it is cut short: its directory of " + std::to_string(count) +
                    " images takes " + std::to_string(directory_end) + " bytes, and the file has " +
                    std::to_string(ico.size()));
    std::string group;
    Append(&group, 0, 2);
    Append(&group, 1, 2);
    Append(&group, count, 2);
    // Where the images lie, first: an image that overlaps another says
    // nothing of itself.
    std::vector<std::pair<uint64_t, uint64_t>> spans;
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t size = Field(ico, 6 + 16 * i + 8, 4);
        const uint64_t offset = Field(ico, 6 + 16 * i + 12, 4);
        if (size != 0 && offset >= directory_end && offset + size <= ico.size())
            spans.push_back({offset, offset + size});
    }
    std::sort(spans.begin(), spans.end());
    for (size_t i = 1; i < spans.size(); ++i)
        if (spans[i].first < spans[i - 1].second)
            return fail("two of its images overlap: their sizes do not add up");
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t entry = 6 + 16 * i;
        const std::string image_name =
            "image " + std::to_string(i + 1) + " of " + std::to_string(count);
        const uint64_t width = Field(ico, entry, 1) ? Field(ico, entry, 1) : 256;
        const uint64_t height = Field(ico, entry + 1, 1) ? Field(ico, entry + 1, 1) : 256;
        const uint64_t size = Field(ico, entry + 8, 4), offset = Field(ico, entry + 12, 4);
        if (size == 0) return fail(image_name + " is empty");
        if (offset < directory_end)
            return fail(image_name + " begins inside the file's directory (at byte " +
                        std::to_string(offset) + ")");
        if (offset + size > ico.size())
            return fail("it is cut short: " + image_name + " ends at byte " +
                        std::to_string(offset + size) + ", and the file has " +
                        std::to_string(ico.size()));
        const std::string_view image = ico.substr(offset, size);
        const std::string shown = std::to_string(width) + "x" + std::to_string(height);
        if (image.substr(0, 8) == "\x89PNG\r\n\x1A\n") {
            // The header chunk comes first: length 13, "IHDR", width, height.
            if (image.size() < 8 + 8 + 13 || Field(image, 8, 4) != 0x0D000000 ||
                image.substr(12, 4) != "IHDR")
                return fail(image_name + " is a PNG image without its header");
            const uint64_t png_width = Field(image, 16, 1) << 24 | Field(image, 17, 1) << 16 |
                                       Field(image, 18, 1) << 8 | Field(image, 19, 1);
            const uint64_t png_height = Field(image, 20, 1) << 24 | Field(image, 21, 1) << 16 |
                                        Field(image, 22, 1) << 8 | Field(image, 23, 1);
            if (png_width != width || png_height != height)
                return fail(image_name + " is a PNG image of " + std::to_string(png_width) + "x" +
                            std::to_string(png_height) + ", where the directory says " + shown);
        } else {
            // A bitmap: BITMAPINFOHEADER, the colour table, the colour rows
            // and the mask rows, its height counting both.
            const uint64_t header = Field(image, 0, 4);
            if (header < 40 || header > image.size())
                return fail(image_name + " is neither a PNG image nor a bitmap");
            const int64_t bmp_width = static_cast<int32_t>(Field(image, 4, 4));
            const int64_t bmp_height = static_cast<int32_t>(Field(image, 8, 4));
            const uint64_t planes = Field(image, 12, 2), bits = Field(image, 14, 2);
            const uint64_t compression = Field(image, 16, 4), used = Field(image, 32, 4);
            if (bmp_width != static_cast<int64_t>(width) ||
                bmp_height != 2 * static_cast<int64_t>(height))
                return fail(image_name + " is a bitmap of " + std::to_string(bmp_width) + "x" +
                            std::to_string(bmp_height / 2) + ", where the directory says " + shown);
            if (planes != 1 ||
                (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32))
                return fail(image_name + " is a bitmap of " + std::to_string(bits) +
                            " bits a pixel, which icons cannot hold");
            if (compression != 0)
                return fail(image_name + " is a compressed bitmap, which icons cannot hold");
            const uint64_t colours = bits <= 8 ? (used ? used : uint64_t{1} << bits) : used;
            const uint64_t needed = header + 4 * colours + ((width * bits + 31) / 32) * 4 * height +
                                    ((width + 31) / 32) * 4 * height;
            if (needed > size)
                return fail(image_name + ": its bitmap of " + shown + " at " +
                            std::to_string(bits) + " bits a pixel takes " + std::to_string(needed) +
                            " bytes, and the directory gives it " + std::to_string(size));
        }
        Resource icon;
        icon.type = ResourceKey::Id(kResourceIcon);
        icon.name = ResourceKey::Id(static_cast<uint16_t>(i + 1));
        icon.language = kResourceLanguage;
        icon.data = std::string(image);
        out->push_back(icon);
        // The group's entry: the directory entry, its id in place of its offset.
        group += std::string(ico.substr(entry, 12));
        Append(&group, i + 1, 2);
    }
    Resource group_icon;
    group_icon.type = ResourceKey::Id(kResourceGroupIcon);
    group_icon.name = ResourceKey::Id(1);
    group_icon.language = kResourceLanguage;
    group_icon.data = group;
    out->push_back(group_icon);
    return true;
}

}  // namespace tinysfx
