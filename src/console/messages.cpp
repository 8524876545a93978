/*
 * Builds the coloured blocks, the banner and the prompt from short pieces passed to console_write,
 * and holds the message catalogue. A pair goes through show_info or show_error for each language;
 * these set the colour and leave the layout to show_block, which sizes its blank lines with
 * display_width. The colour is state of the console, not of this code: a block leaves its colour
 * in force until the next change, so plain text after one needs reset_colour first.
 */
#include "console/messages.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/console.h"

std::size_t display_width(const char* text)
{
    std::size_t width = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
        // Only bytes that start a character add width. "ABあ" is five bytes: A and B add 1 each,
        // the lead byte of the third character adds 2 and its two continuation bytes nothing,
        // which makes 4.
        if (*p < 0x80)
            width += 1;
        else if ((*p & 0xC0) != 0x80)  // lead byte of a multi-byte character
            width += 2;
    }
    return width;
}

namespace {

void write_spaces(std::size_t count, bool end_line)
{
    static const char spaces[] = "                                                                ";
    constexpr std::size_t piece = sizeof spaces - 1;
    // The loop stops while at most one full piece is left, so the last write never reads past the
    // array. A count equal to piece skips the loop and goes out in that last write; a count of 0
    // writes no spaces.
    for (; count > piece; count -= piece)
        console_write(spaces, piece);
    console_write(spaces, count);
    if (end_line)
        console_write("\n", 1);
}

}  // namespace

void show_block(const char* message)
{
    if (message == nullptr)
        return;
    // Written in pieces, so that no text needs memory of the heap: a
    // message about a lack of memory must still get through.
    const std::size_t width = display_width(message) + 4;
    // The four extra columns match the two spaces written on either side of the message, so the
    // background colour forms an even rectangle: a 20-column message gets blank lines of 24.
    write_spaces(width, true);
    console_write("  ", 2);
    console_write(message, std::strlen(message));
    console_write("  \n", 3);
    write_spaces(width, true);
}

void show_banner(const char* version)
{
    constexpr std::size_t width = 98;  // the box two columns in from either side
    static const char rule[] = "  +--------------------------------------------------------------------------------------------+  \n";
    console_set_colour(banner_colour);
    write_spaces(width, true);
    // sizeof counts the terminating zero too, and the minus 1 keeps it off the console.
    console_write(rule, sizeof rule - 1);
    char title[width + 1];
    // snprintf returns the length the full text needs, and the padding below relies on that being
    // the number of columns shown. The version must therefore be ASCII and short enough to keep
    // the title within 95 columns.
    const int length = std::snprintf(title, sizeof title, "  | Vastrel2 Version %s", version);
    const std::size_t used = length > 0 ? static_cast<std::size_t>(length) : 0;
    console_write(title, used);
    // The closing bar and its two spaces take the 3 columns subtracted here. With version "0.90"
    // the title uses 25, so 98 - 3 - 25 = 70 spaces follow. The subtraction is unsigned, so used
    // must not exceed width - 3.
    write_spaces(width - 3 - used, false);
    console_write("|  \n", 4);
    console_write(rule, sizeof rule - 1);
    write_spaces(width, true);
    console_write("\n", 1);
    reset_colour();
}

void show_closing_prompt()
{
    static const char prompt[] = "\n\nHit ENTER key or Click Window's [x] button to exit:"
                                 "\n\nENTERキーを押すかウインドウの×ボタンをクリックして終了してください";
    // The last block shown may have left its info or error colour in force, and the prompt would
    // otherwise appear in it.
    reset_colour();
    console_write(prompt, sizeof prompt - 1);
}

void show_info(const char* message)
{
    console_set_colour(info_colour);
    show_block(message);
}

void show_error(const char* message)
{
    console_set_colour(error_colour);
    show_block(message);
}

void reset_colour()
{
    // 0x0F sets all three foreground colours with intensity and no background bits: bright white
    // on black.
    console_set_colour(normal_colour);
}

void show_info_pair(const message_pair& pair)
{
    show_info(pair.english);
    show_info(pair.japanese);
}

void show_error_pair(const message_pair& pair)
{
    show_error(pair.english);
    show_error(pair.japanese);
}

void print_text(const char* format, ...)
{
    // Every text printed this way is one short line or less.
    char text[256];
    std::va_list values;
    va_start(values, format);
    const int length = std::vsnprintf(text, sizeof text, format, values);
    va_end(values);
    // vsnprintf returns the length the whole text needs, even when it had to cut it. A text of 300
    // bytes leaves 255 and a zero in the buffer, so 255 are written; a formatting error or an
    // empty result writes nothing.
    if (length > 0)
        console_write(text, static_cast<std::size_t>(length) < sizeof text ? static_cast<std::size_t>(length)
                                                                           : sizeof text - 1);
}

// The texts below are kept word for word, spelling included ("splitted",
// "Unncessary", "Imcompatible"): users and their scripts read them.

const message_pair no_filename_pair = {
    "?ERROR - No filename was specified. Drop the file to be splitted on the icon of this executable file.",
    "?ERROR - ファイル名が指定されていません. 分割したいファイルをこの実行ファイルのアイコンにドロップしてください.",
};
// A const object at namespace scope is private to its source file by default. The extern
// declaration in the included header is what lets other files link to these pairs, so a new pair
// needs one there as well.
const message_pair unnecessary_argument_pair = {
    "?ERROR - Unncessary argument specified. Drop only one file to be splitted on the icon of this executable file.",
    "?ERROR - 不必要な引数があります. 分割したいファイルを一つだけこの実行ファイルのアイコンにドロップしてください.",
};
const message_pair input_open_failure_pair = {
    "?ERROR - Input file open failure.",
    "?ERROR - 読み込みファイルを開けませんでした.",
};
const message_pair outputs_exist_pair = {
    "?ERROR - One or some of output files are already existing. Do again after deleting those.",
    "?ERROR - 書き出しファイルの一部又はいくつかが既に存在しています. それらを削除してから再度実行してください.",
};
const message_pair create_output_failure_pair = {
    "?ERROR - Create output file failure.",
    "?ERROR - 書き出しファイルの作成に失敗しました.",
};
const message_pair split_completed_pair = {
    "Split file completed.",
    "ファイルの分割が完了しました.",
};
const message_pair output_exists_pair = {
    "?ERROR - Output file already exists. Do again after renaming or deleting it.",
    "?ERROR - 書き出しファイルが既に存在しています. そのファイルを名前変更するなどしてから再度実行してください.",
};
const message_pair incompatible_size_pair = {
    "?ERROR - Imcompatible input file size. Different splitted file was mixed.",
    "?ERROR - 読み込みファイルのサイズが一致していません. 異なる分割ファイルが混在しています.",
};
const message_pair too_few_files_pair = {
    "?ERROR - At least 2 files are needed to be restored.",
    "?ERROR - 復元するには少なくとも2つのファイルが必要です.",
};
const message_pair restore_failed_pair = {
    "?ERROR - Failed to restore file. Necessary file may be missed.",
    "?ERROR - ファイルの復元に失敗しました. 必要なファイルが足りないかもしれません.",
};
const message_pair restore_completed_pair = {
    "Restore file completed.",
    "ファイルの復元を完了しました.",
};
const message_pair read_input_failure_pair = {
    "?ERROR - Read input file failure.",
    "?ERROR - 読み込みファイルの読み込みに失敗しました.",
};
const message_pair write_output_failure_pair = {
    "?ERROR - Write output file failure.",
    "?ERROR - 書き出しファイルへの書き込みに失敗しました.",
};
const message_pair random_failure_pair = {
    "?ERROR - Random number generation failure.",
    "?ERROR - 乱数の生成に失敗しました.",
};
const message_pair input_too_small_pair = {
    "?ERROR - Input file is too small. It is not a splitted file.",
    "?ERROR - 読み込みファイルが小さすぎます. 分割ファイルではありません.",
};
const message_pair not_enough_memory_pair = {
    "?ERROR - Not enough memory.",
    "?ERROR - メモリが不足しています.",
};
