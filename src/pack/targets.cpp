#include "pack/targets.h"

namespace tinysfx {

// The rows, written by the build from cmake/targets.txt.
const TargetInfo kTargets[] = {
#include "targets_rows.inc"
};
const size_t kTargetCount = sizeof kTargets / sizeof kTargets[0];

const TargetInfo* FindTarget(std::string_view name) {
    for (const TargetInfo& target : kTargets)
        if (name == target.name) return &target;
    return nullptr;
}

std::string TargetNames(bool windows_only) {
    std::string text;
    size_t left = 0;
    for (const TargetInfo& target : kTargets) left += !windows_only || target.windows;
    for (const TargetInfo& target : kTargets) {
        if (windows_only && !target.windows) continue;
        text += target.name;
        --left;
        if (left > 0) text += windows_only && left == 1 ? " or " : ", ";
    }
    return text;
}

}  // namespace tinysfx
