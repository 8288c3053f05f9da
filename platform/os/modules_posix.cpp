#include "modules.h"

#include <dlfcn.h>
#include <link.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

namespace talvex_platform {

namespace {

Module *module_of(void *handle) { return static_cast<Module *>(handle); }
void *handle_of(Module *module) { return static_cast<void *>(module); }

// The folders the dynamic linker searches for the program itself, in its
// order: the library search variable, the program's run path, the system's.
std::vector<std::string> program_search_path() {
    std::vector<std::string> folders;
    void *self = dlopen(nullptr, RTLD_LAZY);
    if (self == nullptr) return folders;
    Dl_serinfo size{};
    if (dlinfo(self, RTLD_DI_SERINFOSIZE, &size) == 0 && size.dls_size >= sizeof(Dl_serinfo)) {
        const std::unique_ptr<Dl_serinfo, decltype(&std::free)> info(
            static_cast<Dl_serinfo *>(std::malloc(size.dls_size)), &std::free);
        if (info != nullptr) {
            *info = size;
            if (dlinfo(self, RTLD_DI_SERINFO, info.get()) == 0) {
                for (unsigned i = 0; i < info->dls_cnt; ++i) folders.emplace_back(info->dls_serpath[i].dls_name);
            }
        }
    }
    dlclose(self);
    return folders;
}

}  // namespace

Module *load_module(const std::string &file, std::string &error) {
    void *handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle != nullptr) return module_of(handle);
    const char *why = dlerror();
    error = why != nullptr ? why : "cannot be loaded";
    // A name without a folder is searched for in the run path of dlopen's
    // caller. Where a sanitizer's runtime intercepts dlopen, that caller is
    // the runtime, which has no run path: the program's own folders are then
    // tried here, so that it finds what it finds without one.
    if (file.find('/') == std::string::npos) {
        for (const std::string &folder : program_search_path()) {
            handle = dlopen((folder + "/" + file).c_str(), RTLD_NOW | RTLD_LOCAL);
            if (handle != nullptr) return module_of(handle);
        }
        dlerror();
    }
    return nullptr;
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
