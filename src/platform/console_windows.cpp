// The console on Windows: its wide interface when standard output is one,
// Shift_JIS bytes when it is redirected.
#include "platform/console.h"

#include <windows.h>

#include "platform/windows_calls.h"

namespace {

bool stdout_is_console()
{
    const windows_calls& sys = windows_system();
    DWORD mode = 0;
    return sys.GetConsoleMode(sys.GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

}  // namespace

void console_set_colour(unsigned attribute)
{
    const windows_calls& sys = windows_system();
    sys.SetConsoleTextAttribute(sys.GetStdHandle(STD_OUTPUT_HANDLE), static_cast<WORD>(attribute));
}

void console_write(const char* text, std::size_t length)
{
    const windows_calls& sys = windows_system();
    // In pieces through buffers on the stack, never cutting a character: no
    // text needs the heap, so a message about a lack of memory gets through.
    const HANDLE out = sys.GetStdHandle(STD_OUTPUT_HANDLE);
    const bool console = stdout_is_console();
    constexpr std::size_t piece_bytes = 1024;
    while (length > 0) {
        std::size_t piece = length < piece_bytes ? length : piece_bytes;
        while (piece < length && piece > 1 && (static_cast<unsigned char>(text[piece]) & 0xC0) == 0x80)
            --piece;
        wchar_t wide[piece_bytes];
        const int units = MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(piece), wide, piece_bytes);
        DWORD written = 0;
        if (units > 0 && console) {
            // The wide interface reads right whatever the console's code page.
            sys.WriteConsoleW(out, wide, static_cast<DWORD>(units), &written, nullptr);
        } else if (units > 0) {
            char shift_jis[2 * piece_bytes];
            const int size = WideCharToMultiByte(932, 0, wide, units, shift_jis, sizeof shift_jis, nullptr, nullptr);
            if (size > 0)
                sys.WriteFile(out, shift_jis, static_cast<DWORD>(size), &written, nullptr);
        }
        text += piece;
        length -= piece;
    }
}

void console_wait_for_key()
{
    const windows_calls& sys = windows_system();
    // Keys pressed during a long run must not end the wait before the user
    // has read the result; a redirected input is read as it stands.
    const HANDLE in = sys.GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (sys.GetConsoleMode(in, &mode))
        sys.FlushConsoleInputBuffer(in);
    char c = 0;
    DWORD got = 0;
    sys.ReadFile(in, &c, 1, &got, nullptr);
}
