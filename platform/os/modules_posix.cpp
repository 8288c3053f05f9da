#include "modules.h"

#include <dlfcn.h>
#include <link.h>

#include <filesystem>
#include <system_error>

namespace talvex_platform {

namespace {

Module *module_of(void *handle) { return static_cast<Module *>(handle); }
void *handle_of(Module *module) { return static_cast<void *>(module); }

}  // namespace

Module *load_module(const std::string &file, std::string &error) {
    void *handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char *why = dlerror();
        error = why != nullptr ? why : "cannot be loaded";
    }
    return module_of(handle);
}

Module *loaded_module(const std::string &file) { return module_of(dlopen(file.c_str(), RTLD_LAZY | RTLD_NOLOAD)); }

void *find_symbol(Module *module, const char *name) {
    return module == nullptr ? nullptr : dlsym(handle_of(module), name);
}

std::string module_path(Module *module) {
    struct link_map *map = nullptr;
    if (module == nullptr || dlinfo(handle_of(module), RTLD_DI_LINKMAP, &map) != 0 || map == nullptr ||
        map->l_name == nullptr || map->l_name[0] == '\0') {
        return {};
    }
    std::error_code ec;
    const std::filesystem::path canonical = std::filesystem::canonical(map->l_name, ec);
    return ec ? std::string(map->l_name) : canonical.string();
}

}  // namespace talvex_platform
