/*
 * Parses a damage plan from two strings and works out each frame's damage from its index alone,
 * with no state between calls.
 */
#include "platform/av/fake/DamagePlan.h"

#include <charconv>

namespace av {

namespace {
constexpr uint64_t million = 1'000'000;
}  // namespace

std::expected<DamagePlan, std::string> DamagePlan::parse(std::string_view kinds,
                                                         std::string_view percent) {
    DamagePlan plan;
    if (kinds == "all") {
        plan.kinds.assign(allFrameDamages.begin(), allFrameDamages.end());
    } else {
        while (true) {
            const auto comma = kinds.find(',');
            // Without a further comma, the npos length takes the rest of the text as the last
            // name.
            const auto name = kinds.substr(0, comma);
            const auto kind = frameDamageNamed(name);
            if (!kind) {
                return std::unexpected("no such damage: \"" + std::string(name) + "\"");
            }
            plan.kinds.push_back(*kind);
            if (comma == std::string_view::npos) {
                break;
            }
            kinds.remove_prefix(comma + 1);
        }
    }
    double share = 0;
    const auto [end, error] =
        std::from_chars(percent.data(), percent.data() + percent.size(), share);
    // The end check refuses trailing text such as "5%", and the negated range test also refuses
    // NaN.
    if (percent.empty() || error != std::errc{} || end != percent.data() + percent.size() ||
        !(share >= 0 && share <= 100)) {
        return std::unexpected("not a percentage from 0 to 100: \"" + std::string(percent) + "\"");
    }
    plan.partsPerMillion = static_cast<uint32_t>(share * 10'000 + 0.5);
    return plan;
}

std::optional<FrameDamage> DamagePlan::damageOf(uint64_t index) const {
    if (kinds.empty() || partsPerMillion == 0) {
        return std::nullopt;
    }
    // At 5 % (50,000 parts), frame 19 takes the count from 950,000 / 1,000,000 = 0 to 1 and gets
    // kind 0; frame 39 takes it from 1 to 2 and gets the next kind.
    const uint64_t before = index * partsPerMillion / million;
    const uint64_t after = (index + 1) * partsPerMillion / million;
    if (after == before) {
        return std::nullopt;
    }
    return kinds[before % kinds.size()];
}

}  // namespace av
