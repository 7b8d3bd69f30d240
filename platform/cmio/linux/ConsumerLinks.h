#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace cmio {

// The links of the session's graph that feed a consumer from one node: a link whose output node
// is ours is a consumer; the registry announces links by id, with their output node, and
// forgets them by id alone.
class ConsumerLinks {
  public:
    // The node whose consumers count from now on; the links already counted stay until they go.
    void setNode(std::optional<uint32_t> node) { node_ = node; }

    // A link appeared; true when it feeds a consumer of our node.
    bool added(uint32_t link, uint32_t outputNode);
    // A global went away; true when it was one of our consumers' links.
    bool removed(uint32_t global);
    // Forgets every link (the connection to the graph is gone).
    void clear() { links_.clear(); }

    std::size_t count() const { return links_.size(); }
    std::vector<uint32_t> all() const;

  private:
    std::optional<uint32_t> node_;
    std::map<uint32_t, uint32_t> links_;
};

}  // namespace cmio
