/*
 * Keeps the mirroring state of a connection and counts the changes it refuses. Automatic
 * adjustment starts on, so setVideoMirrored() has no effect until it is turned off.
 */
#include "platform/av/CaptureConnection.h"

namespace av {

CaptureConnection::CaptureConnection(bool videoMirroringSupported, bool initiallyMirrored)
    : mirroringSupported_(videoMirroringSupported),
      mirrored_(videoMirroringSupported && initiallyMirrored) {}

void CaptureConnection::setAutomaticallyAdjustsVideoMirroring(bool automatic) {
    automaticallyAdjusts_ = automatic;
}

void CaptureConnection::setVideoMirrored(bool mirrored) {
    if (!mirroringSupported_ || automaticallyAdjusts_) {
        ++ignoredChanges_;
        return;
    }
    mirrored_ = mirrored;
}

}  // namespace av
