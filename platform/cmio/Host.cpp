/*
 * Turns client requests into calls on the provider, device and stream sources and hands the
 * answers back through replies. Property and format requests go through post, which checks that
 * the service has started, then sourceOfProvider or sourceOf, which finds the source, then ask,
 * which calls it or passes on the failure. Connecting, starting, stopping and disconnecting also
 * keep two lists under mutex_: the connected clients, and the pairs of client and stream now
 * running. A client must connect before it can start a stream. The lock covers just the reading or
 * changing of the lists and is free while a source runs.
 */
#include "platform/cmio/Host.h"

#include <algorithm>

#include "platform/cmio/Device.h"
#include "platform/cmio/DeviceSource.h"
#include "platform/cmio/FrameworkError.h"
#include "platform/cmio/Provider.h"
#include "platform/cmio/ProviderSource.h"
#include "platform/cmio/Stream.h"
#include "platform/cmio/StreamSource.h"

namespace cmio {

namespace {

std::unexpected<Error> fail(FrameworkError failure) {
    return std::unexpected(frameworkError(failure));
}

// Puts question to the source, or answers why there is none to ask.
template <class T, class Source, class Question>
std::expected<T, Error> ask(const std::expected<std::shared_ptr<Source>, Error>& source,
                            Question&& question) {
    // The caller's expected holds a shared_ptr, so the source stays alive until question returns,
    // even if its owner lets go of it meanwhile.
    if (!source) {
        return std::unexpected(source.error());
    }
    return question(**source);
}

// What a client receives of a source's answer to a property query.
template <class Properties>
std::expected<PropertiesDictionary, Error> dictionaryOf(
    const std::expected<Properties, Error>& answer) {
    if (!answer) {
        return std::unexpected(answer.error());
    }
    // Copies the dictionary out, since the answer is usually a temporary that ends with the
    // calling expression.
    return answer->propertiesDictionary();
}

// Compares ownership instead of locking the weak pointer. A held weak pointer keeps its control
// block allocated, so a later stream can't be mistaken for one that has gone.
bool sameStream(const std::weak_ptr<Stream>& held, const std::shared_ptr<Stream>& stream) {
    return !held.owner_before(stream) && !stream.owner_before(held);
}

}  // namespace

Host::Host(Token, std::shared_ptr<Provider> provider) : provider_(std::move(provider)) {}

// The requests capture shared_from_this(), which needs a Host owned by a shared_ptr. That capture
// also keeps the Host alive until a queued request has run.
std::shared_ptr<Host> Host::make(std::shared_ptr<Provider> provider) {
    return std::make_shared<Host>(Token{}, std::move(provider));
}

// Asks the provider directly on the caller's thread, with no queueing and no check that the
// service has started.
std::vector<std::shared_ptr<Device>> Host::devices() const {
    return provider_->devices();
}

template <class T>
void Host::post(Reply<T> reply, std::function<std::expected<T, Error>()> work) {
    provider_->clientQueue()->async(
        [provider = provider_, reply = std::move(reply), work = std::move(work)] {
            // The check is made when the request's turn comes, not when it is posted, so a request
            // queued before the service starts can still succeed.
            auto result = provider->serviceStarted()
                              ? work()
                              : std::expected<T, Error>(fail(FrameworkError::serviceNotStarted));
            // An empty reply is allowed; the work has been done by then and its result is dropped.
            if (reply) {
                reply(std::move(result));
            }
        });
}

std::expected<std::shared_ptr<ProviderSource>, Error> Host::sourceOfProvider() const {
    if (auto source = provider_->source()) {
        return source;
    }
    return fail(FrameworkError::noSource);
}

std::expected<std::shared_ptr<DeviceSource>, Error> Host::sourceOf(
    const std::shared_ptr<Device>& device) const {
    // Registration is checked before the source, so a null or unregistered device gives
    // unknownDevice, and noSource means a registered device whose source has gone.
    if (device == nullptr || !provider_->hasDevice(*device)) {
        return fail(FrameworkError::unknownDevice);
    }
    if (auto source = device->source()) {
        return source;
    }
    return fail(FrameworkError::noSource);
}

std::expected<std::shared_ptr<StreamSource>, Error> Host::sourceOf(
    const std::shared_ptr<Stream>& stream) const {
    // A stream counts as known through its device: a null stream, one with no device, or one whose
    // device isn't registered here all give unknownStream.
    auto device = stream ? stream->device() : nullptr;
    if (device == nullptr || !provider_->hasDevice(*device)) {
        return fail(FrameworkError::unknownStream);
    }
    if (auto source = stream->source()) {
        return source;
    }
    return fail(FrameworkError::noSource);
}

bool Host::isConnected(const std::string& clientID) const {
    dispatch::MutexLock lock(mutex_);
    // Clients are matched by clientID alone; the pid and signingID play no part.
    return std::any_of(clients_.begin(), clients_.end(),
                       [&](const Client& client) { return client.clientID == clientID; });
}

bool Host::isStreaming(const std::string& clientID, const std::shared_ptr<Stream>& stream) const {
    dispatch::MutexLock lock(mutex_);
    return std::any_of(streaming_.begin(), streaming_.end(), [&](const auto& entry) {
        return entry.first == clientID && sameStream(entry.second, stream);
    });
}

void Host::connect(Client client, Reply<void> reply) {
    post<void>(std::move(reply),
               [self = shared_from_this(), client]() -> std::expected<void, Error> {
                   if (self->isConnected(client.clientID)) {
                       return fail(FrameworkError::alreadyConnected);
                   }
                   auto source = self->sourceOfProvider();
                   if (!source) {
                       return std::unexpected(source.error());
                   }
                   auto connected = (*source)->connectClient(client);
                   if (!connected) {
                       // The source's own error goes to the caller unchanged, and the client isn't
                       // recorded, so it may try to connect again.
                       return connected;
                   }
                   dispatch::MutexLock lock(self->mutex_);
                   self->clients_.push_back(client);
                   return {};
               });
}

void Host::disconnect(Client client, std::function<void()> done) {
    // Posted directly instead of through post, so the cleanup also runs when the service isn't
    // started. For a client that isn't connected, nothing happens except the call to done.
    provider_->clientQueue()->async([self = shared_from_this(), client, done = std::move(done)] {
        if (self->isConnected(client.clientID)) {
            std::vector<std::shared_ptr<Stream>> streams;
            {
                dispatch::MutexLock lock(self->mutex_);
                for (const auto& [clientID, stream] : self->streaming_) {
                    if (clientID == client.clientID) {
                        // Takes strong references under the lock so that the sources can be called
                        // after it is released. A stream that has already gone is skipped here,
                        // and its entry is erased below with the rest.
                        if (auto held = stream.lock()) {
                            streams.push_back(held);
                        }
                    }
                }
                std::erase_if(self->streaming_,
                              [&](const auto& entry) { return entry.first == client.clientID; });
                std::erase_if(self->clients_, [&](const Client& connected) {
                    return connected.clientID == client.clientID;
                });
            }
            // Streams are stopped before the provider source hears that the client has gone. A
            // failed stop is ignored, so it keeps neither the other streams from stopping nor the
            // disconnect from going through.
            for (const auto& stream : streams) {
                if (auto source = stream->source()) {
                    (void)source->stopStream();
                }
            }
            if (auto source = self->provider_->source()) {
                source->disconnectClient(client);
            }
        }
        if (done) {
            done();
        }
    });
}

void Host::providerAvailableProperties(Reply<PropertySet> reply) {
    post<PropertySet>(std::move(reply), [self = shared_from_this()] {
        return ask<PropertySet>(self->sourceOfProvider(),
                                [](auto& source) { return source.availableProperties(); });
    });
}

void Host::providerProperties(PropertySet properties, Reply<PropertiesDictionary> reply) {
    // The query is captured by value because it runs after this call has returned. The inner
    // lambda can capture by reference, since ask calls it at once.
    post<PropertiesDictionary>(std::move(reply), [self = shared_from_this(), properties] {
        return ask<PropertiesDictionary>(self->sourceOfProvider(), [&](auto& source) {
            return dictionaryOf(source.providerProperties(properties));
        });
    });
}

void Host::setProviderProperties(PropertiesDictionary properties, Reply<void> reply) {
    post<void>(std::move(reply), [self = shared_from_this(), properties] {
        return ask<void>(self->sourceOfProvider(), [&](auto& source) {
            // Names and value types aren't checked here, so the source has to cope with entries it
            // doesn't know.
            return source.setProviderProperties(ProviderProperties(properties));
        });
    });
}

void Host::deviceAvailableProperties(std::shared_ptr<Device> device, Reply<PropertySet> reply) {
    post<PropertySet>(std::move(reply), [self = shared_from_this(), device] {
        return ask<PropertySet>(self->sourceOf(device),
                                [](auto& source) { return source.availableProperties(); });
    });
}

void Host::deviceProperties(std::shared_ptr<Device> device, PropertySet properties,
                            Reply<PropertiesDictionary> reply) {
    post<PropertiesDictionary>(std::move(reply), [self = shared_from_this(), device, properties] {
        return ask<PropertiesDictionary>(self->sourceOf(device), [&](auto& source) {
            // A source's error passes through dictionaryOf untouched; a good answer is reduced to
            // its plain dictionary.
            return dictionaryOf(source.deviceProperties(properties));
        });
    });
}

void Host::setDeviceProperties(std::shared_ptr<Device> device, PropertiesDictionary properties,
                               Reply<void> reply) {
    post<void>(std::move(reply), [self = shared_from_this(), device, properties] {
        return ask<void>(self->sourceOf(device), [&](auto& source) {
            // The dictionary is wrapped unchecked, so a model entry holding a number reaches the
            // source, where model() reads it as absent.
            return source.setDeviceProperties(DeviceProperties(properties));
        });
    });
}

void Host::streamFormats(std::shared_ptr<Stream> stream, Reply<std::vector<StreamFormat>> reply) {
    post<std::vector<StreamFormat>>(std::move(reply), [self = shared_from_this(), stream] {
        return ask<std::vector<StreamFormat>>(self->sourceOf(stream),
                                              [](auto& source) { return source.formats(); });
    });
}

void Host::streamAvailableProperties(std::shared_ptr<Stream> stream, Reply<PropertySet> reply) {
    post<PropertySet>(std::move(reply), [self = shared_from_this(), stream] {
        return ask<PropertySet>(self->sourceOf(stream),
                                [](auto& source) { return source.availableProperties(); });
    });
}

void Host::streamProperties(std::shared_ptr<Stream> stream, PropertySet properties,
                            Reply<PropertiesDictionary> reply) {
    post<PropertiesDictionary>(std::move(reply), [self = shared_from_this(), stream, properties] {
        return ask<PropertiesDictionary>(self->sourceOf(stream), [&](auto& source) {
            return dictionaryOf(source.streamProperties(properties));
        });
    });
}

void Host::setStreamProperties(std::shared_ptr<Stream> stream, PropertiesDictionary properties,
                               Reply<void> reply) {
    post<void>(std::move(reply), [self = shared_from_this(), stream, properties] {
        return ask<void>(self->sourceOf(stream), [&](auto& source) {
            return source.setStreamProperties(StreamProperties(properties));
        });
    });
}

void Host::startStream(Client client, std::shared_ptr<Stream> stream, Reply<void> reply) {
    post<void>(std::move(reply),
               [self = shared_from_this(), client, stream]() -> std::expected<void, Error> {
                   // The order of the checks decides which error a caller sees: notConnected, then
                   // unknownStream or noSource, then alreadyStreaming, then notAuthorized. The
                   // source is asked to authorize only after the others pass.
                   if (!self->isConnected(client.clientID)) {
                       return fail(FrameworkError::notConnected);
                   }
                   auto source = self->sourceOf(stream);
                   if (!source) {
                       return std::unexpected(source.error());
                   }
                   if (self->isStreaming(client.clientID, stream)) {
                       return fail(FrameworkError::alreadyStreaming);
                   }
                   if (!(*source)->authorizedToStartStream(client)) {
                       return fail(FrameworkError::notAuthorized);
                   }
                   // Runs once per client, not once per stream: if clients A and B both start one
                   // stream, the source gets two starts and two entries are kept. When A stops,
                   // just A's entry goes and the source gets one stop.
                   auto started = (*source)->startStream();
                   if (!started) {
                       return started;
                   }
                   dispatch::MutexLock lock(self->mutex_);
                   // Recorded only after the source has started, so a failed start leaves no entry
                   // and the client may try again.
                   self->streaming_.emplace_back(client.clientID, stream);
                   return {};
               });
}

void Host::stopStream(Client client, std::shared_ptr<Stream> stream, Reply<void> reply) {
    post<void>(std::move(reply),
               [self = shared_from_this(), client, stream]() -> std::expected<void, Error> {
                   // No separate connection check is needed, because disconnect erases the
                   // client's entries. A null stream also ends here, since startStream records
                   // none.
                   if (!self->isStreaming(client.clientID, stream)) {
                       return fail(FrameworkError::notStreaming);
                   }
                   {
                       dispatch::MutexLock lock(self->mutex_);
                       // The entry goes before the source is asked, so the client can start the
                       // stream again even when the stop fails or the source has gone.
                       std::erase_if(self->streaming_, [&](const auto& entry) {
                           return entry.first == client.clientID &&
                                  sameStream(entry.second, stream);
                       });
                   }
                   // Goes to the stream itself instead of through sourceOf, so a stream can still
                   // be stopped after its device has been removed from the provider.
                   auto source = stream->source();
                   if (source == nullptr) {
                       return fail(FrameworkError::noSource);
                   }
                   return source->stopStream();
               });
}

}  // namespace cmio
