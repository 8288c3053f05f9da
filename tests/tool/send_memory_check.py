"""A 1 GiB `talvex send` stays under 64 MiB of resident memory: the words
come from standard input, generated here, and go to a board whose output
port keeps only the most recent words of its depth. The board is shared
(PLXSIM_SHARED), so that this process reads the port's counts afterwards.

    python3 send_memory_check.py TOOL SIMULATOR_LIBRARY SEGMENT_NAME
"""
import ctypes
import os
import resource
import subprocess
import sys
import tempfile

WORDS = 1 << 28  # 1 GiB of 32-bit words
CHUNK_WORDS = 1 << 18
LIMIT_KIB = 64 * 1024


def main(tool, simulator_path, name):
    env = dict(os.environ, PLXSIM_SHARED=name)
    env.pop("PLXSIM_DEVICES", None)
    os.environ["PLXSIM_SHARED"] = name
    simulator = ctypes.CDLL(simulator_path)
    simulator.PlxSim_RemoveShared.argtypes = [ctypes.c_char_p]
    simulator.PlxSim_OutputWritten.restype = ctypes.c_uint64
    simulator.PlxSim_OutputDropped.restype = ctypes.c_uint64
    simulator.PlxSim_RemoveShared(name.encode())  # one left by an earlier run

    with tempfile.TemporaryFile() as out_file, tempfile.TemporaryFile() as err_file:
        process = subprocess.Popen(
            [tool, "send", "--in", "-", "--format", "bin"], stdin=subprocess.PIPE, stdout=out_file, stderr=err_file, env=env
        )
        chunk = bytearray(CHUNK_WORDS * 4)
        view = memoryview(chunk).cast("I")
        try:
            for first in range(0, WORDS, CHUNK_WORDS):
                view[0] = first  # each chunk tells where it is
                view[-1] = first + CHUNK_WORDS - 1
                process.stdin.write(chunk)
            process.stdin.close()
        except BrokenPipeError:
            pass  # the tool ended early: its exit and output tell why
        process.wait()
        out_file.seek(0)
        err_file.seek(0)
        out, err = out_file.read(), err_file.read()
    peak_kib = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss  # kilobytes on Linux
    failures = []
    if process.returncode != 0 or f"sent {WORDS} words".encode() not in out:
        failures.append(f"exit {process.returncode}\nstdout: {out.decode()}\nstderr: {err.decode()[-2000:]}")
    if peak_kib >= LIMIT_KIB:
        failures.append(f"peak resident memory {peak_kib} KiB, limit {LIMIT_KIB} KiB")

    # Board 1 (device 0) of the shared segment: every word written, the
    # most recent ones kept.
    written = simulator.PlxSim_OutputWritten(0)
    dropped = simulator.PlxSim_OutputDropped(0)
    kept = written - dropped
    if written != WORDS or not 0 < kept <= WORDS:
        failures.append(f"the board's output port counts {written} written, {dropped} dropped")
    else:
        last = (ctypes.c_uint32 * 1)()
        words = (ctypes.c_uint32 * kept)()
        simulator.PlxSim_PopOutput.restype = ctypes.c_uint32
        taken = simulator.PlxSim_PopOutput(0, words, kept)
        last[0] = words[taken - 1] if taken else 0
        if taken != kept or last[0] != WORDS - 1:
            failures.append(f"the port kept {taken} words ending in {last[0]}, expected {kept} ending in {WORDS - 1}")
    simulator.PlxSim_RemoveShared(name.encode())
    print(f"{WORDS} words fed; the tool said: {out.decode().strip()}; its peak resident memory {peak_kib} KiB; "
          f"the port counts {written} written, {dropped} dropped")
    for failure in failures:
        print("FAILED:", failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
