#pragma once

namespace av {

// The kind of media a device, a permission or a connection is about. The system only ever asks
// about video; audio exists so that "no connection for this media type" is expressible.
enum class MediaType { video, audio };

}  // namespace av
