#pragma once

// Rebuilds the file at the base name from every share file of its set.
void restore_file(const char* base);
