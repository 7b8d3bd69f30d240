#pragma once

#include <memory>
#include <vector>

namespace av {

class CaptureDeviceInput;
class CaptureVideoDataOutput;

// Connects device inputs to outputs and runs the flow of frames between them. Changes between
// beginConfiguration() and commitConfiguration() take effect together at the commit; blocks nest.
// Made through the installed CaptureSystem (make()). Used from one queue at a time.
class CaptureSession {
  public:
    virtual ~CaptureSession() = default;

    // A new, empty, stopped session from the installed CaptureSystem.
    static std::shared_ptr<CaptureSession> make();

    virtual void beginConfiguration() = 0;
    virtual void commitConfiguration() = 0;

    virtual bool canAddInput(const std::shared_ptr<CaptureDeviceInput>& input) const = 0;
    // Adding an input that canAddInput() refuses does nothing.
    virtual void addInput(const std::shared_ptr<CaptureDeviceInput>& input) = 0;
    virtual void removeInput(const std::shared_ptr<CaptureDeviceInput>& input) = 0;
    virtual std::vector<std::shared_ptr<CaptureDeviceInput>> inputs() const = 0;

    virtual bool canAddOutput(const std::shared_ptr<CaptureVideoDataOutput>& output) const = 0;
    // Adding an output that canAddOutput() refuses does nothing.
    virtual void addOutput(const std::shared_ptr<CaptureVideoDataOutput>& output) = 0;
    virtual void removeOutput(const std::shared_ptr<CaptureVideoDataOutput>& output) = 0;
    virtual std::vector<std::shared_ptr<CaptureVideoDataOutput>> outputs() const = 0;

    // Blocks the calling queue until the session runs (or has failed to start; then isRunning()
    // stays false and a runtime-error notification is posted).
    virtual void startRunning() = 0;
    virtual void stopRunning() = 0;
    virtual bool isRunning() const = 0;
};

}  // namespace av
