/*
 * Runs a message bus and a mock service manager as child processes and teaches the mock, through
 * Python sent over the bus, how units and jobs behave. The constructor works in a fixed order:
 * environment, bus, connection, mock, added methods. Afterwards the setters store texts in the
 * mock's holvane_settings, which the Python of StartUnit and StopUnit reads at each call, and
 * calls() turns the mock's own record into lines. Everything after construction goes through
 * connection_, so it needs ready() to be true and the bus not yet stopped.
 */
#include "tests/support/systemd/SystemdMock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sdbus-c++/sdbus-c++.h>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "tests/support/systemd/ChildProcess.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* serviceName = "org.freedesktop.systemd1";
constexpr const char* managerPath = "/org/freedesktop/systemd1";
constexpr const char* managerInterface = "org.freedesktop.systemd1.Manager";
constexpr const char* mockInterface = "org.freedesktop.DBus.Mock";
// Starting Python and the mock takes a moment on a busy machine; this is a bound, not a pace.
constexpr auto startBound = 30s;

// Python that the added methods share: a unit the service manager loads on first use, with the
// properties the extension manager reads; the end of a job; a setting a test changed.
constexpr const char* unitHelper = R"(
def unit_named(mock, name):
    if name not in mock.units:
        path = '/org/freedesktop/systemd1/unit/' + name.replace('.', '_').replace('-', '_')
        mock.units[name] = path
        mock.AddObject(path, 'org.freedesktop.systemd1.Unit', {
            'Id': name, 'Names': [name], 'LoadState': 'loaded', 'ActiveState': 'inactive',
            'Job': dbus.Struct((dbus.UInt32(0), dbus.ObjectPath('/')), signature='uo')}, [])
        objects[path].AddProperties('org.freedesktop.systemd1.Service', {
            'Result': 'success', 'ExecMainStatus': dbus.Int32(0)})
    return objects[mock.units[name]]

def end_job(mock, name, result):
    mock.next_job_id += 1
    job = dbus.ObjectPath('/org/freedesktop/systemd1/job/%d' % mock.next_job_id)
    # Sent before the reply, which a client must cope with as well as the other order.
    mock.EmitSignal('org.freedesktop.systemd1.Manager', 'JobRemoved', 'uoss',
                    [dbus.UInt32(mock.next_job_id), job, name, result])
    return job

def setting(mock, key, default):
    return getattr(mock, 'holvane_settings', {}).get(key, default)
)";

// Each added method is sent as a piece of Python of its own, so a body that uses the shared
// functions has to bring their definitions along.
std::string withHelpers(const std::string& body) {
    return std::string(unitHelper) + body;
}

// Tries a real connection, since the socket's file can exist before the daemon listens on it.
bool socketAnswers(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The structure starts zeroed and its last byte is left out of the copy, so the path stays
    // terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    const bool connected =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// Covers the argument types that the added methods take: text as it is, flags as true or false,
// and a list as [a.service b.service]. A value of another type becomes a question mark, so the
// line still shows that an argument was there.
std::string describe(const sdbus::Variant& value) {
    if (value.containsValueOfType<std::string>()) {
        return value.get<std::string>();
    }
    if (value.containsValueOfType<bool>()) {
        return value.get<bool>() ? "true" : "false";
    }
    if (value.containsValueOfType<std::vector<std::string>>()) {
        std::string list = "[";
        for (const std::string& item : value.get<std::vector<std::string>>()) {
            list += (list.size() > 1 ? " " : "") + item;
        }
        return list + "]";
    }
    return "?";
}

}  // namespace

SystemdMock::SystemdMock(With with) {
    const std::string socket = (folder_.path() / "bus").string();
    address_ = "unix:path=" + socket;
    const std::string log = (folder_.path() / "bus.log").string();
    // Copied into a string before the variable is overwritten, because setenv may invalidate what
    // getenv returned. hadAddress_ keeps an unset variable apart from one set to nothing.
    if (const char* previous = std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
        hadAddress_ = true;
        previousAddress_ = previous;
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);

    // With --nofork the daemon stays the very process that was spawned, so stop() can signal it
    // and wait for it by this number.
    daemon_ = spawnLogged(
        {"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address_},
        log);
    // One deadline covers both waits: if the bus takes 10 of the 30 seconds, the mock has 20 left.
    const auto deadline = std::chrono::steady_clock::now() + startBound;
    while (daemon_ > 0 && !socketAnswers(socket) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    // Asked again because the loop also ends at the deadline. On this path connection_ stays null,
    // and the methods that talk to the mock dereference it, so a test has to check ready() first.
    if (daemon_ < 0 || !socketAnswers(socket)) {
        ADD_FAILURE() << "dbus-daemon did not start on " << socket;
        return;
    }
    connection_ = sdbus::createSessionBusConnectionWithAddress(address_);
    if (with == With::busOnly) {
        ready_ = true;
        return;
    }
    // Debian's own interpreter: another python3 on the PATH may lack the module.
    mock_ = spawnLogged(
        {"/usr/bin/python3", "-m", "dbusmock", "--session", "--template", "systemd"}, log);
    // The bus itself is asked who owns the name, as it can answer before the mock is there.
    auto bus = sdbus::createProxy(*connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus");
    bool owned = false;
    while (mock_ > 0 && !owned && std::chrono::steady_clock::now() < deadline) {
        bus->callMethod("NameHasOwner")
            .onInterface("org.freedesktop.DBus")
            .withArguments(std::string(serviceName))
            .storeResultsTo(owned);
        if (!owned) {
            std::this_thread::sleep_for(20ms);
        }
    }
    if (!owned) {
        ADD_FAILURE() << "python3-dbusmock's systemd template did not start";
        return;
    }

    // The dictionary is made at the first call and kept after that, so setting one key leaves the
    // others alone. Keys and values are stored as plain Python strings.
    addMethod(mockInterface, "HolvaneConfigure", "ss", "",
              "self.holvane_settings = getattr(self, 'holvane_settings', {})\n"
              "self.holvane_settings[str(args[0])] = str(args[1])\n");
    // Loads the unit if need be, then points its Job property from the empty pair (0, '/') to a
    // new job object. StartUnit and StopUnit leave that property alone, so the job stays queued.
    addMethod(mockInterface, "HolvaneQueueJob", "ss", "",
              withHelpers("unit = unit_named(self, str(args[0]))\n"
                          "self.next_job_id += 1\n"
                          "job = '/org/freedesktop/systemd1/job/%d' % self.next_job_id\n"
                          "self.AddObject(job, 'org.freedesktop.systemd1.Job', "
                          "{'JobType': str(args[1]), 'State': 'waiting'}, [])\n"
                          // Set in place: the mock cannot announce a change of a struct.
                          "unit.props['org.freedesktop.systemd1.Unit']['Job'] = "
                          "dbus.Struct((dbus.UInt32(self.next_job_id), dbus.ObjectPath(job)), "
                          "signature='uo')\n"));
    // An empty body is enough for a method that has to be answered but changes nothing here.
    addMethod(managerInterface, "Subscribe", "", "", "");
    addMethod(managerInterface, "Reload", "", "", "");
    // File states are kept apart from self.units, so enabling a unit does not load it and GetUnit
    // still refuses it. The two parts of the returned pair are the two outputs of the signature
    // ba(sss).
    addMethod(managerInterface, "EnableUnitFiles", "asbb", "ba(sss)",
              "self.file_states = getattr(self, 'file_states', {})\n"
              "for unit in args[0]:\n"
              "    self.file_states[str(unit)] = 'enabled'\n"
              "ret = (True, [('symlink', 'default.target.wants/' + str(u), str(u)) "
              "for u in args[0]])\n");
    addMethod(managerInterface, "DisableUnitFiles", "asb", "a(sss)",
              "self.file_states = getattr(self, 'file_states', {})\n"
              "for unit in args[0]:\n"
              "    self.file_states[str(unit)] = 'disabled'\n"
              "ret = [('unlink', 'default.target.wants/' + str(u), '') for u in args[0]]\n");
    addMethod(managerInterface, "GetUnitFileState", "s", "s",
              "ret = getattr(self, 'file_states', {}).get(str(args[0]), 'disabled')\n");
    // Looks the name up directly, because unit_named would load the unit instead of reporting it
    // as missing.
    addMethod(managerInterface, "GetUnit", "s", "o",
              "name = str(args[0])\n"
              "if name not in self.units:\n"
              "    raise dbus.exceptions.DBusException('Unit %s not loaded.' % name, "
              "name='org.freedesktop.systemd1.NoSuchUnit')\n"
              "ret = dbus.ObjectPath(self.units[name])\n");
    // A job result other than done forces the state to failed, whatever state_after_start says.
    // With the result left at done and setStateAfterStart("failed", "exit-code", 3), the job
    // succeeds but the unit ends failed with exit status 3. The properties change before end_job
    // sends JobRemoved, so a client that reads them on that signal finds the new state.
    addMethod(managerInterface, "StartUnit", "ss", "o",
              withHelpers("name = str(args[0])\n"
                          "unit = unit_named(self, name)\n"
                          "result = setting(self, 'start_result', 'done')\n"
                          "state = setting(self, 'state_after_start', 'active')\n"
                          "if result != 'done':\n"
                          "    state = 'failed'\n"
                          "unit.UpdateProperties('org.freedesktop.systemd1.Unit', "
                          "{'ActiveState': state})\n"
                          "if state != 'active':\n"
                          "    unit.UpdateProperties('org.freedesktop.systemd1.Service', "
                          "{'Result': setting(self, 'service_result', 'success'), "
                          "'ExecMainStatus': dbus.Int32(int(setting(self, 'exit_status', '0')))})\n"
                          "ret = end_job(self, name, result)\n"));
    // A stop that does not end in done leaves ActiveState as it was, but the job still ends and is
    // announced with its result.
    addMethod(managerInterface, "StopUnit", "ss", "o",
              withHelpers("name = str(args[0])\n"
                          "if name not in self.units:\n"
                          "    raise dbus.exceptions.DBusException('Unit %s not loaded.' % name, "
                          "name='org.freedesktop.systemd1.NoSuchUnit')\n"
                          "result = setting(self, 'stop_result', 'done')\n"
                          "if result == 'done':\n"
                          "    objects[self.units[name]].UpdateProperties("
                          "'org.freedesktop.systemd1.Unit', {'ActiveState': 'inactive'})\n"
                          "ret = end_job(self, name, result)\n"));
    // Done last, so that a test's calls() begins with an empty record.
    clearCalls();
    ready_ = true;
}

// Runs after a failed start too, since the constructor reports the failure and returns without
// throwing; the environment is therefore put back in that case as well.
SystemdMock::~SystemdMock() {
    stopBus();
    if (hadAddress_) {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", previousAddress_.c_str(), 1);
    } else {
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
}

// Goes from client to server: this side's connection, the mock, then the daemon both depend on. A
// test may call it before the destructor does, as the second pass finds a null connection and
// process numbers of -1.
void SystemdMock::stopBus() {
    connection_.reset();
    stop(mock_);
    stop(daemon_);
}

// The check matters beyond skipping work: kill with -1 would signal every process the user may
// signal, and with 0 the test's own group.
void SystemdMock::stop(pid_t& process) {
    if (process > 0) {
        ::kill(process, SIGTERM);
        int status = 0;
        ::waitpid(process, &status, 0);
        // Forgets the number once the process is reaped, since the system may give it to another
        // one.
        process = -1;
    }
}

void SystemdMock::addMethod(const std::string& interface, const std::string& name,
                            const std::string& inSignature, const std::string& outSignature,
                            const std::string& code) const {
    auto proxy = sdbus::createProxy(*connection_, serviceName, managerPath);
    proxy->callMethod("AddMethod")
        .onInterface(mockInterface)
        .withArguments(interface, name, inSignature, outSignature, code);
}

// Every setting travels as text, which is why the exit status is written with to_string here and
// read back with int() in StartUnit. A setting holds for all later jobs until it is set again.
void SystemdMock::configure(const std::string& key, const std::string& value) const {
    auto proxy = sdbus::createProxy(*connection_, serviceName, managerPath);
    proxy->callMethod("HolvaneConfigure").onInterface(mockInterface).withArguments(key, value);
}

void SystemdMock::setStartResult(const std::string& result) {
    configure("start_result", result);
}

void SystemdMock::setStateAfterStart(const std::string& state, const std::string& serviceResult,
                                     int exitStatus) {
    configure("state_after_start", state);
    configure("service_result", serviceResult);
    configure("exit_status", std::to_string(exitStatus));
}

void SystemdMock::setStopResult(const std::string& result) {
    configure("stop_result", result);
}

void SystemdMock::queueJob(const std::string& unit, const std::string& type) {
    auto proxy = sdbus::createProxy(*connection_, serviceName, managerPath);
    proxy->callMethod("HolvaneQueueJob").onInterface(mockInterface).withArguments(unit, type);
}

std::vector<std::string> SystemdMock::calls() const {
    auto proxy = sdbus::createProxy(*connection_, serviceName, managerPath);
    // Each record holds a time, the method's name and its arguments; the time is not used.
    std::vector<sdbus::Struct<uint64_t, std::string, std::vector<sdbus::Variant>>> recorded;
    proxy->callMethod("GetCalls").onInterface(mockInterface).storeResultsTo(recorded);
    std::vector<std::string> lines;
    for (const auto& entry : recorded) {
        const std::string& method = entry.get<1>();
        // The test's own controls on the mock are not calls to a service manager, so they are left
        // out.
        if (method.starts_with("Holvane")) {
            continue;
        }
        std::string line = method;
        for (const sdbus::Variant& argument : entry.get<2>()) {
            line.append(" ").append(describe(argument));
        }
        lines.push_back(line);
    }
    return lines;
}

void SystemdMock::clearCalls() {
    auto proxy = sdbus::createProxy(*connection_, serviceName, managerPath);
    proxy->callMethod("ClearCalls").onInterface(mockInterface);
}
