// The resources of Windows programs on their own: the checksum, the tree's
// layout, rewriting a program's last section, and what mksfx refuses of an
// icon file or version fields. (The programs mksfx makes are read back with
// independent tools in windows_test.cpp.)
#include <gtest/gtest.h>
#include <strings.h>

#include <string>
#include <vector>

#include "pack/windows/icons.h"
#include "pack/windows/manifest.h"
#include "pack/windows/pe_file.h"
#include "pack/windows/resource_tree.h"
#include "pack/windows/stub_resources.h"
#include "pack/windows/title.h"
#include "pack/windows/version_info.h"
#include "support/windows_bytes.h"

namespace tinysfx {
namespace {

using windows_bytes::ReadLe;

Resource Make(ResourceKey type, ResourceKey name, uint16_t language, std::string data) {
    Resource resource;
    resource.type = type;
    resource.name = name;
    resource.language = language;
    resource.data = data;
    return resource;
}

ResourceKey Named(const char16_t* text) { return {false, 0, text}; }

// Words added with their carries folded back in, the field counted as
// zero, the length added: worked by hand.
TEST(PeChecksum, FoldsCarriesSkipsItsFieldAndAddsTheLength) {
    struct Case {
        std::string bytes;
        uint64_t field;
        uint32_t sum;
    } cases[] = {
        {"", 100, 0},
        {std::string("\x01\x02\x03", 3), 100, 0x0201 + 0x0003 + 3},
        // 0xFFFF + 0x0002 = 0x10001, folded to 0x0002.
        {std::string("\xFF\xFF\x02\x00", 4), 100, 0x0002 + 4},
        // The field's four bytes count as zero, wherever it starts.
        {std::string("\x10\x00\xAA\xBB\xCC\xDD\x20\x00", 8), 2, 0x0030 + 8},
        {std::string("\x10\xAA\xBB\xCC\xDD\x00", 6), 1, 0x0010 + 6},
        // Every word 0xFFFF: the sum stays 0xFFFF.
        {std::string(6, '\xFF'), 100, 0xFFFF + 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        EXPECT_EQ(ComputePeChecksum(c.bytes, c.field), c.sum);
        // Fed a byte at a time, the same.
        PeChecksum pieces(c.field);
        for (char byte : c.bytes) pieces.Add(&byte, 1);
        EXPECT_EQ(pieces.Finish(), c.sum);
    }
}

// The tree as Windows reads it: named entries before numbered ones, each
// kind sorted, languages below names, data entries holding RVAs of data
// aligned to 8 bytes; and read back whole.
TEST(ResourceSection, LaysTheTreeOutSortedAndReadsBack) {
    const uint32_t rva = 0x5000;
    const std::vector<Resource> resources = {
        Make(ResourceKey::Id(24), ResourceKey::Id(1), 0x409, "manifest"),
        Make(Named(u"ZED"), ResourceKey::Id(7), 0, "z"),
        Make(ResourceKey::Id(3), ResourceKey::Id(2), 0x409, "icon two"),
        Make(ResourceKey::Id(3), ResourceKey::Id(1), 0x407, "icon one, German"),
        Make(ResourceKey::Id(3), ResourceKey::Id(1), 0x409, "icon one"),
        Make(Named(u"ABC"), Named(u"name"), 0, std::string("binary\0data", 11)),
    };
    const std::string tree = BuildResourceSection(resources, rva);
    // The root: 2 named types, then 2 numbered ones.
    EXPECT_EQ(ReadLe(tree, 12, 2), 2u);
    EXPECT_EQ(ReadLe(tree, 14, 2), 2u);
    auto name_at = [&](uint64_t field) {
        EXPECT_TRUE(field & 0x80000000u);
        const uint64_t at = field & 0x7FFFFFFF;
        std::u16string text;
        for (uint64_t i = 0; i < ReadLe(tree, at, 2); ++i)
            text.push_back(static_cast<char16_t>(ReadLe(tree, at + 2 + 2 * i, 2)));
        return text;
    };
    EXPECT_EQ(name_at(ReadLe(tree, 16, 4)), u"ABC");
    EXPECT_EQ(name_at(ReadLe(tree, 24, 4)), u"ZED");
    EXPECT_EQ(ReadLe(tree, 32, 4), 3u);
    EXPECT_EQ(ReadLe(tree, 40, 4), 24u);
    // Type 3: names 1 and 2; name 1: languages 0x407 and 0x409.
    const uint64_t icons = ReadLe(tree, 36, 4) & 0x7FFFFFFF;
    EXPECT_EQ(ReadLe(tree, icons + 14, 2), 2u);
    EXPECT_EQ(ReadLe(tree, icons + 16, 4), 1u);
    EXPECT_EQ(ReadLe(tree, icons + 24, 4), 2u);
    const uint64_t languages = ReadLe(tree, icons + 20, 4) & 0x7FFFFFFF;
    EXPECT_EQ(ReadLe(tree, languages + 16, 4), 0x407u);
    EXPECT_EQ(ReadLe(tree, languages + 24, 4), 0x409u);
    const uint64_t entry = ReadLe(tree, languages + 20, 4);
    const uint64_t data_rva = ReadLe(tree, entry, 4);
    EXPECT_EQ((data_rva - rva) % 8, 0u);
    EXPECT_EQ(tree.substr(data_rva - rva, ReadLe(tree, entry + 4, 4)), "icon one, German");

    // In a program, read back as it was given (in the tree's order).
    std::string program = windows_bytes::PeProgram({{".text", "code", 0x60000020}});
    std::string why;
    ASSERT_TRUE(SetResources(&program, resources, &why)) << why;
    std::vector<Resource> read;
    ASSERT_TRUE(ReadResources(program, &read, &why)) << why;
    ASSERT_EQ(read.size(), resources.size());
    std::vector<std::string> seen;
    for (const Resource& resource : read) seen.push_back(resource.data);
    EXPECT_EQ(seen,
              (std::vector<std::string>{std::string("binary\0data", 11), "z", "icon one, German",
                                        "icon one", "icon two", "manifest"}));
    EXPECT_TRUE(read[0].type == Named(u"ABC") && read[0].name == Named(u"name"));
}

// What a rewrite sets in the headers, for the three places the resources
// can go: a section added after the last, a last section of relocations
// only (which then holds them both), and the program's own last resource
// section.
TEST(SetResources, SetsTheHeadersForEachPlaceTheResourcesGo) {
    using windows_bytes::PeProgram;
    const std::string relocations("\x00\x10\x00\x00\x0C\x00\x00\x00\x10\xA0\x00\x00", 12);
    const std::vector<Resource> resources = {
        Make(ResourceKey::Id(24), ResourceKey::Id(1), 0x409, ManifestText(false))};
    struct Case {
        const char* name;
        std::string program;
        size_t sections;  // after the rewrite
        bool carries_relocations;
    } cases[] = {
        {"added", PeProgram({{".text", std::string(0x300, 'c'), 0x60000020}}), 2, false},
        {"relocations only",
         PeProgram({{".text", "code", 0x60000020}, {".reloc", relocations, 0x42000040}},
                   {{5, {0x2000, 12}}}),
         2, true},
        {"relocations elsewhere",
         PeProgram({{".reloc", relocations, 0x42000040}, {".data", "data", 0xC0000040}},
                   {{5, {0x1000, 12}}}),
         3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string program = c.program;
        std::string why;
        PeFile before;
        ASSERT_TRUE(ReadPeFile(program, &before, &why));
        ASSERT_TRUE(SetResources(&program, resources, &why)) << why;
        PeFile after;
        ASSERT_TRUE(ReadPeFile(program, &after, &why)) << why;
        ASSERT_EQ(after.sections.size(), c.sections);
        const PeSection& last = after.sections.back();
        EXPECT_EQ(last.name, ".rsrc");
        EXPECT_EQ(last.characteristics, 0x40000040u);
        EXPECT_EQ(last.raw_size % 0x200, 0u);
        EXPECT_EQ(last.raw_offset + last.raw_size, program.size());
        EXPECT_EQ(after.resource_rva, last.virtual_address);
        EXPECT_EQ(after.resource_size, last.virtual_size);
        EXPECT_EQ(after.size_of_image,
                  (last.virtual_address + last.virtual_size + 0xFFF) / 0x1000 * 0x1000);
        // Initialised data: the raw sizes of every section that holds some.
        uint64_t initialised = 0;
        for (const PeSection& section : after.sections)
            if (section.characteristics & 0x40) initialised += section.raw_size;
        EXPECT_EQ(ReadLe(program, after.optional_offset + 8, 4), initialised);
        EXPECT_EQ(after.checksum, ComputePeChecksum(program, after.checksum_offset));
        if (c.carries_relocations) {
            EXPECT_GE(after.relocation_rva, last.virtual_address);
            EXPECT_EQ(after.relocation_size, relocations.size());
            EXPECT_EQ(program.substr(last.raw_offset + after.relocation_rva - last.virtual_address,
                                     relocations.size()),
                      relocations);
        } else {
            EXPECT_EQ(after.relocation_rva, before.relocation_rva);
        }
        // The sections before it stay where they were, byte for byte.
        for (size_t i = 0; i + 1 < before.sections.size(); ++i)
            EXPECT_EQ(program.substr(before.sections[i].raw_offset, before.sections[i].raw_size),
                      c.program.substr(before.sections[i].raw_offset, before.sections[i].raw_size));
        // Written again, it replaces itself: the same section, relocations
        // kept, other resources.
        const std::vector<Resource> more = {
            Make(ResourceKey::Id(24), ResourceKey::Id(1), 0x409, ManifestText(true)),
            Make(ResourceKey::Id(16), ResourceKey::Id(1), 0x409, std::string(3000, 'v'))};
        ASSERT_TRUE(SetResources(&program, more, &why)) << why;
        PeFile again;
        ASSERT_TRUE(ReadPeFile(program, &again, &why));
        EXPECT_EQ(again.sections.size(), c.sections);
        EXPECT_EQ(again.sections.back().virtual_address, last.virtual_address);
        std::vector<Resource> read;
        ASSERT_TRUE(ReadResources(program, &read, &why)) << why;
        ASSERT_EQ(read.size(), 2u);
        EXPECT_EQ(ManifestLevel(read[1].data), "requireAdministrator");
        if (c.carries_relocations) {
            EXPECT_EQ(program.substr(again.sections.back().raw_offset + again.relocation_rva -
                                         last.virtual_address,
                                     relocations.size()),
                      relocations);
        }
    }
}

TEST(SetResources, RefusesWhatItCannotRewriteAndLeavesItAsItWas) {
    using windows_bytes::PeProgram;
    const std::vector<Resource> resources = {
        Make(ResourceKey::Id(24), ResourceKey::Id(1), 0x409, "m")};
    std::string four_sections_full = PeProgram({{".a", "a", 0x40}, {".b", "b", 0x40}});
    // Section headers in every slot up to the first section's data.
    for (size_t at = 0x40 + 24 + 240 + 2 * 40; at + 40 <= 0x200; at += 40)
        four_sections_full[at] = 'x';
    struct Case {
        const char* name;
        std::string program;
        std::string why;
    } cases[] = {
        {"not a program", "plain text, no header", "not a Windows program (no MZ header)"},
        {"an ELF program",
         "\x7F"
         "ELF" +
             std::string(60, '\0'),
         "no MZ header"},
        {"no PE header", "MZ" + std::string(100, '\0'), "no PE header"},
        {"signed", PeProgram({{".text", "c", 0x20}}, {{4, {0x400, 0x100}}}), "it is signed"},
        {"bytes after the image", PeProgram({{".text", "c", 0x20}}) + "archive",
         "7 bytes follow its last section"},
        {"resources not last",
         PeProgram({{".rsrc", "r", 0x40}, {".data", "d", 0x40}}, {{2, {0x1000, 1}}}),
         "not in its last section"},
        {"no room for a section header", four_sections_full, "no room for another section"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string program = c.program;
        std::string why;
        EXPECT_FALSE(SetResources(&program, resources, &why));
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
        EXPECT_EQ(program, c.program);
    }
}

TEST(Manifest, AsksForTheLevelAndNamesWindows7To11) {
    for (bool administrator : {false, true}) {
        const std::string manifest = ManifestText(administrator);
        EXPECT_EQ(ManifestLevel(manifest), administrator ? "requireAdministrator" : "asInvoker");
        for (const char* id : {"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",   // 7
                               "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",   // 8
                               "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",   // 8.1
                               "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"})  // 10 and 11
            EXPECT_NE(manifest.find(std::string("<supportedOS Id=\"") + id + "\"/>"),
                      std::string::npos);
        EXPECT_NE(manifest.find(">true</longPathAware>"), std::string::npos);
    }
    // Other manifests' ways of saying it.
    const std::pair<const char*, const char*> others[] = {
        {"<requestedExecutionLevel level='highestAvailable' uiAccess='false' />",
         "highestAvailable"},
        {"<ms_asmv2:requestedExecutionLevel uiAccess=\"false\"\n  level = \"asInvoker\"/>",
         "asInvoker"},
        {"<requestedExecutionLevel xlevel=\"no\" level=\"requireAdministrator\"/>",
         "requireAdministrator"},
        {"<requestedExecutionLevel uiAccess=\"false\"/><x level=\"asInvoker\"/>", ""},
        {"<trustInfo/>", ""},
    };
    for (const auto& [text, level] : others) EXPECT_EQ(ManifestLevel(text), level) << text;
}

// A window program's manifest asks for the themed common controls and says
// it draws at each monitor's DPI; a console program's says neither.
TEST(Manifest, AWindowProgramsAsksForThemesAndDpiAwareness) {
    const char* const window_only[] = {
        "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
        "publicKeyToken=\"6595b64144ccf1df\"",
        ">true/pm</dpiAware>",
        ">PerMonitorV2, PerMonitor</dpiAwareness>",
    };
    for (bool administrator : {false, true}) {
        const std::string window = ManifestText(administrator, true);
        const std::string console = ManifestText(administrator, false);
        EXPECT_EQ(ManifestLevel(window), ManifestLevel(console));
        for (const char* text : window_only) {
            EXPECT_NE(window.find(text), std::string::npos) << text;
            EXPECT_EQ(console.find(text), std::string::npos) << text;
        }
    }
}

// The title is string 1 of string table block 1, which reads back; what a
// title line cannot be is refused.
TEST(TitleResource, IsStringOneAndReadsBack) {
    Resource title;
    std::string why, read;
    ASSERT_TRUE(BuildTitleResource("\xC3\x9C ber \xF0\x9F\x93\xA6", &title, &why)) << why;
    EXPECT_EQ(title.type, ResourceKey::Id(6));
    EXPECT_EQ(title.name, ResourceKey::Id(1));
    // String 0 empty, string 1 of 8 units (a surrogate pair among them),
    // 14 empty ones.
    EXPECT_EQ(title.data.size(), 2u + 2u + 2u * 8 + 14u * 2);
    EXPECT_EQ(title.data.substr(0, 4), std::string("\0\0\x08\0", 4));
    ASSERT_TRUE(ReadTitleResource(title.data, &read));
    EXPECT_EQ(read, "\xC3\x9C ber \xF0\x9F\x93\xA6");
    EXPECT_FALSE(ReadTitleResource(std::string(32, '\0'), &read));
    EXPECT_FALSE(ReadTitleResource(std::string("\0\0\7\0a\0", 6), &read));
    const std::pair<std::string, const char*> refused[] = {
        {"", "the title is empty"},
        {"caf\xE9", "the title is not UTF-8"},
        {"a\tb", "the title holds a control character"},
        {"a\x7F", "the title holds a control character"},
        {std::string(1025, 'x'), "the title is longer than 1024 characters"},
    };
    for (const auto& [text, reason] : refused) {
        EXPECT_FALSE(BuildTitleResource(text, &title, &why)) << text;
        EXPECT_EQ(why, reason);
    }
}

TEST(VersionNumber, TakesOneToFourNumbersUpTo65535) {
    struct Case {
        const char* text;
        bool ok;
        uint16_t parts[4];
    } cases[] = {
        {"1.2.3.4", true, {1, 2, 3, 4}},
        {"1.2", true, {1, 2, 0, 0}},
        {"7", true, {7, 0, 0, 0}},
        {"65535.0.010.65535", true, {65535, 0, 10, 65535}},
        {"1.2.3.4.5", false, {}},
        {"65536", false, {}},
        {"1..2", false, {}},
        {"1.2.", false, {}},
        {".1", false, {}},
        {"", false, {}},
        {"1.2-beta", false, {}},
        {" 1.2", false, {}},
        {"+1", false, {}},
        {"99999999999999999999", false, {}},
    };
    for (const Case& c : cases) {
        uint16_t parts[4];
        EXPECT_EQ(ParseVersionNumber(c.text, parts), c.ok) << c.text;
        if (!c.ok) continue;
        for (int i = 0; i < 4; ++i) EXPECT_EQ(parts[i], c.parts[i]) << c.text;
    }
}

TEST(VersionResource, WritesTheFieldsAskedAndRefusesTheRest) {
    using Fields = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        const char* name;
        Fields fields;
        std::string why;  // empty: taken
        uint16_t file[4] = {}, product[4] = {};
    } cases[] = {
        {"both versions",
         {{"FileVersion", "1.2.3.4"}, {"ProductVersion", "5.6"}, {"ProductName", "D\xC3\xA9mo"}},
         "",
         {1, 2, 3, 4},
         {5, 6, 0, 0}},
        {"one stands in for the other",
         {{"productversion", "2.1"}},
         "",
         {2, 1, 0, 0},
         {2, 1, 0, 0}},
        {"no version at all", {{"CompanyName", "Example"}}, "", {}, {}},
        {"unknown key", {{"Version", "1"}}, "no version key 'Version' (one of CompanyName"},
        {"twice in two spellings",
         {{"ProductName", "a"}, {"PRODUCTNAME", "b"}},
         "ProductName is given twice"},
        {"empty value", {{"Comments", ""}}, "Comments is given no value"},
        {"not UTF-8", {{"Comments", "\xFF"}}, "Comments: its value is not UTF-8 text"},
        {"malformed version",
         {{"FileVersion", "1.2.3-rc1"}},
         "FileVersion '1.2.3-rc1' is not a version"},
        {"too long together",
         {{"Comments", std::string(20000, 'c')}, {"LegalCopyright", std::string(20000, 'c')}},
         "the version information is too long together"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Resource resource;
        std::string why;
        const bool ok = BuildVersionResource(c.fields, &resource, &why);
        EXPECT_EQ(ok, c.why.empty()) << why;
        if (!ok) {
            EXPECT_EQ(why.substr(0, c.why.size()), c.why);
            continue;
        }
        const std::string& data = resource.data;
        EXPECT_EQ(resource.type, ResourceKey::Id(kResourceVersion));
        EXPECT_EQ(ReadLe(data, 0, 2), data.size());  // the root's length is the whole
        EXPECT_EQ(ReadLe(data, 2, 2), 52u);          // VS_FIXEDFILEINFO
        EXPECT_EQ(ReadLe(data, 40, 4), 0xFEEF04BDu);
        VersionInfo info;
        ASSERT_TRUE(ReadVersionResource(data, &info));
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(info.file_version[i], c.file[i]);
            EXPECT_EQ(info.product_version[i], c.product[i]);
        }
        ASSERT_EQ(info.strings.size(), c.fields.size());
        for (const auto& [key, value] : info.strings) {
            bool asked = false;
            for (const auto& [asked_key, asked_value] : c.fields)
                asked |= strcasecmp(asked_key.c_str(), key.c_str()) == 0 && asked_value == value;
            EXPECT_TRUE(asked) << key << "=" << value;
        }
    }
}

TEST(IconResources, TakesIconFilesAndRefusesWhatDoesNotAddUp) {
    using windows_bytes::BitmapImage;
    using windows_bytes::IconFile;
    using windows_bytes::PngImage;
    const std::string good = IconFile({{16, 16, 4, BitmapImage(16, 16, 4)},
                                       {32, 32, 32, BitmapImage(32, 32, 32)},
                                       {0, 0, 32, PngImage(256, 256)}});
    std::vector<Resource> icons;
    std::string why;
    ASSERT_TRUE(BuildIconResources(good, &icons, &why)) << why;
    ASSERT_EQ(icons.size(), 4u);
    for (uint16_t i = 0; i < 3; ++i) {
        EXPECT_EQ(icons[i].type, ResourceKey::Id(kResourceIcon));
        EXPECT_EQ(icons[i].name, ResourceKey::Id(i + 1));
        EXPECT_EQ(icons[i].data,
                  good.substr(ReadLe(good, 6 + 16 * i + 12, 4), ReadLe(good, 6 + 16 * i + 8, 4)));
    }
    // The group: the file's directory, each offset replaced by the id.
    const std::string& group = icons[3].data;
    EXPECT_EQ(icons[3].type, ResourceKey::Id(kResourceGroupIcon));
    ASSERT_EQ(group.size(), 6u + 14 * 3);
    EXPECT_EQ(group.substr(0, 6), good.substr(0, 6));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(group.substr(6 + 14 * i, 12), good.substr(6 + 16 * i, 12));
        EXPECT_EQ(ReadLe(group, 6 + 14 * i + 12, 2), static_cast<uint64_t>(i + 1));
    }

    auto with = [&good](size_t at, const std::string& bytes) {
        std::string changed = good;
        changed.replace(at, bytes.size(), bytes);
        return changed;
    };
    const uint64_t second = ReadLe(good, 6 + 16 + 12, 4);
    struct Case {
        const char* name;
        std::string ico;
        std::string why;
    } cases[] = {
        {"a PNG file", PngImage(32, 32), "it is a PNG image, not an icon file"},
        {"a bitmap file", "BM" + std::string(60, '\0'), "it is a bitmap image"},
        {"a cursor", with(2, std::string("\x02", 1)), "it is a cursor file"},
        {"text", "hello, world", "it is not an icon file (.ico): it does not begin as one"},
        {"too short", std::string("\0\0\1\0", 4), "it is too short to be an icon file"},
        {"no image", std::string("\0\0\1\0\0\0", 6), "it holds no image"},
        {"directory cut short", good.substr(0, 30), "it is cut short: its directory of 3 images"},
        {"image cut short", good.substr(0, good.size() - 1),
         "it is cut short: image 3 of 3 ends at byte"},
        {"empty image", with(6 + 8, std::string(4, '\0')), "image 1 of 3 is empty"},
        {"image in the directory", with(6 + 12, std::string("\x10\0\0\0", 4)),
         "image 1 of 3 begins inside the file's directory"},
        {"images overlap", with(6 + 16 + 12, good.substr(6 + 12, 4)), "two of its images overlap"},
        {"bitmap larger than its size",
         with(6 + 16 + 8, std::string("\x40\0\0\0", 4)),  // 64 bytes for 32x32 at 32 bits
         "image 2 of 3: its bitmap of 32x32 at 32 bits a pixel takes"},
        {"bitmap of another size", with(second + 4, std::string("\x30\0\0\0", 4)),
         "image 2 of 3 is a bitmap of 48x32, where the directory says 32x32"},
        {"compressed bitmap", with(second + 16, std::string("\x01", 1)),
         "image 2 of 3 is a compressed bitmap"},
        {"PNG of another size", with(6 + 32, std::string("\x80\x80", 2)),
         "image 3 of 3 is a PNG image of 256x256, where the directory says 128x128"},
        {"neither", with(second, std::string(8, 'x')),
         "image 2 of 3 is neither a PNG image nor a bitmap"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(BuildIconResources(c.ico, &icons, &why));
        EXPECT_EQ(why.substr(0, c.why.size()), c.why);
    }
}

// What mksfx writes: its manifest in place of the program's, the icon and
// version in place of the program's own only where asked, and every other
// resource kept.
TEST(MergeResources, ReplacesOnlyWhatWasAskedFor) {
    const std::vector<Resource> existing = {
        Make(ResourceKey::Id(24), ResourceKey::Id(1), 0, "old manifest"),
        Make(ResourceKey::Id(3), ResourceKey::Id(9), 0x409, "old icon"),
        Make(ResourceKey::Id(14), ResourceKey::Id(1), 0x409, "old group"),
        Make(ResourceKey::Id(16), ResourceKey::Id(1), 0x409, "old version"),
        Make(ResourceKey::Id(6), ResourceKey::Id(1), 0x409, "strings"),
    };
    auto types = [](const std::vector<Resource>& resources) {
        std::vector<std::string> out;
        for (const Resource& r : resources)
            out.push_back(std::to_string(r.type.id) + ":" +
                          (r.type.id == 24 ? ManifestLevel(r.data) : r.data.substr(0, 3)));
        return out;
    };
    std::vector<Resource> merged;
    std::string why;
    ASSERT_TRUE(MergeResources(existing, WindowsResources{}, &merged, &why));
    EXPECT_EQ(types(merged),
              (std::vector<std::string>{"3:old", "14:old", "16:old", "6:str", "24:asInvoker"}));
    WindowsResources all;
    all.administrator = true;
    all.icon = windows_bytes::IconFile({{16, 16, 8, windows_bytes::BitmapImage(16, 16, 8)}});
    all.version = {{"FileVersion", "1.0"}};
    ASSERT_TRUE(MergeResources(existing, all, &merged, &why)) << why;
    const std::vector<std::string> got = types(merged);
    EXPECT_EQ(got.size(), 5u);
    EXPECT_EQ(got[0], "6:str");
    EXPECT_EQ(got[1], "24:requireAdministrator");
    EXPECT_EQ(merged[2].type, ResourceKey::Id(3));
    EXPECT_EQ(merged[3].type, ResourceKey::Id(14));
    EXPECT_EQ(merged[4].type, ResourceKey::Id(16));
    // A title replaces the strings; a window program gets its manifest.
    WindowsResources titled;
    titled.title = "Example";
    ASSERT_TRUE(MergeResources(existing, titled, &merged, &why, true)) << why;
    ASSERT_EQ(merged.size(), 5u);
    EXPECT_EQ(merged[3].data, ManifestText(false, true));
    std::string read;
    ASSERT_EQ(merged[4].type, ResourceKey::Id(6));
    ASSERT_TRUE(ReadTitleResource(merged[4].data, &read));
    EXPECT_EQ(read, "Example");
}

}  // namespace
}  // namespace tinysfx
