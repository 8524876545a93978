// The split as the per-byte algorithm states it, one draw at a time from the
// scripted stream: what every member must hold, whatever the engine's
// blocks, workers and kernels.
#pragma once

#include <map>
#include <string>

#include "scripted_random.h"

// Each share file's bytes by digit, trailer included.
std::map<char, std::string> model_split(const std::string& data, int n, const random_script& script);
