#pragma once

// Splits the file at the path into share_count share files beside it.
void split_file(const char* path);
