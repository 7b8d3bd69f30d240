#include "platform/cmio/linux/ConsumerLinks.h"

namespace cmio {

bool ConsumerLinks::added(uint32_t link, uint32_t outputNode) {
    if (!node_ || outputNode != *node_) {
        return false;
    }
    return links_.emplace(link, outputNode).second;
}

bool ConsumerLinks::removed(uint32_t global) {
    return links_.erase(global) > 0;
}

std::vector<uint32_t> ConsumerLinks::all() const {
    std::vector<uint32_t> links;
    for (const auto& [link, node] : links_) {
        links.push_back(link);
    }
    return links;
}

}  // namespace cmio
