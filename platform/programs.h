// Other programs: finding one as the system does, running it and waiting
// for it, and the library search that a program is started with.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace talvex_platform {

// The environment variable that lists where a program's libraries are
// looked for before its own places (LD_LIBRARY_PATH; on Windows PATH, which
// comes after the program's own directory), and the separator of its list.
const char *library_search_variable();
char library_search_separator();
// Whether a library beside the program is found before any in that list
// (Windows).
bool program_directory_first();

// The program that `name` starts, looked for as the system does (PATH);
// none when there is none. As shells do, a file that is there but cannot be
// run is that program (run_program then fails, not_found false): a name
// with a slash that names anything, or in PATH a file without the right
// to run it where no runnable one comes.
std::optional<std::filesystem::path> find_program(const std::string &name);

// How a program run ended.
struct ProgramEnd {
    bool started = false;
    int status = 0;      // its exit status, or 128 + N when signal N ended it
    std::string error;   // why it did not start
    bool not_found = false;
    // The wait for the processes it started was given up while some of
    // them still ran (see run_program), at this signal (SIGINT, SIGTERM,
    // SIGHUP; on Windows SIGINT for Ctrl-C); 0 when all of them ended.
    int others_left = 0;
};

// How long the program's other processes go on before `still_waiting` is
// told, once the program itself has ended.
inline constexpr int kStillWaitingMs = 1000;

// Runs `program` with the arguments `argv` (its name first), this
// process's environment and standard streams, and waits for it and for
// every process it starts, also those that outlive it: on Linux this
// process becomes their parent when theirs ends (a child subreaper), on
// Windows they are in one job with the program (but those started to
// break away from it). Meanwhile an interrupt from the terminal goes to
// the program alone, and a request to end this process is passed on to
// it. Once the program has ended and some of its processes still run
// after kStillWaitingMs, `still_waiting` is called (once, if given); an
// interrupt or a request to end this process then stops the wait, after
// up to a second more for the processes that it ends too (a request to
// end that came while the program ran, and was passed on, stops it so as
// well).
ProgramEnd run_program(const std::filesystem::path &program, const std::vector<std::string> &argv,
                       const std::function<void()> &still_waiting = {});

}  // namespace talvex_platform
