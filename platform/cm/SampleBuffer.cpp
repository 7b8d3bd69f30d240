#include "platform/cm/SampleBuffer.h"

#include <utility>

namespace cm {

std::shared_ptr<SampleBuffer> SampleBuffer::make(Contents contents) {
    return std::make_shared<SampleBuffer>(Token{}, std::move(contents));
}

SampleBuffer::SampleBuffer(Token, Contents contents) : contents_(std::move(contents)) {}

std::expected<std::shared_ptr<SampleBuffer>, Status> SampleBuffer::createCopyWithNewTiming(
    const std::shared_ptr<SampleBuffer>& buffer, const SampleTimingInfo& timing) {
    if (!buffer || !buffer->isValid()) {
        return std::unexpected(Status::invalidParameter());
    }
    if (const auto& failure = buffer->contents_.copyFailure) {
        return std::unexpected(failure->ok() ? Status::unsupportedOperation() : *failure);
    }
    Contents contents = buffer->contents_;
    contents.timing = timing;
    return make(std::move(contents));
}

}  // namespace cm
