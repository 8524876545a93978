// The message facility: every result and every error reaches the user as a
// pair of coloured blocks, English first, then Japanese. All console text of
// the program leaves through this layer and, below it, console_write.
#pragma once

#include <cstddef>

inline constexpr unsigned banner_colour = 0x0E;
inline constexpr unsigned normal_colour = 0x0F;
inline constexpr unsigned info_colour = 0x2F;
inline constexpr unsigned error_colour = 0x4F;

// One block in the colour in force: a blank line, the message two columns in
// from either side, a blank line, all as wide as the message plus four.
// Prints nothing for a null message.
void show_block(const char* message);
void show_info(const char* message);

// The banner with the program's name and version, in the banner colour,
// then the normal colour again; and the closing prompt in the normal colour.
void show_banner(const char* version);
void show_closing_prompt();
void show_error(const char* message);
void reset_colour();

// Text outside any block (the size report, the meter, the engines' lines),
// formatted as printf does and written at once.
void print_text(const char* format, ...);

// Columns the UTF-8 text takes on the console: one for each ASCII byte, two
// for every other character (the texts hold only full-width Japanese ones).
// It equals the text's length in Shift_JIS bytes.
std::size_t display_width(const char* text);

struct message_pair {
    const char* english;
    const char* japanese;
};

void show_info_pair(const message_pair& pair);
void show_error_pair(const message_pair& pair);

// The catalogue.
extern const message_pair no_filename_pair;
extern const message_pair unnecessary_argument_pair;
extern const message_pair input_open_failure_pair;
extern const message_pair outputs_exist_pair;
extern const message_pair create_output_failure_pair;
extern const message_pair split_completed_pair;
extern const message_pair output_exists_pair;
extern const message_pair incompatible_size_pair;
extern const message_pair too_few_files_pair;
extern const message_pair restore_failed_pair;
extern const message_pair restore_completed_pair;
extern const message_pair read_input_failure_pair;
extern const message_pair write_output_failure_pair;
extern const message_pair random_failure_pair;
extern const message_pair input_too_small_pair;
extern const message_pair not_enough_memory_pair;
