#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The PipeWire nodes of a name as the session lists them (through pw-dump, the session's own
// tool): their ids, their labels, the formats they offer and how many consumers they
// feed.
struct PipeWireNode {
    struct Format {
        std::string format;
        uint32_t width = 0;
        uint32_t height = 0;
        uint32_t rateNum = 0;
        uint32_t rateDen = 0;
        bool operator==(const Format&) const = default;
    };

    uint32_t id = 0;
    // Unlike the id, which PipeWire hands out again once a node is gone, never reused.
    uint64_t serial = 0;
    std::string description;
    std::string mediaClass;
    std::string mediaRole;
    std::string mediaType;
    std::vector<Format> formats;
    // The links from this node to a consumer.
    size_t links = 0;

    // None when pw-dump could not list the session.
    static std::optional<std::vector<PipeWireNode>> named(const std::string& name);
    // Lists the nodes of that name until accept takes the list; the accepted list, or none at the
    // timeout.
    static std::optional<std::vector<PipeWireNode>> waitFor(
        const std::string& name,
        const std::function<bool(const std::vector<PipeWireNode>&)>& accept,
        std::chrono::milliseconds timeout);
};
