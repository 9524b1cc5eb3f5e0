// A build tool for the Windows extractors: writes their default resources
// (the application manifest, see src/pack/windows/manifest.cpp) into a section
// of their own, the program's last, where mksfx rewrites them for --admin,
// --icon and --version-info. Run on the linked program; the result is
// written beside it and renamed over it, so a failure leaves the file as it
// was.
//   windows_manifest FILE
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "pack/windows/stub_resources.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: windows_manifest FILE\n");
        return 2;
    }
    const std::string path = argv[1];
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
        fprintf(stderr, "windows_manifest: cannot read %s\n", path.c_str());
        return 1;
    }
    std::string why;
    if (!tinysfx::ApplyWindowsResources(&bytes, tinysfx::WindowsResources{}, &why)) {
        fprintf(stderr, "windows_manifest: %s: %s\n", path.c_str(), why.c_str());
        return 1;
    }
    const std::string temporary = path + ".manifest";
    struct stat st;
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out.flush() || stat(path.c_str(), &st) != 0 ||
            chmod(temporary.c_str(), st.st_mode & 07777) != 0) {
            fprintf(stderr, "windows_manifest: cannot write %s\n", temporary.c_str());
            std::remove(temporary.c_str());
            return 1;
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        fprintf(stderr, "windows_manifest: cannot replace %s\n", path.c_str());
        std::remove(temporary.c_str());
        return 1;
    }
    return 0;
}
