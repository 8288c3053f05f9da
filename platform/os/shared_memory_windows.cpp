#include "shared_memory.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <cstdint>
#include <vector>

namespace talvex_platform {

namespace {

std::string object_name(const std::string &name, const char *what) { return "Local\\plxsim-" + name + "-" + what; }

std::string file_path(const std::string &name) {
    char directory[MAX_PATH + 1];
    const DWORD length = GetTempPathA(sizeof directory, directory);
    std::string path = (length > 0 && length < sizeof directory) ? std::string(directory, length) : std::string(".\\");
    return path + "plxsim-" + name + ".shm";
}

HANDLE setup_lock(const std::string &name) {
    static HANDLE lock = nullptr;
    if (lock == nullptr) lock = CreateMutexA(nullptr, FALSE, object_name(name, "setup").c_str());
    return lock;
}

// A security identifier as text ("S-1-5-21-..."), for messages.
std::string sid_text(PSID sid) {
    char *text = nullptr;
    if (sid == nullptr || !ConvertSidToStringSidA(sid, &text)) return "an unknown owner";
    std::string out = text;
    LocalFree(text);
    return out;
}

// Why an existing segment's file is not used, or empty when it is: its
// owner must be this process's user, or the owner this process gives what
// it makes (the Administrators group for an elevated process). Windows has
// no modes: the file lies in the user's own temporary folder, which other
// users may not write by default.
std::string refusal(HANDLE file, const std::string &path) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor) != ERROR_SUCCESS) {
        return "cannot tell who owns " + path;
    }
    std::string why;
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        why = "cannot tell this process's user";
    } else {
        auto token_sid = [&](TOKEN_INFORMATION_CLASS what) -> std::vector<BYTE> {
            DWORD bytes = 0;
            GetTokenInformation(token, what, nullptr, 0, &bytes);
            std::vector<BYTE> buffer(bytes);
            if (bytes == 0 || !GetTokenInformation(token, what, buffer.data(), bytes, &bytes)) buffer.clear();
            return buffer;
        };
        const std::vector<BYTE> user = token_sid(TokenUser);
        const std::vector<BYTE> default_owner = token_sid(TokenOwner);
        PSID user_sid = user.empty() ? nullptr : reinterpret_cast<const TOKEN_USER *>(user.data())->User.Sid;
        PSID owner_sid =
            default_owner.empty() ? nullptr : reinterpret_cast<const TOKEN_OWNER *>(default_owner.data())->Owner;
        const bool ours = owner != nullptr && ((user_sid != nullptr && EqualSid(owner, user_sid)) ||
                                               (owner_sid != nullptr && EqualSid(owner, owner_sid)));
        if (!ours) {
            why = path + " belongs to " + sid_text(owner) + ": only a segment of this process's own user (" +
                  sid_text(user_sid) + ") is used";
        }
        CloseHandle(token);
    }
    LocalFree(descriptor);
    return why;
}

}  // namespace

Segment open_segment(const std::string &name, std::size_t size) {
    Segment segment;
    HANDLE setup = setup_lock(name);
    if (setup == nullptr) {
        segment.error = "no set-up lock";
        return segment;
    }
    WaitForSingleObject(setup, INFINITE);  // WAIT_ABANDONED too: the maker died, this one lays it out again
    // A file, so that the boards stay as they are between processes, as
    // the hardware's registers do.
    HANDLE file = CreateFileA(file_path(name).c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        ReleaseMutex(setup);
        segment.error = "cannot open " + file_path(name);
        return segment;
    }
    LARGE_INTEGER existing{};
    GetFileSizeEx(file, &existing);
    segment.created = static_cast<std::uint64_t>(existing.QuadPart) < size;
    if (const std::string refused = refusal(file, file_path(name)); !refused.empty()) {
        CloseHandle(file);
        ReleaseMutex(setup);
        segment.created = false;
        segment.error = refused;
        return segment;
    }
    const auto wide = static_cast<std::uint64_t>(size);
    HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READWRITE, static_cast<DWORD>(wide >> 32),
                                        static_cast<DWORD>(wide & 0xFFFFFFFFu), nullptr);
    CloseHandle(file);
    if (mapping == nullptr) {
        ReleaseMutex(setup);
        segment.error = "cannot map " + file_path(name);
        return segment;
    }
    segment.data = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, size);
    CloseHandle(mapping);  // the view keeps it
    if (segment.data == nullptr) {
        ReleaseMutex(setup);
        segment.error = "cannot map a view of " + std::to_string(size) + " bytes";
        return segment;
    }
    if (!segment.created) ReleaseMutex(setup);
    return segment;
}

void setup_done(const std::string &name) { ReleaseMutex(setup_lock(name)); }

bool remove_segment(const std::string &name) { return DeleteFileA(file_path(name).c_str()) != 0; }

ProcessLock::~ProcessLock() {
    if (handle_ != nullptr) CloseHandle(handle_);
}

bool ProcessLock::attach(void *, const std::string &name) {
    if (handle_ != nullptr) CloseHandle(handle_);
    handle_ = CreateMutexA(nullptr, FALSE, object_name(name, "lock").c_str());
    return handle_ != nullptr;
}

void ProcessLock::lock() { WaitForSingleObject(handle_, INFINITE); }  // abandoned by a dead holder: ours now
void ProcessLock::unlock() { ReleaseMutex(handle_); }

}  // namespace talvex_platform
