#include "platform/cmio/linux/PipeWireSession.h"

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <spa/utils/result.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/cm/PixelBuffer.h"
#include "platform/cm/SampleBuffer.h"
#include "platform/cmio/linux/BufferHolds.h"
#include "platform/cmio/linux/NodeFrameLayout.h"

namespace cmio {

namespace {

// How many frames of a new pool still carry DISCONT after a renewal: a pool's worth, the frames
// a consumer may still drop while its link settles on the new buffers.
constexpr int flaggedAfterRenewal = 8;
// The most buffers the node's pool may have.
constexpr int poolMost = 16;

// How soon a consumer told that the node's frames will not come is told again while it stays
// linked, and the longest interval the doubling reaches.
constexpr std::chrono::milliseconds firstRetell{100};
constexpr std::chrono::milliseconds lastRetell{1600};

timespec timespecOf(std::chrono::milliseconds interval) {
    return timespec{static_cast<time_t>(interval.count() / 1000),
                    static_cast<long>(interval.count() % 1000) * 1'000'000};
}

// A duration for the log, in whole milliseconds.
std::string ms(uint64_t ns) {
    return std::to_string(ns / 1'000'000) + " ms";
}

}  // namespace

// A consumer's link, bound to learn when its format is agreed.
struct PipeWireSession::LinkWatch {
    PipeWireSession* session = nullptr;
    uint32_t id = 0;
    pw_proxy* proxy = nullptr;
    spa_hook listener{};
    pw_link_events events{};
};

struct PipeWireSession::Listeners {
    spa_hook core{};
    spa_hook registry{};
    spa_hook stream{};
    pw_core_events coreEvents{};
    pw_registry_events registryEvents{};
    pw_stream_events streamEvents{};
};

PipeWireSession::PipeWireSession(std::string nodeName, Events events,
                                 std::chrono::milliseconds retry)
    : nodeName_(std::move(nodeName)),
      events_(std::move(events)),
      retry_(retry),
      listeners_(std::make_unique<Listeners>()) {
    pw_init(nullptr, nullptr);
    loop_ = pw_thread_loop_new("holvane-pipewire", nullptr);
    context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
    auto* loop = pw_thread_loop_get_loop(loop_);
    wake_ = pw_loop_add_event(
        loop, [](void* data, uint64_t) { static_cast<PipeWireSession*>(data)->runPosted(); }, this);
    frameReady_ = pw_loop_add_event(
        loop, [](void* data, uint64_t) { static_cast<PipeWireSession*>(data)->tick(); }, this);
    retryTimer_ = pw_loop_add_timer(
        loop, [](void* data, uint64_t) { static_cast<PipeWireSession*>(data)->connect(); }, this);
    retellTimer_ = pw_loop_add_timer(
        loop, [](void* data, uint64_t) { static_cast<PipeWireSession*>(data)->retell(); }, this);

    listeners_->coreEvents.version = PW_VERSION_CORE_EVENTS;
    listeners_->coreEvents.error = [](void* data, uint32_t id, int, int res, const char*) {
        auto* self = static_cast<PipeWireSession*>(data);
        if (id == PW_ID_CORE && res == -EPIPE) {
            // Not inside the core's own callback: the core goes away with the connection.
            self->post([self] {
                self->disconnect();
                self->retryLater();
            });
        }
    };
    listeners_->registryEvents.version = PW_VERSION_REGISTRY_EVENTS;
    listeners_->registryEvents.global = [](void* data, uint32_t id, uint32_t, const char* type,
                                           uint32_t, const spa_dict* props) {
        auto* self = static_cast<PipeWireSession*>(data);
        if (props == nullptr) {
            return;
        }
        if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
            const char* client = spa_dict_lookup(props, PW_KEY_CLIENT_ID);
            if (auto clientID = client ? ConsumerLinks::parseID(client) : std::nullopt) {
                self->nodeClients_[id] = *clientID;
            }
            return;
        }
        if (std::strcmp(type, PW_TYPE_INTERFACE_Link) != 0) {
            return;
        }
        const char* output = spa_dict_lookup(props, PW_KEY_LINK_OUTPUT_NODE);
        auto node = output ? ConsumerLinks::parseID(output) : std::nullopt;
        if (node && self->links_.added(id, *node)) {
            const char* input = spa_dict_lookup(props, PW_KEY_LINK_INPUT_NODE);
            if (auto inputNode = input ? ConsumerLinks::parseID(input) : std::nullopt) {
                self->linkInputs_[id] = *inputNode;
            }
            self->watchLink(id);
        }
    };
    listeners_->registryEvents.global_remove = [](void* data, uint32_t id) {
        auto* self = static_cast<PipeWireSession*>(data);
        self->nodeClients_.erase(id);
        self->forgetLink(id);
    };
    listeners_->streamEvents.version = PW_VERSION_STREAM_EVENTS;
    listeners_->streamEvents.state_changed = [](void* data, pw_stream_state, pw_stream_state state,
                                                const char*) {
        auto* self = static_cast<PipeWireSession*>(data);
        const bool streaming = state == PW_STREAM_STATE_STREAMING;
        if (streaming) {
            self->restartAwaited_ = false;
        }
        if (streaming && !self->streaming_) {
            self->discontinuity_.started();
        } else if (!streaming && self->streaming_) {
            self->streamEnded();
        }
        self->streaming_ = streaming;
        if (state == PW_STREAM_STATE_PAUSED && !self->nodeID_) {
            const uint32_t id = pw_stream_get_node_id(self->stream_);
            if (id != SPA_ID_INVALID) {
                self->nodeID_ = id;
                self->links_.setNode(id);
                if (self->events_.node && self->format_) {
                    self->events_.node(id, *self->format_);
                }
            }
        }
    };
    listeners_->streamEvents.param_changed = [](void* data, uint32_t id, const spa_pod* param) {
        if (id == SPA_PARAM_Format && param != nullptr) {
            static_cast<PipeWireSession*>(data)->formatChanged();
        }
    };
    listeners_->streamEvents.add_buffer = [](void* data, pw_buffer* buffer) {
        auto* self = static_cast<PipeWireSession*>(data);
        self->starvation_.added(buffer);
        // A new pool: what was queued in the old one may never have reached a consumer.
        self->discontinuity_.lost();
        if (self->renewalFlags_) {
            self->renewalFlags_ = flaggedAfterRenewal;
        }
    };
    listeners_->streamEvents.remove_buffer = [](void* data, pw_buffer* buffer) {
        static_cast<PipeWireSession*>(data)->starvation_.removed(buffer);
    };
    listeners_->streamEvents.process = [](void* data) {
        static_cast<PipeWireSession*>(data)->process();
    };

    pw_thread_loop_start(loop_);
    post([this] { connect(); });
}

PipeWireSession::~PipeWireSession() {
    close();
    auto* loop = pw_thread_loop_get_loop(loop_);
    pw_loop_destroy_source(loop, retryTimer_);
    pw_loop_destroy_source(loop, retellTimer_);
    pw_loop_destroy_source(loop, frameReady_);
    pw_loop_destroy_source(loop, wake_);
    pw_context_destroy(context_);
    pw_thread_loop_destroy(loop_);
}

void PipeWireSession::close() {
    if (closed_.exchange(true)) {
        return;
    }
    pw_thread_loop_lock(loop_);
    disconnect();
    pw_thread_loop_unlock(loop_);
    pw_thread_loop_stop(loop_);
}

void PipeWireSession::post(std::function<void()> work) {
    {
        dispatch::MutexLock lock{postedMutex_};
        posted_.push_back(std::move(work));
    }
    pw_loop_signal_event(pw_thread_loop_get_loop(loop_), wake_);
}

void PipeWireSession::runPosted() {
    std::vector<std::function<void()>> work;
    {
        dispatch::MutexLock lock{postedMutex_};
        work.swap(posted_);
    }
    for (auto& item : work) {
        item();
    }
}

void PipeWireSession::publish(NodeFormat format) {
    post([this, format = std::move(format)] {
        destroyNode();
        format_ = format;
        createNode();
    });
}

void PipeWireSession::unpublish() {
    post([this] {
        destroyNode();
        format_.reset();
    });
}

void PipeWireSession::unlink(uint32_t link) {
    post([this, link] {
        if (registry_ != nullptr) {
            pw_registry_destroy(registry_, link);
        }
    });
}

void PipeWireSession::fail(std::string reason) {
    post([this, reason = std::move(reason)] {
        for (const auto link : links_.consumers()) {
            if (tell(link, reason)) {
                const bool first = !told_.contains(link);
                told_[link] = reason;
                if (first && events_.notice) {
                    events_.notice("consumer link " + std::to_string(link) + " told: " + reason);
                }
            }
        }
        if (!told_.empty()) {
            retellAfter_ = firstRetell;
            auto value = timespecOf(retellAfter_);
            pw_loop_update_timer(pw_thread_loop_get_loop(loop_), retellTimer_, &value, nullptr,
                                 false);
        }
    });
}

void PipeWireSession::recover() {
    post([this] { told_.clear(); });
}

// A consumer is told on its own node's id, through its client: the error reaches that node's
// proxy, and its stream reports the error state with the reason but stays in the state it was in.
// GStreamer's pipewiresrc 1.22 posts the error to its pipeline and goes on waiting; gst-launch 1.22
// quits its main loop on it from the bus's own handler, and that quit is lost when the error comes
// while the pipeline is still pausing, before the loop runs. A client told at its link's first
// moment, as a busy machine makes it, then waits for ever. Removing its node or link does not help
// (its stream goes unconnected and waits out its own 30 s), so both stay, and a consumer still
// linked is told again, at growing intervals, until it goes or the status is healthy again.
bool PipeWireSession::tell(uint32_t link, const std::string& reason) {
    if (registry_ == nullptr) {
        return false;
    }
    const auto input = linkInputs_.find(link);
    if (input == linkInputs_.end()) {
        return false;
    }
    const auto client = nodeClients_.find(input->second);
    if (client == nodeClients_.end()) {
        return false;
    }
    auto* proxy = static_cast<pw_proxy*>(pw_registry_bind(
        registry_, client->second, PW_TYPE_INTERFACE_Client, PW_VERSION_CLIENT, 0));
    if (proxy == nullptr) {
        return false;
    }
    pw_client_error(reinterpret_cast<pw_client*>(proxy), input->second, -EIO, reason.c_str());
    pw_proxy_destroy(proxy);
    return true;
}

void PipeWireSession::retell() {
    const auto consumers = links_.consumers();
    for (auto entry = told_.begin(); entry != told_.end();) {
        const bool linked =
            std::find(consumers.begin(), consumers.end(), entry->first) != consumers.end();
        if (!linked || !tell(entry->first, entry->second)) {
            entry = told_.erase(entry);
        } else {
            ++entry;
        }
    }
    if (told_.empty()) {
        return;
    }
    retellAfter_ = std::min(retellAfter_ * 2, lastRetell);
    auto value = timespecOf(retellAfter_);
    pw_loop_update_timer(pw_thread_loop_get_loop(loop_), retellTimer_, &value, nullptr, false);
}

void PipeWireSession::send(std::shared_ptr<cm::SampleBuffer> buffer, bool discontinuity,
                           uint64_t pts) {
    if (closed_) {
        return;
    }
    if (!frameMutex_.try_lock()) {
        discontinuity_.lost();
        return;
    }
    if (frame_) {
        // The loop has not taken the previous frame yet: that one is lost.
        discontinuity_.lost();
    }
    frame_ = Frame{std::move(buffer), discontinuity, pts};
    frameMutex_.unlock();
    pw_loop_signal_event(pw_thread_loop_get_loop(loop_), frameReady_);
}

void PipeWireSession::connect() {
    if (core_ != nullptr) {
        return;
    }
    core_ = pw_context_connect(context_, nullptr, 0);
    if (core_ == nullptr) {
        setReached(false);
        retryLater();
        return;
    }
    pw_loop_update_timer(pw_thread_loop_get_loop(loop_), retryTimer_, nullptr, nullptr, false);
    pw_core_add_listener(core_, &listeners_->core, &listeners_->coreEvents, this);
    registry_ = pw_core_get_registry(core_, PW_VERSION_REGISTRY, 0);
    pw_registry_add_listener(registry_, &listeners_->registry, &listeners_->registryEvents, this);
    setReached(true);
    if (format_) {
        createNode();
    }
}

void PipeWireSession::disconnect() {
    destroyNode();
    for (const auto& link : links_.consumers()) {
        if (events_.consumerUnlinked) {
            events_.consumerUnlinked(link);
        }
    }
    for (auto& [link, watch] : watches_) {
        spa_hook_remove(&watch->listener);
        pw_proxy_destroy(watch->proxy);
    }
    watches_.clear();
    links_.clear();
    linkInputs_.clear();
    nodeClients_.clear();
    if (registry_ != nullptr) {
        spa_hook_remove(&listeners_->registry);
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
        registry_ = nullptr;
    }
    if (core_ != nullptr) {
        spa_hook_remove(&listeners_->core);
        pw_core_disconnect(core_);
        core_ = nullptr;
        setReached(false);
    }
}

void PipeWireSession::watchLink(uint32_t link) {
    auto* proxy = static_cast<pw_proxy*>(
        pw_registry_bind(registry_, link, PW_TYPE_INTERFACE_Link, PW_VERSION_LINK, 0));
    if (proxy == nullptr) {
        return;
    }
    auto watch = std::make_unique<LinkWatch>();
    watch->session = this;
    watch->id = link;
    watch->proxy = proxy;
    watch->events.version = PW_VERSION_LINK_EVENTS;
    watch->events.info = [](void* data, const pw_link_info* info) {
        auto* watch = static_cast<LinkWatch*>(data);
        if (info != nullptr && (info->change_mask & PW_LINK_CHANGE_MASK_STATE) != 0) {
            watch->session->linkState(watch->id, info->state);
        }
    };
    pw_link_add_listener(reinterpret_cast<pw_link*>(proxy), &watch->listener, &watch->events,
                         watch.get());
    watches_[link] = std::move(watch);
}

void PipeWireSession::linkState(uint32_t link, int state) {
    if (state == PW_LINK_STATE_PAUSED || state == PW_LINK_STATE_ACTIVE) {
        if (links_.negotiated(link) && events_.consumerLinked) {
            events_.consumerLinked(link);
        }
    } else if (state == PW_LINK_STATE_ERROR || state == PW_LINK_STATE_UNLINKED) {
        if (links_.failed(link) && events_.consumerUnlinked) {
            events_.consumerUnlinked(link);
        }
    }
}

void PipeWireSession::forgetLink(uint32_t link) {
    linkInputs_.erase(link);
    if (auto watch = watches_.find(link); watch != watches_.end()) {
        spa_hook_remove(&watch->second->listener);
        pw_proxy_destroy(watch->second->proxy);
        watches_.erase(watch);
    }
    const auto removal = links_.removed(link);
    if (removal != ConsumerLinks::Removal::none) {
        starvation_.consumerLeft();
    }
    if (removal == ConsumerLinks::Removal::consumer && events_.consumerUnlinked) {
        events_.consumerUnlinked(link);
    }
}

void PipeWireSession::retryLater() {
    timespec value{};
    value.tv_sec = static_cast<time_t>(retry_.count() / 1000);
    value.tv_nsec = static_cast<long>(retry_.count() % 1000) * 1'000'000;
    pw_loop_update_timer(pw_thread_loop_get_loop(loop_), retryTimer_, &value, nullptr, false);
}

void PipeWireSession::setReached(bool reached) {
    // Closing is no loss worth telling.
    if (reached_ == reached || closed_) {
        return;
    }
    reached_ = reached;
    if (events_.connection) {
        events_.connection(reached);
    }
}

void PipeWireSession::createNode() {
    if (core_ == nullptr || !format_) {
        return;
    }
    auto* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                    PW_KEY_MEDIA_ROLE, "Camera", PW_KEY_MEDIA_CLASS, "Video/Source",
                                    PW_KEY_NODE_NAME, nodeName_.c_str(), PW_KEY_NODE_DESCRIPTION,
                                    format_->description.c_str(), nullptr);
    stream_ = pw_stream_new(core_, nodeName_.c_str(), props);
    if (stream_ == nullptr) {
        return;
    }
    pw_stream_add_listener(stream_, &listeners_->stream, &listeners_->streamEvents, this);

    uint8_t storage[1024];
    spa_pod_builder builder{};
    spa_pod_builder_init(&builder, storage, sizeof(storage));
    const spa_pod* params[1] = {offer(builder)};
    pw_stream_connect(
        stream_, PW_DIRECTION_OUTPUT, PW_ID_ANY,
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS), params,
        1);
}

const spa_pod* PipeWireSession::offer(spa_pod_builder& builder) const {
    spa_rectangle size{static_cast<uint32_t>(format_->width),
                       static_cast<uint32_t>(format_->height)};
    spa_fraction rate{format_->rate.numerator, format_->rate.denominator};
    spa_pod_frame offer{};
    spa_pod_builder_push_object(&builder, &offer, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
    spa_pod_builder_add(&builder, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
                        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
                        SPA_FORMAT_VIDEO_format, SPA_POD_Id(SPA_VIDEO_FORMAT_NV12),
                        SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size), 0);
    // Chromium asks a camera for the largest rate it offers truncated to whole frames per second,
    // and links only if the offer holds exactly that. So a fractional rate is offered as a choice
    // of itself, the default that GStreamer and exact consumers take, and the whole number below
    // it; the frames keep the exact grid whichever label a consumer chose.
    if (const auto whole = format_->rate.wholeBelow()) {
        spa_fraction truncated{whole->numerator, whole->denominator};
        spa_pod_builder_add(&builder, SPA_FORMAT_VIDEO_framerate,
                            SPA_POD_CHOICE_ENUM_Fraction(3, &rate, &rate, &truncated), 0);
    } else {
        spa_pod_builder_add(&builder, SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate), 0);
    }
    return static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &offer));
}

StarvationWatch PipeWireSession::newWatch() {
    return StarvationWatch({}, [this](const void* buffer) {
        if (!BufferHolds::clear(*static_cast<const pw_buffer*>(buffer))) {
            return false;
        }
        if (givenBack_++ == 0 && events_.notice) {
            events_.notice(
                "a consumer that left kept a PipeWire buffer: giving it back to the pool");
        }
        return true;
    });
}

void PipeWireSession::renewBuffers(StarvationWatch::Verdict verdict, uint64_t now) {
    if (verdict == StarvationWatch::Verdict::givenBack) {
        return;  // the pool is whole again
    }
    if (verdict == StarvationWatch::Verdict::stillDry) {
        if (events_.notice) {
            events_.notice(
                "the node's buffers did not come back once negotiated anew; "
                "publishing the node again");
        }
        republish();
        return;
    }
    if (events_.notice) {
        std::string what;
        switch (verdict) {
            case StarvationWatch::Verdict::dry:
                what = "no free PipeWire buffer at any tick for " + ms(starvation_.missingFor(now));
                break;
            case StarvationWatch::Verdict::bufferKept:
                what = "no free PipeWire buffer, and one has been away for " +
                       ms(starvation_.longestAway(now));
                break;
            default:
                what = "a consumer that left kept PipeWire buffers";
                break;
        }
        events_.notice(what +
                       ": consumers that died took them; negotiating the node's buffers anew");
    }
    starvation_.renewed(now);
    offerAgain();
}

void PipeWireSession::republish() {
    ++streamRenewals_;
    // Not from inside the stream's own callback.
    post([this] {
        if (stream_ != nullptr) {
            destroyNode();
            createNode();
        }
    });
}

void PipeWireSession::offerAgain() {
    ++streamRenewals_;
    renewalFlags_ = 0;
    restartAwaited_ = true;
    // Offering the same format again makes PipeWire negotiate every link in place and hand the
    // node a new pool; the links stay, so consumers that are alive keep streaming.
    uint8_t storage[1024];
    spa_pod_builder builder{};
    spa_pod_builder_init(&builder, storage, sizeof(storage));
    const spa_pod* params[1] = {offer(builder)};
    pw_stream_update_params(stream_, params, 1);
}

void PipeWireSession::streamEnded() {
    const auto figures = starvation_.takeFigures();
    if (events_.notice) {
        events_.notice(
            "stream ended: the longest wait for a free PipeWire buffer " +
            ms(figures.longestDryNs) + ", the longest a consumer kept one " +
            ms(figures.longestHeldNs) +
            ", buffers renegotiated after starving: " + std::to_string(streamRenewals_) +
            ", buffers given back from consumers that left: " + std::to_string(givenBack_));
    }
    streamRenewals_ = 0;
    givenBack_ = 0;
}

void PipeWireSession::destroyNode() {
    if (stream_ == nullptr) {
        return;
    }
    spa_hook_remove(&listeners_->stream);
    // PipeWire 0.3.65's data thread hands each process call to this loop through its invoke
    // queue and does not take back calls still queued when the stream is destroyed: one run
    // after the destroy would use the freed stream. Disconnected, the stream queues no more, and
    // an invoke from the loop's own thread runs those already queued first, while the stream is
    // still there and tells no listener.
    pw_stream_disconnect(stream_);
    pw_loop_invoke(pw_thread_loop_get_loop(loop_), nullptr, 0, nullptr, 0, false, nullptr);
    pw_stream_destroy(stream_);
    stream_ = nullptr;
    renewalFlags_.reset();
    restartAwaited_ = false;
    if (streaming_) {
        streamEnded();
    }
    streaming_ = false;
    starvation_ = newWatch();
    links_.setNode(std::nullopt);
    told_.clear();
    if (nodeID_ && events_.node && format_) {
        events_.node(std::nullopt, *format_);
    }
    nodeID_.reset();
    dispatch::MutexLock lock{frameMutex_};
    frame_.reset();
}

void PipeWireSession::formatChanged() {
    const auto layout = NodeFrameLayout::of(format_->width, format_->height);
    uint8_t storage[1024];
    spa_pod_builder builder{};
    spa_pod_builder_init(&builder, storage, sizeof(storage));
    const spa_pod* params[2] = {
        static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
            SPA_POD_CHOICE_RANGE_Int(8, 2, poolMost), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
            SPA_PARAM_BUFFERS_size, SPA_POD_Int(static_cast<int32_t>(layout.size)),
            SPA_PARAM_BUFFERS_stride, SPA_POD_Int(static_cast<int32_t>(layout.stride)),
            SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int(1 << SPA_DATA_MemFd))),
        static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
            SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size,
            SPA_POD_Int(static_cast<int32_t>(sizeof(spa_meta_header))))),
    };
    pw_stream_update_params(stream_, params, 2);
}

void PipeWireSession::tick() {
    if (stream_ == nullptr) {
        return;
    }
    int result = 0;
    if (streaming_) {
        // While the node drives, process runs inside this call, on this thread, unless PipeWire
        // found no free buffer in the pool: then it is not called at all, and this tick is the
        // only one that can tell.
        result = pw_stream_trigger_process(stream_);
        if (result < 0 && !triggerRefused_ && events_.notice) {
            events_.notice(std::string("PipeWire refused to run the stream: ") +
                           spa_strerror(result));
        }
        triggerRefused_ = result < 0;
    } else if (!restartAwaited_ || links_.consumers().empty()) {
        return;
    }
    // Not driving, the graph's own driver runs process later, and the frame waits for it.
    if (streaming_ && result >= 0 && !pw_stream_is_driving(stream_)) {
        return;
    }
    std::optional<Frame> frame;
    {
        dispatch::MutexLock lock{frameMutex_};
        frame.swap(frame_);
    }
    if (!frame) {
        return;
    }
    // A tick without process found no free buffer, as much as one whose process found none; and
    // one while a pool made anew has not started streaming is a tick that pool has not served.
    discontinuity_.lost();
    if (const auto verdict = starvation_.missed(frame->pts);
        verdict != StarvationWatch::Verdict::enough) {
        renewBuffers(verdict, frame->pts);
    }
}

void PipeWireSession::process() {
    std::optional<Frame> frame;
    {
        dispatch::MutexLock lock{frameMutex_};
        frame.swap(frame_);
    }
    if (!frame || !format_) {
        return;
    }
    // A buffer a consumer still reads is put back behind the others; one that a dead consumer
    // was reading stays busy for good, and must not cost a frame while another is free.
    pw_buffer* buffer = nullptr;
    const std::size_t tries = std::max<std::size_t>(starvation_.poolSize(), 1);
    for (std::size_t i = 0; i < tries && buffer == nullptr; ++i) {
        errno = 0;
        buffer = pw_stream_dequeue_buffer(stream_);
        if (buffer == nullptr && errno != EBUSY) {
            break;
        }
    }
    if (buffer == nullptr) {
        // A slow consumer holds every buffer, or dead ones took them with them: this frame is
        // lost.
        discontinuity_.lost();
        if (const auto verdict = starvation_.missed(frame->pts);
            verdict != StarvationWatch::Verdict::enough) {
            renewBuffers(verdict, frame->pts);
        }
        return;
    }
    BufferHolds::settle(*buffer);
    // This frame still goes out in a buffer of the old pool, and the pool is made anew after.
    const auto verdict = starvation_.dequeued(buffer, frame->pts);
    const auto layout = NodeFrameLayout::of(format_->width, format_->height);
    const auto image = frame->buffer ? frame->buffer->imageBuffer() : nullptr;
    const std::size_t copied =
        image != nullptr && buffer->buffer != nullptr ? layout.fill(*image, *buffer->buffer) : 0;
    if (copied == 0) {
        // Given back with nothing in it, and the next frame says a frame went missing.
        if (buffer->buffer != nullptr && buffer->buffer->n_datas > 0 &&
            buffer->buffer->datas[0].chunk != nullptr) {
            buffer->buffer->datas[0].chunk->size = 0;
            buffer->buffer->datas[0].chunk->flags = SPA_CHUNK_FLAG_CORRUPTED;
        }
        // Its header would otherwise still carry the time and flags of the frame it last held.
        if (auto* header = buffer->buffer != nullptr
                               ? static_cast<spa_meta_header*>(spa_buffer_find_meta_data(
                                     buffer->buffer, SPA_META_Header, sizeof(spa_meta_header)))
                               : nullptr) {
            header->pts = static_cast<int64_t>(frame->pts);
            header->flags = SPA_META_HEADER_FLAG_CORRUPTED;
            header->seq = sequence_++;
        }
        queue(buffer, frame->pts);
        discontinuity_.lost();
        if (verdict != StarvationWatch::Verdict::enough) {
            renewBuffers(verdict, frame->pts);
        }
        return;
    }
    copiedBytes_ += copied;
    // Until the new pool is there and its links run again, any frame may be the one after a
    // lost one: the old pool's frames may or may not arrive, and so may the new pool's first.
    bool discontinuity = discontinuity_.next(frame->discontinuity);
    if (renewalFlags_) {
        discontinuity = true;
        if (*renewalFlags_ > 0 && --*renewalFlags_ == 0) {
            renewalFlags_.reset();
        }
    }
    if (auto* header = static_cast<spa_meta_header*>(
            spa_buffer_find_meta_data(buffer->buffer, SPA_META_Header, sizeof(spa_meta_header)))) {
        header->pts = static_cast<int64_t>(frame->pts);
        header->flags = discontinuity ? SPA_META_HEADER_FLAG_DISCONT : 0;
        header->offset = 0;
        header->seq = sequence_++;
        header->dts_offset = 0;
    }
    queue(buffer, frame->pts);
    if (verdict != StarvationWatch::Verdict::enough) {
        renewBuffers(verdict, frame->pts);
    }
}

void PipeWireSession::queue(pw_buffer* buffer, uint64_t now) {
    starvation_.queued(buffer, now);
    pw_stream_queue_buffer(stream_, buffer);
}

}  // namespace cmio
