#include "modules.h"

#include "modules_windows.h"
#include "text_windows.h"

namespace talvex_platform {

namespace {

Module *module_of(HMODULE handle) { return reinterpret_cast<Module *>(handle); }
HMODULE handle_of(Module *module) { return reinterpret_cast<HMODULE>(module); }

}  // namespace

namespace windows {

std::filesystem::path module_file(HMODULE module) {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return {};
        if (n < buffer.size()) return std::filesystem::path(buffer.substr(0, n));
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace windows

Module *load_module(const std::string &file, std::string &error) {
    // A module loaded by its path has its own dependencies looked for beside
    // it first; one loaded by its name is looked for as the system looks
    // for a program's DLLs.
    const std::filesystem::path path(windows::wide(file));
    const DWORD flags = path.has_parent_path() ? LOAD_WITH_ALTERED_SEARCH_PATH : 0;
    HMODULE module = LoadLibraryExW(path.c_str(), nullptr, flags);
    if (module == nullptr) error = windows::system_message(GetLastError());
    return module_of(module);
}

Module *loaded_module(const std::string &file) {
    HMODULE handle = nullptr;
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, windows::wide(file).c_str(), &handle) == 0) {
        return nullptr;
    }
    return module_of(handle);
}

void *find_symbol(Module *module, const char *name) {
    return module == nullptr ? nullptr : reinterpret_cast<void *>(GetProcAddress(handle_of(module), name));
}

std::string module_path(Module *module) {
    // The loader's own name of the file is its full path already.
    return module == nullptr ? std::string() : windows::module_file(handle_of(module)).string();
}

}  // namespace talvex_platform
