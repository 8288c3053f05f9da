// The board models, by the sub-device ID in a board's PCI configuration.
#pragma once

#include <cstddef>
#include <cstdint>

#include "talvex.h"

namespace talvex::detail {

// The name points at a string literal, which lives as long as the program, so find_model_name()
// can hand the pointer out without a copy and no caller frees it.
struct ModelRow {
    std::uint16_t sub_device_id;
    const char *name;
};

// This ID ends the search loop, so no real model may use it: a second row with it makes
// table_is_sound() fail the build.
inline constexpr std::uint16_t kUnknownModelId = 0xA500;

// 54 models and, last, the sentinel. Ascending but for 0xA002, which stands
// between 0x3574 and 0x3575; the search does not depend on the order.
inline constexpr ModelRow kModelTable[] = {
    {0x2306, "TALVEX-DIO32"},       {0x2370, "TALVEX-AI16-250"},    {0x2371, "TALVEX-AI16-500"},
    {0x2372, "TALVEX-AI32-250"},    {0x2402, "TALVEX-AO8"},         {0x2405, "TALVEX-AO8-HS"},
    {0x2406, "TALVEX-AO16"},        {0x2407, "TALVEX-AO16-HS"},     {0x2408, "TALVEX-AIO8"},
    {0x2409, "TALVEX-AIO16"},       {0x2449, "TALVEX-CTR8"},        {0x2516, "TALVEX-DIO64"},
    {0x2554, "TALVEX-DIO64-ISO"},   {0x2706, "TALVEX-RLY16"},       {0x2868, "TALVEX-MF16-100"},
    {0x2879, "TALVEX-MF16-200"},    {0x2880, "TALVEX-MF32-100"},    {0x2881, "TALVEX-MF32-200"},
    {0x2882, "TALVEX-MF32-400"},    {0x2974, "TALVEX-SER4"},        {0x3010, "TALVEX-AI8-24B"},
    {0x3064, "TALVEX-AI64"},        {0x3100, "TALVEX-HSI32"},       {0x3101, "TALVEX-HSI32-LV"},
    {0x3102, "TALVEX-HSI32-DIFF"},  {0x3120, "TALVEX-HSO32"},       {0x3172, "TALVEX-ENC4"},
    {0x3243, "TALVEX-PWM8"},        {0x3247, "TALVEX-PWM16"},       {0x3251, "TALVEX-TMR12"},
    {0x3300, "TALVEX-DIO128"},      {0x3357, "TALVEX-AI16-1M"},     {0x3428, "TALVEX-AI16-2M"},
    {0x3431, "TALVEX-AO4-1M"},      {0x3466, "TALVEX-SYNC8"},       {0x3467, "TALVEX-SYNC16"},
    {0x3490, "TALVEX-ADC12-4CH"},   {0x3491, "TALVEX-ADC12-8CH"},   {0x3540, "TALVEX-ADC16-4CH"},
    {0x3547, "TALVEX-ADC16-8CH"},   {0x3550, "TALVEX-DAC16-4CH"},   {0x3551, "TALVEX-DAC16-8CH"},
    {0x3555, "TALVEX-DAC18-2CH"},   {0x3570, "TALVEX-LVDS32"},      {0x3572, "TALVEX-LVDS32-RX"},
    {0x3573, "TALVEX-LVDS32-TX"},   {0x3574, "TALVEX-LVDS64"},      {0xA002, "TALVEX-DEVKIT"},
    {0x3575, "TALVEX-FIFO64K"},     {0x3592, "TALVEX-FIFO256K"},    {0x3593, "TALVEX-FIFO1M"},
    {0x3594, "TALVEX-SCOPE2-100M"}, {0x3595, "TALVEX-SCOPE4-100M"}, {0x3596, "TALVEX-SCOPE4-250M"},
    {kUnknownModelId, "Unknown"},
};

// Counts the sentinel too, so the last valid index is kModelRows - 1. Adding a model also means
// raising the 55 in the assertion below.
inline constexpr std::size_t kModelRows = sizeof(kModelTable) / sizeof(kModelTable[0]);

// The name of the model with that sub-device ID (widened with zeros), or
// "Unknown" for an ID that no row holds and for the sentinel's own ID.
constexpr const char *find_model_name(std::uint32_t sub_device_id) noexcept {
    std::size_t row = 0;
    // There is no bounds test: the sentinel alone stops the loop. 0x2370 fails on row 0 and stops
    // on row 1, giving "TALVEX-AI16-250"; 0x0001 passes all 54 models and stops on row 54,
    // "Unknown". The comparison uses all 32 bits, so 0x12306 does not match 0x2306.
    while (kModelTable[row].sub_device_id != kUnknownModelId &&
           kModelTable[row].sub_device_id != sub_device_id) {
        ++row;
    }
    return kModelTable[row].name;
}

namespace model_checks {
constexpr std::size_t length(const char *text) {
    std::size_t n = 0;
    while (text[n] != '\0') ++n;
    return n;
}
constexpr bool printable(const char *text) {
    for (std::size_t i = 0; text[i] != '\0'; ++i) {
        // A byte above 0x7F fails either way: where char is signed it is negative and below 0x20,
        // otherwise it is above 0x7E.
        if (text[i] < 0x20 || text[i] > 0x7E) return false;
    }
    return true;
}
constexpr bool table_is_sound() {
    for (std::size_t i = 0; i < kModelRows; ++i) {
        const auto &row = kModelTable[i];
        if (length(row.name) == 0 || length(row.name) > TALVEX_MODEL_NAME_MAX) return false;
        if (!printable(row.name)) return false;
        // Both sides must agree, which rejects a sentinel ID before the last row as well as a last
        // row with another ID.
        if ((row.sub_device_id == kUnknownModelId) != (i == kModelRows - 1)) return false;
        // Comparing with earlier rows only still covers each pair once.
        for (std::size_t j = 0; j < i; ++j) {
            if (kModelTable[j].sub_device_id == row.sub_device_id) return false;
        }
    }
    return true;
}
}  // namespace model_checks

static_assert(kModelRows == 55, "54 models and the sentinel");
static_assert(model_checks::table_is_sound(),
              "model names are 1 to 19 printable characters, IDs unique, sentinel last");
// "Unknown" has 7 characters, the terminating zero not counted.
static_assert(model_checks::length(kModelTable[kModelRows - 1].name) == 7);
static_assert(find_model_name(0xA500)[0] == 'U' && find_model_name(0x0001)[0] == 'U');

}  // namespace talvex::detail
