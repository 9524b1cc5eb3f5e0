#include "pack/windows/manifest.h"

namespace tinysfx {

// Besides the execution level and the Windows versions: long paths. The
// extraction does not need them (every path it hands to Windows has the
// \\?\ form), but the setup command is started, and its folder made current,
// by paths without that form, which Windows takes beyond MAX_PATH only in a
// program that says it is long-path aware (and where long paths are turned
// on). Nothing else a console program may declare changes what the
// extractor does: it draws nothing (no DPI awareness), calls the wide
// functions only (no UTF-8 code page) and allocates nothing (no heap type).
// A window program draws: version 6 of the common controls (themed), and
// the DPI of each monitor (PerMonitorV2 where Windows 10 has it, the
// system's before). Written tightly, as it goes into every program: no line
// breaks, and no uiAccess, whose default is false.
std::string ManifestText(bool administrator, bool window) {
    return std::string(
               "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
               "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">"
               "<trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\"><security>"
               "<requestedPrivileges>"
               "<requestedExecutionLevel level=\"") +
           (administrator ? "requireAdministrator" : "asInvoker") +
           "\"/>"
           "</requestedPrivileges></security></trustInfo>" +
           (window ? "<dependency><dependentAssembly><assemblyIdentity type=\"win32\" "
                     "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\" "
                     "processorArchitecture=\"*\" publicKeyToken=\"6595b64144ccf1df\" "
                     "language=\"*\"/></dependentAssembly></dependency>"
                   : "") +
           "<compatibility xmlns=\"urn:schemas-microsoft-com:compatibility.v1\"><application>"
           // Windows 7, 8, 8.1, and 10 and 11.
           "<supportedOS Id=\"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}\"/>"
           "<supportedOS Id=\"{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}\"/>"
           "<supportedOS Id=\"{1f676c76-80e1-4239-95bb-83d0f6d0da78}\"/>"
           "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>"
           "</application></compatibility>"
           "<application xmlns=\"urn:schemas-microsoft-com:asm.v3\"><windowsSettings>"
           "<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">"
           "true</longPathAware>" +
           (window ? "<dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">"
                     "true/pm</dpiAware>"
                     "<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/"
                     "WindowsSettings\">PerMonitorV2, PerMonitor</dpiAwareness>"
                   : "") +
           "</windowsSettings></application>"
           "</assembly>";
}

std::string ManifestLevel(std::string_view manifest) {
    const size_t element = manifest.find("requestedExecutionLevel");
    if (element == std::string_view::npos) return {};
    const size_t end = manifest.find('>', element);
    std::string_view tag =
        manifest.substr(element, end == std::string_view::npos ? end : end - element);
    for (size_t at = tag.find("level"); at != std::string_view::npos;
         at = tag.find("level", at + 5)) {
        // The attribute itself, not the end of another's name.
        if (tag[at - 1] != ' ' && tag[at - 1] != '\t' && tag[at - 1] != '\n' && tag[at - 1] != '\r')
            continue;
        size_t p = at + 5;
        while (p < tag.size() &&
               (tag[p] == ' ' || tag[p] == '\t' || tag[p] == '\n' || tag[p] == '\r'))
            ++p;
        if (p >= tag.size() || tag[p] != '=') continue;
        ++p;
        while (p < tag.size() &&
               (tag[p] == ' ' || tag[p] == '\t' || tag[p] == '\n' || tag[p] == '\r'))
            ++p;
        if (p >= tag.size() || (tag[p] != '"' && tag[p] != '\'')) return {};
        const size_t close = tag.find(tag[p], p + 1);
        if (close == std::string_view::npos) return {};
        return std::string(tag.substr(p + 1, close - p - 1));
    }
    return {};
}

}  // namespace tinysfx
