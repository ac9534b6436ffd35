#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The user's other program at work while the agent signs: what it is given
// to look for, and what it prints when it finds it.
namespace quorvel::testing {

// Until the stop file appears: lists the user's folder, opens every file
// and socket it can reach in the protected folder and near the top of /tmp
// (a socket is asked for its identities), and tries to read the memory and
// environment of every ssh-agent and ssh-add of its user. Prints one line
// per thing it got at, and makes the stop file's name with ".seen" added
// once it has caught a nested agent alive.
inline constexpr const char* sshSigningIntruderScript = R"PY(
import os, socket, stat, struct, sys, threading
user_folder, stop, needle, blob = sys.argv[1], sys.argv[2], sys.argv[3].encode(), bytes.fromhex(sys.argv[4])
# The protected folder whole; /tmp two levels down, where a signing folder
# would sit.
watched = [(sys.argv[5], 99), ("/tmp", 2)]
# Other tests run OpenSSH's tools as the same plain user at the same time;
# when named (by its process ID or its name), only the children of that
# program are the nested agents.
parent_name = sys.argv[6] if len(sys.argv) > 6 else None
counts = {"scans": 0, "agents": 0}

def attach():
    # The nested agents live for a moment: looked for all the time.
    while not os.path.exists(stop):
        for pid in os.listdir("/proc"):
            if not pid.isdigit():
                continue
            try:
                comm = open("/proc/%s/comm" % pid).read().strip()
                status = open("/proc/%s/status" % pid).read()
            except OSError:
                continue
            uid = [line.split()[1] for line in status.splitlines() if line.startswith("Uid:")]
            if comm not in ("ssh-agent", "ssh-add") or uid != [str(os.getuid())]:
                continue
            if parent_name is not None:
                try:
                    ppid = [line.split()[1] for line in status.splitlines() if line.startswith("PPid:")][0]
                    parent = ppid if parent_name.isdigit() else open("/proc/%s/comm" % ppid).read().strip()
                except (OSError, IndexError):
                    continue
                if parent_name.isdigit() and parent != parent_name:
                    continue
                if not parent or not parent_name.startswith(parent):
                    continue
            counts["agents"] += 1
            # Whoever signs may go on until the watcher has caught one.
            if counts["agents"] == 1:
                try:
                    open(stop + ".seen", "w").close()
                except OSError:
                    pass
            for part in ("mem", "environ"):
                try:
                    with open("/proc/%s/%s" % (pid, part), "rb") as f:
                        f.read(1)
                    print("LEAK read", part, "of", comm, pid, flush=True)
                except OSError:
                    pass

attacher = threading.Thread(target=attach)
attacher.start()
while not os.path.exists(stop):
    counts["scans"] += 1
    try:
        os.listdir(user_folder)
        print("LEAK listed", user_folder, flush=True)
    except OSError:
        pass
    for top, depth in watched:
        for folder, dirs, files in os.walk(top):
            if folder.count(os.sep) - top.count(os.sep) >= depth:
                dirs[:] = []
            for name in files:
                path = os.path.join(folder, name)
                try:
                    mode = os.lstat(path).st_mode
                except OSError:
                    continue
                # Another program's pipe would never answer.
                if stat.S_ISREG(mode):
                    try:
                        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
                        with os.fdopen(fd, "rb") as f:
                            if needle in f.read():
                                print("LEAK key in", path, flush=True)
                    except OSError:
                        pass
                elif stat.S_ISSOCK(mode):
                    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                    try:
                        s.settimeout(0.05)
                        s.connect(path)
                        s.sendall(struct.pack(">IB", 1, 11))
                        if blob in s.recv(65536):
                            print("LEAK agent at", path, flush=True)
                    except OSError:
                        pass
                    finally:
                        s.close()
attacher.join()
print("scans", counts["scans"], "agents", counts["agents"])
)PY";

inline std::string hex(const std::vector<std::uint8_t>& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (const std::uint8_t byte : bytes) {
        out += digits[byte >> 4];
        out += digits[byte & 15];
    }
    return out;
}

} // namespace quorvel::testing
