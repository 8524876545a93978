// The process: its arguments, how it is prepared for a run, and the
// processors it may use. Part of the platform layer, the only code that
// knows whether the program runs on Windows or POSIX: everything above it
// speaks UTF-8 paths, plain descriptors and plain bytes; UTF-16 and
// Shift_JIS appear only inside the Windows side.
#pragma once

// The argument vector as UTF-8 strings, the invocation name first, ending in
// a null pointer as argv does. On POSIX it is argv itself; on Windows the
// converted strings live in one block kept for the whole run, never freed.
struct argument_list {
    int count = 0;
    char** vector = nullptr;
    char* none = nullptr;  // the empty vector's end, when there are no arguments
};

// Call it first, before any file is opened. Prepares the process for one
// run and fills `arguments`. On POSIX the bytes of argv pass unchanged; on
// Windows the wide command line is taken with wildcard expansion switched
// on and converted to UTF-8, and system DLLs come from System32 only.
// False only when there was no memory to hold the arguments; the rest of
// the run is prepared anyway, and `arguments` is then left as it was.
//
// The run it prepares: standard input, output and error are open (on
// /dev/null where they were closed, so that no file the program creates can
// take their place); a pipe whose reader left and a file-size limit give
// write errors, not signals that end the process; and the process leaves no
// core dump that could hold the data it read.
bool platform_start(int argc, char** argv, argument_list* arguments);

// How many threads the machine runs at once; on Linux those this process
// may run on, which a container or taskset may hold below the machine's. At
// least 1.
unsigned processor_count();
