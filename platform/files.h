// Files and terminals beyond what the standard library says of them: what
// kind of file a name is, creating a file that must not exist, putting a
// file on disk, cutting it short, its owner, and streams that carry bytes unchanged.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>

namespace talvex_platform {

// True when the stream is a terminal.
bool is_terminal(std::FILE *stream);

// False when the stream's file is closed (a standard stream that the
// process was started without).
bool is_open(std::FILE *stream);

// Makes the stream carry bytes unchanged (no newline translation on
// Windows; nothing to do elsewhere).
void set_binary(std::FILE *stream);

// What a name is, links followed: nothing (or nothing that can be looked
// at), a regular file, a directory, or anything else (a device, a FIFO, a
// terminal, a socket), which is written in place.
enum class FileKind { missing, regular, directory, other };
FileKind file_kind(const std::filesystem::path &path);

// True when the name is the file that standard output writes to (for
// /dev/stdout, say, or a file that stdout was redirected to).
bool is_standard_output(const std::filesystem::path &path);

// Creates a file that must not exist yet, for writing bytes; null with
// errno set when it cannot.
std::FILE *create_new_file(const std::filesystem::path &path);

// A new file for this process's scratch data, read and written as bytes,
// in the system's temporary folder (`folder` is set to it): made so that no
// other user can open it, and gone when it is closed or the process ends.
// Null with errno set when it cannot be made.
std::FILE *open_scratch_file(std::filesystem::path &folder);

// Writes what the stream buffers and asks the system to put the file on
// disk; false with errno set when either fails.
bool sync_to_disk(std::FILE *stream);

// Takes the stream's file back to its first `bytes` bytes, and the stream's
// place to its end; false with errno set when it cannot. The stream must
// hold nothing unwritten (unbuffered, or flushed).
bool truncate_file(std::FILE *stream, std::uint64_t bytes);

// Gives `to` the owner of `from` where the platform has owners and the
// process may do so (as root); true when done or not possible here, false
// with errno set when it failed otherwise.
bool copy_owner(const std::filesystem::path &from, const std::filesystem::path &to);

// std::fopen of a path in the system's own encoding of names.
std::FILE *open_file(const std::filesystem::path &path, const char *mode);

}  // namespace talvex_platform
