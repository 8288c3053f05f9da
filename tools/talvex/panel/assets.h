// The page and its files, embedded into the tool at build time
// (panel_assets.cpp is generated from tools/talvex/panel/web and the
// plotting library's package), so that the panel needs no network and no
// file beside the tool.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace talvex_tool::panel {

struct Asset {
    const char *path;          // as the page asks for it: "/", "/panel.js", ...
    const char *content_type;  // with its charset where it is text
    const unsigned char *data;
    std::size_t size;
};

std::span<const Asset> assets();

inline const Asset *asset_at(std::string_view path) {
    for (const Asset &asset : assets()) {
        if (path == asset.path) return &asset;
    }
    return nullptr;
}

}  // namespace talvex_tool::panel
