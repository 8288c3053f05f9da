// A program to be traced: it drives board 1 through the library, with a
// fault injected into one call, and prints what it saw, one line each:
//
//   sees <what>          what the program got back (results, statuses, words,
//                        signals): the same whether it is traced or not;
//   counts <op>=<n> ...  the simulator's call counts after each step: the
//                        same too, since tracing adds and drops no call;
//   record <op> <hex>    the record that the simulator kept of the last call
//                        of each operation (PlxSim_LastRecord), for the trace
//                        of the same run to be compared with;
//   arguments <op> <n>.. the plain-number arguments of that call
//                        (PlxSim_LastArguments), likewise.
//
// With --crash-after N it dies once N bridge calls have returned, after
// printing "calls <n>": by SIGABRT on Linux, and on Windows ended as a
// crash ends a process there, with no DLL told (abort() would end it by
// ExitProcess, which lets the DLLs clean up).
//
// With --fork-then N (where processes fork) it opens the board, forks a
// child that ends at once by exit() without a bridge call, waits for it,
// makes N register reads and prints "calls <n>": the child's end must leave
// the parent's trace alone.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "plxsim.h"
#include "talvex.h"
#include "talvex_bridge_operations.h"
#include "talvex_events.h"

#if !defined(_WIN32)
#  include <sys/wait.h>
#  include <unistd.h>
#endif

namespace {

#define PROBE_NAME(name) #name,
constexpr const char *kOperations[] = {TALVEX_BRIDGE_OPERATIONS(PROBE_NAME)};
#undef PROBE_NAME

constexpr std::uint32_t kBoard = 1;
constexpr int kDevice = 0;  // the simulator's device behind board 1
constexpr std::uint32_t kInjected = 0x2F1;

std::uint32_t total_calls() {
    std::uint32_t n = 0;
    for (const char *op : kOperations) n += PlxSim_CallCount(op);
    return n;
}

void counts(const char *step) {
    std::printf("counts %s", step);
    for (const char *op : kOperations) std::printf(" %s=%u", op, static_cast<unsigned>(PlxSim_CallCount(op)));
    std::printf("\n");
}

void sees(const char *what, long long value) { std::printf("sees %s %lld\n", what, value); }

std::string hex(const void *data, std::size_t size) {
    std::string out;
    char byte[3];
    for (std::size_t i = 0; i < size; ++i) {
        std::snprintf(byte, sizeof byte, "%02x", static_cast<const unsigned char *>(data)[i]);
        out += byte;
    }
    return out;
}

std::uint64_t field_of(void *event) {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(event)));
}

int crash_after(std::uint32_t calls) {
    char report[TALVEX_REPORT_SIZE];
    std::int32_t status = TALVEX_STATUS_SUCCESS;
    TALVEX_FindBoards(report);
    TALVEX_Get_Handle(&status, kBoard);
    while (total_calls() < calls) TALVEX_Read_Local32(kBoard, &status, 0x10);
    std::printf("calls %u\n", static_cast<unsigned>(total_calls()));
    std::fflush(stdout);
#if defined(_WIN32)
    TerminateProcess(GetCurrentProcess(), 3);
#endif
    std::abort();
}

#if !defined(_WIN32)
int fork_then(std::uint32_t reads) {
    char report[TALVEX_REPORT_SIZE];
    std::int32_t status = TALVEX_STATUS_SUCCESS;
    TALVEX_FindBoards(report);
    TALVEX_Get_Handle(&status, kBoard);
    std::fflush(stdout);
    const pid_t child = fork();
    if (child < 0) return 1;
    if (child == 0) std::exit(0);  // the libraries end as at any exit
    int child_status = 0;
    if (waitpid(child, &child_status, 0) != child || !WIFEXITED(child_status) || WEXITSTATUS(child_status) != 0) {
        return 1;
    }
    for (std::uint32_t i = 0; i < reads; ++i) TALVEX_Read_Local32(kBoard, &status, 0x10);
    TALVEX_Close_Handle(kBoard, &status);
    std::printf("calls %u\n", static_cast<unsigned>(total_calls()));
    return status == TALVEX_STATUS_SUCCESS ? 0 : 1;
}
#endif

}  // namespace

int main(int argc, char **argv) {
    PlxSim_Reset();
    PlxSim_AddDevice(0x10B5, 0x2306, 1, 4);
    PlxSim_AddDevice(0x8086, 0x1533, 1, 5);
    PlxSim_AddDevice(0x10B5, 0x3100, 2, 8);
    if (argc == 3 && std::strcmp(argv[1], "--crash-after") == 0) {
        return crash_after(static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10)));
    }
#if !defined(_WIN32)
    if (argc == 3 && std::strcmp(argv[1], "--fork-then") == 0) {
        return fork_then(static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10)));
    }
#endif

    char report[TALVEX_REPORT_SIZE];
    std::int32_t status = TALVEX_STATUS_SUCCESS;
    sees("boards", TALVEX_FindBoards(report));
    counts("find");
    sees("open", TALVEX_Get_Handle(&status, kBoard));
    counts("open");

    sees("write", TALVEX_Write_Local32(kBoard, &status, 0x10, 0x12345678));
    sees("read", TALVEX_Read_Local32(kBoard, &status, 0x10));
    sees("input mode", TALVEX_Set_Input_Mode(kBoard, &status, 5));
    sees("board control", PlxSim_ReadRegister(kDevice, 0x00));
    counts("registers");

    // A notification of DMA channel 0, the object's first bytes set as
    // leftovers: what the bridge puts there is what the program finds.
    void *event = CreateEventA(nullptr, 0, 0, nullptr);
    NotifyObject notify;
    std::memset(&notify, 0xA5, sizeof notify);
    notify.Event = field_of(event);
    sees("enable", TALVEX_EnableInterrupt(kBoard, 0, 1, &status));
    sees("register", TALVEX_Register_Interrupt_Notify(kBoard, &notify, 0, 1, &status));
    std::printf("sees notify bytes 0-15 %s\n", hex(notify.ApiPrivate, sizeof notify.ApiPrivate).c_str());
    sees("notifications", PlxSim_Notifications(kDevice));
    std::int32_t twice = TALVEX_STATUS_SUCCESS;
    sees("register again", TALVEX_Register_Interrupt_Notify(kBoard, &notify, 0, 1, &twice));
    sees("register again status", twice);
    counts("register");

    std::uint32_t words[16] = {};
    sees("dma open", TALVEX_Open_DMA_Channel(kBoard, 0, &status));
    sees("input words", TALVEX_DMA_FROM_Buffer(kBoard, 0, 16, words, &status));
    sees("last word", words[15]);
    sees("signalled", WaitForSingleObject(event, 2000) == WAIT_OBJECT_0);
    counts("input");

    PlxSim_FailCall("PlxPci_DmaTransferBlock", 1, kInjected);
    std::int32_t failed = TALVEX_STATUS_SUCCESS;
    sees("failed input words", TALVEX_DMA_FROM_Buffer(kBoard, 0, 16, words, &failed));
    sees("failed input status", failed);
    counts("failed-input");
    // The failed block raised no interrupt: nothing to wait for.
    sees("signalled after failure", WaitForSingleObject(event, 100) == WAIT_OBJECT_0);

    std::uint32_t out[16];
    for (std::uint32_t i = 0; i < 16; ++i) out[i] = 0xC0DE0000u + i;
    sees("output words", TALVEX_DMA_TO_Buffer(kBoard, 0, 16, out, &status));
    std::uint32_t port[16] = {};
    sees("output port", PlxSim_PopOutput(kDevice, port, 16));
    sees("output port last", port[15]);
    sees("signalled by output", WaitForSingleObject(event, 2000) == WAIT_OBJECT_0);
    counts("output");

    sees("cancel", TALVEX_Cancel_Interrupt_Notify(kBoard, &notify, &status));
    sees("notifications after cancel", PlxSim_Notifications(kDevice));
    // Once the cancel has returned, the event is never signalled again.
    PlxSim_RaiseInterrupt(kDevice, 0x40);
    sees("signalled after cancel", WaitForSingleObject(event, 200) == WAIT_OBJECT_0);
    CloseHandle(event);

    // The records that the simulator kept name the program's own event.
    std::uint8_t record[64];
    const std::size_t registered = PlxSim_LastRecord("ZK_RegisterForNotification", record, sizeof record);
    std::uint64_t recorded = 0;
    if (registered >= 36) std::memcpy(&recorded, record + 28, sizeof recorded);
    sees("registration record names the event", recorded == field_of(event));
    const std::size_t cancelled = PlxSim_LastRecord("ZK_CancelNotification", record, sizeof record);
    recorded = 0;
    if (cancelled >= 24) std::memcpy(&recorded, record + 16, sizeof recorded);
    sees("cancel record names the event", recorded == field_of(event));

    TALVEX_DisableInterrupt(kBoard, 0, 1, &status);
    sees("dma close", TALVEX_Close_DMA_Channel(kBoard, 0, &status));
    counts("cancel");

    PlxSim_SetAutocal(kDevice, 5, 1, 1);
    sees("autocal", TALVEX_Autocal(kBoard, &status));
    counts("autocal");

    sees("close", TALVEX_Close_Handle(kBoard, &status));
    counts("close");
    for (const char *op : kOperations) {
        std::uint8_t bytes[64];
        const std::size_t n = PlxSim_LastRecord(op, bytes, sizeof bytes);
        if (n > 0) std::printf("record %s %s\n", op, hex(bytes, n).c_str());
        std::uint64_t values[8];
        const std::size_t count = PlxSim_LastArguments(op, values, 8);
        if (count == 0) continue;
        std::printf("arguments %s", op);
        for (std::size_t i = 0; i < count && i < 8; ++i) std::printf(" %llu", static_cast<unsigned long long>(values[i]));
        std::printf("\n");
    }
    sees("status", status);
    sees("buffers held", PlxSim_BuffersHeld());
    sees("devices open", PlxSim_DevicesOpen());
    return 0;
}
