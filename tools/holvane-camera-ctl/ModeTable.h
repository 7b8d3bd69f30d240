#pragma once

#include <string>
#include <vector>

#include "platform/cmio/linux/BusContract.h"

// The modes a camera offers as the controlling program prints them: a header, then one line a
// mode with its text, size and rate, the selected one marked with "*".
//
//       MODE                  SIZE        RATE
//     * 1:0:1920:1080:30000   1920x1080   30 fps
//       1:0:640:480:7500      640x480     7.5 fps
std::vector<std::string> modeTable(const std::vector<cmio::bus::Mode>& modes);

// A rate in thousandths of a frame per second as a user reads it: "30", "29.97", "7.5".
std::string rateText(int64_t milliFPS);
