// The device root of the host platform and the mapping of the device's fixed paths under it.
#include <codesign/host.h>
#include <codesign/platform.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

char g_root[PATH_MAX];
bool g_root_set = false;

} // namespace

extern "C" {

void cs_host_set_device_root(const char *path) {
    if (path == nullptr || std::strlen(path) >= sizeof g_root) {
        g_root_set = false;
        return;
    }
    std::strcpy(g_root, path);
    g_root_set = true;
}

const char *cs_host_device_root(void) {
    if (g_root_set) {
        return g_root;
    }
    const char *env = std::getenv("CODESIGN_DEVICE_ROOT");
    return (env != nullptr && env[0] != '\0') ? env : "/";
}

int platform_map_device_path(const char *path, char *out, size_t out_size) {
    if (path == nullptr || out == nullptr || out_size == 0) {
        return -1;
    }
    const char *root = cs_host_device_root();
    std::size_t root_len = std::strlen(root);
    while (root_len > 0 && root[root_len - 1] == '/') {
        --root_len; // "/" and "/dev-root/" both join cleanly with an absolute path
    }
    const char *sep = path[0] == '/' ? "" : "/";
    const int n = std::snprintf(out, out_size, "%.*s%s%s", static_cast<int>(root_len), root, sep, path);
    if (n < 0 || static_cast<std::size_t>(n) >= out_size) {
        out[0] = '\0';
        return -1;
    }
    return 0;
}

} // extern "C"
