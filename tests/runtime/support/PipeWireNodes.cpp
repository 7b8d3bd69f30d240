/*
 * Runs pw-dump, parses the JSON it prints and keeps the nodes whose node.name matches, each with
 * its offered formats and the number of links that leave it. A dump that cannot be run or parsed
 * gives no list, which is different from the empty list of a session without such a node. The
 * waiting call repeats the whole dump until its predicate takes a list.
 */
#include "tests/runtime/support/PipeWireNodes.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <thread>

#include "tests/runtime/support/ChildProcess.h"

namespace {

// A missing key and a value that is no string both give the empty string, so callers can compare
// without checking first.
std::string text(const nlohmann::json& object, const char* key) {
    auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : "";
}

std::vector<PipeWireNode::Format> formatsOf(const nlohmann::json& info) {
    std::vector<PipeWireNode::Format> formats;
    const auto params = info.value("params", nlohmann::json::object());
    for (const auto& offer : params.value("EnumFormat", nlohmann::json::array())) {
        // A member that an offer leaves out reads as 0 or as empty text; the offer itself is still
        // listed.
        PipeWireNode::Format format;
        format.format = text(offer, "format");
        const auto size = offer.value("size", nlohmann::json::object());
        format.width = size.value("width", 0u);
        format.height = size.value("height", 0u);
        const auto rate = offer.value("framerate", nlohmann::json::object());
        format.rateNum = rate.value("num", 0u);
        format.rateDen = rate.value("denom", 0u);
        formats.push_back(format);
    }
    return formats;
}

}  // namespace

std::optional<std::vector<PipeWireNode>> PipeWireNode::named(const std::string& name) {
    ChildProcess::Options options;
    options.captureOutput = true;
    auto dump = ChildProcess::start({"pw-dump", "--no-colors"}, options);
    if (!dump) {
        return std::nullopt;
    }
    const auto output = dump->readAll(std::chrono::seconds(10));
    if (dump->wait(std::chrono::seconds(10)) != 0) {
        return std::nullopt;
    }
    // With exceptions turned off, malformed or empty output parses to a discarded value, which is
    // not an array and so ends at the check below.
    const auto objects = nlohmann::json::parse(output, nullptr, false);
    if (!objects.is_array()) {
        return std::nullopt;
    }
    std::vector<PipeWireNode> nodes;
    // Links are gathered during the pass and counted after it, because a link may be listed before
    // its node.
    std::vector<uint32_t> linkOutputs;
    for (const auto& object : objects) {
        if (text(object, "type") == "PipeWire:Interface:Link") {
            const auto info = object.value("info", nlohmann::json::object());
            linkOutputs.push_back(info.value("output-node-id", 0u));
            continue;
        }
        if (text(object, "type") != "PipeWire:Interface:Node") {
            continue;
        }
        const auto info = object.value("info", nlohmann::json::object());
        const auto props = info.value("props", nlohmann::json::object());
        if (text(props, "node.name") != name) {
            continue;
        }
        const auto serial = props.find("object.serial");
        nodes.push_back(PipeWireNode{
            object.value("id", 0u),
            serial != props.end() && serial->is_number_unsigned() ? serial->get<uint64_t>() : 0,
            text(props, "node.description"), text(props, "media.class"), text(props, "media.role"),
            text(props, "media.type"), formatsOf(info), 0});
    }
    for (auto& node : nodes) {
        node.links =
            static_cast<size_t>(std::count(linkOutputs.begin(), linkOutputs.end(), node.id));
    }
    return nodes;
}

std::optional<std::vector<PipeWireNode>> PipeWireNode::waitFor(
    const std::string& name, const std::function<bool(const std::vector<PipeWireNode>&)>& accept,
    std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        // The list is taken before the clock is read, so even a zero timeout makes one attempt. A
        // failed dump is retried like a refused list.
        auto nodes = named(name);
        if (nodes && accept(*nodes)) {
            return nodes;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}
