/*
 * Composes the text of the systemd user units and touches neither disk nor service manager.
 * `units` gives a socket and the service it starts, `sessionService` a service that stands alone
 * and starts with the session. The helper path, the role and the socket path pass through
 * `UnitFileValue` first, and a single refusal yields no unit at all.
 */
#include "Quorvel/Registration/ServiceUnits.hpp"

#include "Platform/ServiceManagement/UnitFileValue.hpp"

namespace quorvel::ServiceUnits {

// "Quorvel.Bridge" becomes "Quorvel.Bridge.socket". The name serves both as the unit's file name
// and in the `Requires=` line of the service, so the two must come from here.
std::string socketUnit(std::string_view label) {
    return std::string(label) + ".socket";
}

std::string serviceUnit(std::string_view label) {
    return std::string(label) + ".service";
}

std::optional<std::vector<platform::UnitFile>> units(std::string_view label, std::string_view role,
                                                     const std::filesystem::path& helperPath,
                                                     const std::filesystem::path& socketPath) {
    namespace Value = platform::UnitFileValue;
    // A relative helper path is refused before it is converted. The helper and the socket are
    // converted differently because systemd splits `ExecStart=` into words, while `ListenStream=`
    // takes the path as one value.
    const auto helper = helperPath.is_absolute() ? Value::commandWord(helperPath.native()) : std::nullopt;
    const auto socket = Value::path(socketPath.native());
    const auto environment = Value::environmentAssignment("QUORVEL_ROLE", role);
    if (!helper || !socket || !environment) {
        return std::nullopt;
    }
    // The two units name each other: `Service=` tells the socket what to start, and `Requires=`
    // brings the socket up when the service is started directly. The modes keep the socket and any
    // folder made for it to the user alone.
    const std::string name(label);
    // The service has no [Install] section: only a connection to the socket
    // starts it.
    return std::vector<platform::UnitFile>{
        {socketUnit(label),
         "[Unit]\nDescription=" + name + "\n\n[Socket]\nListenStream=" + *socket +
             "\nSocketMode=0600\nDirectoryMode=0700\nFileDescriptorName=" + std::string(socketName) +
             "\nService=" + serviceUnit(label) + "\n\n[Install]\nWantedBy=sockets.target\n"},
        {serviceUnit(label), "[Unit]\nDescription=" + name + "\nRequires=" + socketUnit(label) +
                                 "\n\n[Service]\nType=simple\nExecStart=" + *helper +
                                 "\nEnvironment=" + *environment + "\n"},
    };
}

// No socket unit takes part, so the text has no `Requires=` line, and the `[Install]` section is
// what lets the service be enabled at all.
std::optional<platform::UnitFile> sessionService(std::string_view label, std::string_view role,
                                                 const std::filesystem::path& helperPath) {
    namespace Value = platform::UnitFileValue;
    const auto helper = helperPath.is_absolute() ? Value::commandWord(helperPath.native()) : std::nullopt;
    const auto environment = Value::environmentAssignment("QUORVEL_ROLE", role);
    if (!helper || !environment) {
        return std::nullopt;
    }
    const std::string name(label);
    return platform::UnitFile{serviceUnit(label), "[Unit]\nDescription=" + name +
                                                      "\n\n[Service]\nType=simple\nExecStart=" + *helper +
                                                      "\nEnvironment=" + *environment +
                                                      "\n\n[Install]\nWantedBy=default.target\n"};
}

} // namespace quorvel::ServiceUnits
