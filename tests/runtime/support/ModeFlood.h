#pragma once

#include <chrono>
#include <string>
#include <vector>

class CameraBusClient;

// A flood of mode writes, as a hostile client sends them: `writes` texts alternating between
// `modes`, a batch every 10 ms to the device of the moment, none waiting for an answer, while
// another connection reads the status every 5 ms and times each read. It returns once every
// write was answered or the writes' own timeout (and 5 s more) has passed. The runtime test and
// the benchmark share it: the test holds the camera to its behaviour, the benchmark measures it.
struct ModeFlood {
    int sent = 0;
    int answered = 0;
    // Answered by the library's timeout rather than by the camera: the camera may still have
    // taken them.
    int timedOut = 0;
    // Batches that could not be sent at all.
    int unsent = 0;
    // The highest-numbered write the camera accepted; -1 when it accepted none.
    int lastAccepted = -1;
    std::chrono::nanoseconds slowestRead{0};
    // From the first write to the last one sent, and to the last answer.
    std::chrono::nanoseconds sending{0};
    std::chrono::nanoseconds answering{0};

    static ModeFlood run(CameraBusClient& bus, const std::vector<std::string>& modes, int writes,
                         int batch);
};
