// Windows speaks UTF-16 in its wide calls; the rest of the project speaks
// UTF-8. The conversions both ways, and the system's text for an error
// code, for the platform layer's Windows files.
#pragma once

#include <string>

namespace talvex_platform::windows {

std::wstring wide(const std::string &text);
std::string narrow(const wchar_t *text, std::size_t size);
inline std::string narrow(const std::wstring &text) { return narrow(text.data(), text.size()); }

// FormatMessage's text for a GetLastError() code, without its final period
// and line end; "error N" when the system has none.
std::string system_message(unsigned long code);

}  // namespace talvex_platform::windows
