/*
 * Turns the callbacks of a system extension request into short text lines that tests compare with
 * expected lists. Each callback adds its request to one list and its line to another, so position
 * i in both belongs to the same callback until a test takes the lines out.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/sysext/Request.h"
#include "platform/sysext/RequestDelegate.h"

// A request delegate that writes down every callback it gets, in order, as one line each, and
// answers replacement questions with a fixed action.
class RecordingDelegate final : public sysext::RequestDelegate {
  public:
    // Read each time the question comes, so a test can change it between two requests.
    sysext::ReplacementAction answer = sysext::ReplacementAction::replace;
    std::vector<std::string> events;
    // Holds shared ownership, so requests stay alive here after they end. The test fixtures empty
    // events but not this list.
    std::vector<std::shared_ptr<sysext::Request>> requests;

    sysext::ReplacementAction actionForReplacingExtension(
        const std::shared_ptr<sysext::Request>& request,
        const sysext::ExtensionProperties& existing,
        const sysext::ExtensionProperties& extension) override {
        requests.push_back(request);
        events.push_back("replace " + existing.bundleVersion + " with " + extension.bundleVersion);
        return answer;
    }
    void requestNeedsUserApproval(const std::shared_ptr<sysext::Request>& request) override {
        requests.push_back(request);
        events.push_back("approval");
    }
    void foundProperties(const std::shared_ptr<sysext::Request>& request,
                         const std::vector<sysext::ExtensionProperties>& properties) override {
        requests.push_back(request);
        // An empty list gives just "found". A copy of "a" at version 3 that awaits approval gives
        // "found a@3+awaiting".
        std::string line = "found";
        for (const auto& copy : properties) {
            line += " " + copy.bundleIdentifier + "@" + copy.bundleVersion +
                    (copy.isEnabled ? "+enabled" : "") +
                    (copy.isUninstalling ? "+uninstalling" : "") +
                    (copy.isAwaitingUserApproval ? "+awaiting" : "");
        }
        events.push_back(line);
    }
    void didFinishWithResult(const std::shared_ptr<sysext::Request>& request,
                             sysext::RequestResult result) override {
        requests.push_back(request);
        events.push_back(result == sysext::RequestResult::completed ? "finished"
                                                                    : "finished after reboot");
    }
    void didFailWithError(const std::shared_ptr<sysext::Request>& request,
                          const sysext::Error& error) override {
        requests.push_back(request);
        // Only the code is kept; the other parts of the error do not show up in the line.
        events.push_back("failed " + std::to_string(error.code));
    }
};
