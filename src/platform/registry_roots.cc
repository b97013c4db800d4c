/*
 * Translates between registry roots and their full names through one shared table, so both
 * directions always agree on every spelling.
 */
#include "platform/platform.h"

namespace sp::platform {

namespace {

const struct {
    RegistryRoot root;
    const char* name;
} kRoots[] = {
    {RegistryRoot::kClassesRoot, "HKEY_CLASSES_ROOT"},
    {RegistryRoot::kCurrentUser, "HKEY_CURRENT_USER"},
    {RegistryRoot::kLocalMachine, "HKEY_LOCAL_MACHINE"},
    {RegistryRoot::kUsers, "HKEY_USERS"},
};

}  // namespace

const char* RegistryRootName(RegistryRoot root) {
    for (const auto& r : kRoots)
        if (r.root == root) return r.name;
    return "";
}

bool RegistryRootNamed(const std::string& name, RegistryRoot* root) {
    for (const auto& r : kRoots) {
        // The match is exact and case-sensitive: "hkey_users" or "HKU" is not found, and `root` is
        // left untouched.
        if (name != r.name) continue;
        *root = r.root;
        return true;
    }
    return false;
}

}  // namespace sp::platform
