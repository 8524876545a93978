// The split as the algorithm states it, one draw at a time from the
// scripted stream: what every member must hold, whatever the engine's
// workers and kernels. The stream's order follows the blocks: the digits,
// then for each block of `block_size` data bytes its rotation draws, then
// one run of pads for each share file but the last (in creation order).
#pragma once

#include <cstddef>
#include <map>
#include <string>

#include "scripted_random.h"

// Each share file's bytes by digit, trailer included.
std::map<char, std::string> model_split(const std::string& data, int n, const random_script& script,
                                        std::size_t block_size);
