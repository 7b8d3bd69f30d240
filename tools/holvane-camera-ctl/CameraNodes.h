#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

// The PipeWire nodes that carry the camera, as the session's registry lists them. A mode that
// rebuilds the device is live only once its new node is there, and a node is told from the one it
// replaced by its serial, which PipeWire never hands out twice (its ids it does).
class CameraNodes {
  public:
    // Null when PipeWire cannot be reached; the caller then goes without the node's word.
    static std::unique_ptr<CameraNodes> connect(const std::string& nodeName);
    ~CameraNodes();
    CameraNodes(const CameraNodes&) = delete;
    CameraNodes& operator=(const CameraNodes&) = delete;

    // The highest serial of the nodes of that name now listed; 0 when there is none.
    uint64_t newestSerial();
    // Whether, by the deadline, the nodes of that name listed are all newer than `serial` and
    // have their ports: at least one with a higher serial, and none left of those up to it (a
    // node on its way out still takes clients).
    bool waitForReplacement(uint64_t serial, std::chrono::steady_clock::time_point deadline);

  private:
    struct Registry;
    explicit CameraNodes(std::unique_ptr<Registry> registry);

    std::unique_ptr<Registry> registry_;
};
