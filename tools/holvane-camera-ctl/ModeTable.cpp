/*
 * Lays out camera modes as text columns in two passes: the first turns each mode into its cells
 * and measures the widest, the second pads the cells to those widths. Rates are formatted with
 * integer arithmetic alone, so no floating-point rounding can show in them.
 */
#include "tools/holvane-camera-ctl/ModeTable.h"

#include <algorithm>

namespace {

std::string padded(std::string text, size_t width) {
    // The larger of the two sizes is taken because resize would otherwise cut a text longer than
    // the width.
    text.resize(std::max(text.size(), width), ' ');
    return text;
}

}  // namespace

std::string rateText(int64_t milliFPS) {
    const bool negative = milliFPS < 0;
    // The magnitude as unsigned, so that even the lowest value prints.
    const uint64_t magnitude =
        negative ? 0 - static_cast<uint64_t>(milliFPS) : static_cast<uint64_t>(milliFPS);
    std::string text = negative ? "-" : "";
    text += std::to_string(magnitude / 1000);
    auto thousandths = static_cast<unsigned>(magnitude % 1000);
    if (thousandths == 0) {
        return text;
    }
    text += '.';
    // Writes the digits from the hundreds down and stops once nothing is left, which drops
    // trailing zeros but keeps leading ones: 970 gives "97", 5 gives "005".
    for (unsigned digit = 100; digit > 0 && thousandths > 0; digit /= 10) {
        text += static_cast<char>('0' + thousandths / digit);
        thousandths %= digit;
    }
    return text;
}

std::vector<std::string> modeTable(const std::vector<cmio::bus::Mode>& modes) {
    struct Row {
        std::string mode, size, rate;
        bool selected;
    };
    std::vector<Row> rows;
    // Both widths start at the length of their heading, so the header stays aligned over short
    // cells.
    size_t modeWidth = 4;
    size_t sizeWidth = 4;
    for (const auto& mode : modes) {
        Row row{mode.get<0>(), std::to_string(mode.get<1>()) + "x" + std::to_string(mode.get<2>()),
                rateText(mode.get<3>()) + " fps", mode.get<4>()};
        modeWidth = std::max(modeWidth, row.mode.size());
        sizeWidth = std::max(sizeWidth, row.size.size());
        rows.push_back(std::move(row));
    }
    std::vector<std::string> lines{"  " + padded("MODE", modeWidth + 3) +
                                   padded("SIZE", sizeWidth + 3) + "RATE"};
    for (const auto& row : rows) {
        lines.push_back((row.selected ? "* " : "  ") + padded(row.mode, modeWidth + 3) +
                        padded(row.size, sizeWidth + 3) + row.rate);
    }
    return lines;
}
