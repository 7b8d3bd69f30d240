#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

namespace cmio {

// The links of the session's graph that feed a consumer from one node. The registry announces a
// link by id with its output node, and forgets it by id alone; a link out of our node counts as
// a consumer only once its format is agreed, so a consumer asking for a format the node does not
// offer never counts.
class ConsumerLinks {
  public:
    enum class Removal { none, candidate, consumer };

    // The node whose links count from now on; the links already seen stay until they go.
    void setNode(std::optional<uint32_t> node) { node_ = node; }

    // A link appeared; true when it comes out of our node and is worth watching.
    bool added(uint32_t link, uint32_t outputNode);
    // The link's format is agreed; true when that makes it a consumer.
    bool negotiated(uint32_t link);
    // The link failed; true when it was a consumer until now.
    bool failed(uint32_t link);
    // A global went away: one of ours, and whether it was a consumer.
    Removal removed(uint32_t global);
    // Forgets every link (the connection to the graph is gone).
    void clear() { links_.clear(); }

    std::vector<uint32_t> consumers() const;

    // An object id as the registry's properties write it (decimal digits, nothing else).
    static std::optional<uint32_t> parseID(std::string_view text);

  private:
    std::optional<uint32_t> node_;
    std::map<uint32_t, bool> links_;  // link -> counted as a consumer
};

}  // namespace cmio
