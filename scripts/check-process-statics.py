#!/usr/bin/env python3
"""Checks that the libraries keep no mutable object of their own for the
whole process: state belongs to the object that uses it, or to one that a
program's startup (its composition root) makes and hands on.

Usage: check-process-statics.py <source root> <folder>...

In the .cpp and .hpp files below each folder (not under tests/, bench/,
fuzz/ or programs/, and not a file with a program's main), it fails on

- a `static` variable that is not const: function-local, or a class's
  static data member (`static std::mutex lock;`, `static QHash<...> cache;`,
  `static Foo* const shared = new Foo;`), and
- a variable at namespace scope (a declaration that starts at the first
  column) that is not const, static or not,

unless it is one of the kept ones below, each with its reason. A kept entry
that matches nothing any more fails too, so the list stays short.

Left alone on purpose: constexpr, const and constinit-const objects
(immutable tables), thread_local variables (each thread's own), and the
`platform::ProcessWide<T>` slots, which hold what a composition root
installs and own nothing.

Limits: it reads text, not C++. Comments and string literals are blanked
first; then each declaration must sit on one line up to its `;`, `{` or
`=` (a wrapped one is not seen), a `static T name(...)` counts as a
variable only when its parentheses hold no `type name` pair (else it is
taken for a function declaration), and a type is words, `::`, `<>`, `,`,
`*`, `&` and `()` inside angle brackets. What a macro declares is not seen.
"""
import os
import re
import sys

SKIPPED_FOLDERS = {'tests', 'bench', 'fuzz', 'programs'}
MAIN = re.compile(r'^\s*int\s+main\s*\(', re.MULTILINE)

TYPE = r'(?:[\w:]+(?:<(?:[^<>;]|<[^<>;]*>)*>)?(?:\s*(?:\*|&|\bconst\b))*\s+)+'
LOCAL = re.compile(r'^(?P<indent>\s*)static\s+(?!constexpr\b|const\b|constinit\s+const\b|inline\s+constexpr\b'
                   r'|inline\s+const\b|thread_local\b)(?P<type>' + TYPE + r')(?P<name>\w+)(?:\[\w*\])?\s*'
                   r'(?P<rest>;|\{|=(?!=)|\((?P<args>[^;(){}]*)\)\s*;)')
GLOBAL = re.compile(r'^(?!static\b|constinit\b|extern\b|using\b|typedef\b|return\b|namespace\b|class\b|struct\b'
                    r'|enum\b|template\b|friend\b|const\b|constexpr\b|inline\b|thread_local\b|case\b|default\b'
                    r'|public\b|private\b|protected\b|goto\b|delete\b|throw\b|co_return\b)'
                    r'(?P<type>' + TYPE + r')(?P<name>\w+)(?:\[\w*\])?\s*(?P<rest>;|\{[^}]*\}\s*;|=[^=][^;]*;)\s*$')
STATIC_GLOBAL = re.compile(r'^(?:static|constinit)\s+(?!constexpr\b|const\b|thread_local\b)(?P<type>' + TYPE +
                           r')(?P<name>\w+)(?:\[\w*\])?\s*(?P<rest>;|\{[^}]*\}\s*;|=[^=][^;]*;)\s*$')
PARAMETER = re.compile(r'[\w>]\s*[*&]*\s+[*&]*\w')

# (path under the root, variable name, why it stays one for the process)
FILE_LOCK = ('the in-process half of a file lock: flock and fcntl locks do not keep two threads of one '
             'process apart, so every instance over the same file takes this one first')
SERIAL = 'a serial number unique in the process: a counter per instance would hand out one twice'
SIGNAL = 'reached from a signal or fork handler, which can reach nothing else'
SYSTEM = 'the one object over a resource the system gives the process once'
ARGV = 'QApplication keeps its argc and argv for its life, which outlasts the host that makes it'
FORMATS = 'ICU formats per time zone, each built once and used under the lock: building costs far more than using'
SHARED_FILE = ('the connections of a process to one SQLite file: POSIX locks are the whole process\'s, so a '
               'second set of descriptors over the file, closed, would drop the locks of the first')
KEPT = [
    ('Platform/CloudKit/RecordStore.cpp', 'mutex', SHARED_FILE),
    ('Platform/CloudKit/RecordStore.cpp', 'open', SHARED_FILE),
    ('KeysteadBridge/Activity/AgentCommandHistoryStore.cpp', 'lock', FILE_LOCK),
    ('KeysteadBridge/Activity/AgentFileActivityStore.cpp', 'lock', FILE_LOCK),
    ('KeysteadBridge/Activity/AgentLineageStore.cpp', 'lock', FILE_LOCK),
    ('KeysteadBridge/Activity/AgentNetworkActivityStore.cpp', 'lock', FILE_LOCK),
    ('KeysteadBridge/Activity/InjectedProcessTreeStore.cpp', 'lock', FILE_LOCK),
    ('KeysteadBridge/Authority/KeychainAuthorityStore.cpp', 'lock', FILE_LOCK),
    ('KeysteadBridge/Automation/SSHAutomationExecutionLeaseAuthority.cpp', 'lock', FILE_LOCK),
    ('KeysteadBridge/MCP/Upstream/MCPPreparedFileChange.cpp', 'lock', FILE_LOCK),
    ('KeysteadBridge/SSHJIT/SSHAutomationGrantStore.cpp', 'lock', FILE_LOCK),
    ('KeysteadBridge/SSHJIT/SSHJITGrantAuthority.cpp', 'lock', FILE_LOCK),
    ('KeysteadBridge/Terminal/TerminalPairingStore.cpp', 'lock', FILE_LOCK),
    ('KeysteadData/Keychain/LegacyICloudSyncReconciler.cpp', 'lock', FILE_LOCK),
    ('QuorvelBridgeHost/Grants/AgentJITGrantStore.cpp', 'lock', FILE_LOCK),
    ('KeysteadData/Metadata/SplicedArrayText.hpp', 'revisions', SERIAL),
    ('KeysteadData/Vault/VaultMetadataStore.cpp', 'serials', SERIAL),
    ('KeysteadData/Vault/VaultRepository.cpp', 'handovers', SERIAL),
    ('Platform/Net/HTTPServer.cpp', 'nextIdentity', SERIAL),
    ('Platform/Notifications/DistributedNotificationCenter.cpp', 'counter',
     SERIAL + ' (each centre over one folder needs a socket name of its own)'),
    ('Platform/UserDefaults/UserDefaults.cpp', 'gLastReadTogether', SERIAL),
    ('KeysteadBridge/Audit/BridgeAuditLogger.cpp', 'forkCount', SIGNAL),
    ('Platform/Files/PathWatch.cpp', 'gForkedFromWatcher', SIGNAL),
    ('Platform/Keychain/EmbeddedKeychainStore.hpp', 'lock', SIGNAL + ': the fork handlers stop every copier'),
    ('Platform/Keychain/EmbeddedKeychainStore.hpp', 'copiers', SIGNAL + ': the fork handlers stop every copier'),
    ('Platform/ProcessTrace/TracedCommand.cpp', 'gForwardTo', SIGNAL),
    ('Platform/ProcessTrace/TracedCommand.cpp', 'gSurvivors', SIGNAL),
    ('Platform/ProcessTrace/TracedCommand.cpp', 'gForSurvivors', SIGNAL),
    ('Tools/quorvel-mcp/Client/MCPProxyCommand.cpp', 'stopRequested', SIGNAL),
    ('Platform/Files/PathWatch.cpp', 'watcher', SYSTEM + ': one inotify queue and its thread, never destroyed '
     'because watches in static objects may outlive any order'),
    ('Platform/Net/HTTPClient.cpp', 'all', SYSTEM + ': the one reminder thread of the idle sessions'),
    ('Platform/ServiceManagement/ListeningSocket.cpp', 'mutex', SYSTEM + ': the sockets systemd passed in'),
    ('Platform/ServiceManagement/ListeningSocket.cpp', 'adopted', SYSTEM + ': the sockets systemd passed in'),
    ('Platform/Log/Log.cpp', 'level', SYSTEM + ': the level QUORVEL_LOG_LEVEL sets for the process'),
    ('Platform/Log/Log.cpp', 'mutex', SYSTEM + ': standard error, whole lines at a time'),
    ('Platform/Crypto/Crypto.cpp', 'instance', SYSTEM + ': the kernel\'s random source; it keeps no state'),
    ('Platform/Files/Date.cpp', 'instance', SYSTEM + ': the system clock; it keeps no state'),
    ('Platform/Crypto/AEAD.cpp', 'fetched', 'a cipher OpenSSL fetches once and then only reads'),
    ('Platform/Crypto/ChaCha20Poly1305.cpp', 'fetched', 'a cipher OpenSSL fetches once and then only reads'),
    ('Platform/ProcessInfo/ProcessInfo.cpp', 'cache', 'boot times, which stay as they are for the boot'),
    ('Platform/ProcessInfo/ProcessInfo.cpp', 'value', 'the running boot\'s time, which stays as it is'),
    ('Platform/Net/HTTPServer.cpp', 'diagnosticsWork', 'whether the system\'s socket diagnostics answer, '
     'which stays as it is for the process'),
    ('Platform/ProtectionBoundary/ProtectionBoundary.cpp', 'logged', 'the development-mode notice, logged once '
     'for the process'),
    ('Platform/Text/DateFormat.cpp', 'lock', FORMATS),
    ('Platform/Text/DateFormat.cpp', 'formats', FORMATS),
    ('KeysteadUI/Kit/Widgets/KitViews.cpp', 'installed', 'mirrors QAccessible\'s own list of factories, '
     'which is the process\'s: a second install would add the factory twice'),
    ('Quorvel/ApprovalHost/ApprovalHost.cpp', 'applicationArgc', ARGV),
    ('Quorvel/ApprovalHost/ApprovalHost.cpp', 'applicationName', ARGV),
    ('Quorvel/ApprovalHost/ApprovalHost.cpp', 'applicationArgv', ARGV),
    ('KeysteadUI/Kit/Widgets/KitTheme.cpp', 'theme', 'the look every widget paints with, beside the process\'s '
     'QApplication palette and style it sets; widgets and tests reach it without a composition root'),
    ('QuorvelBridgeHost/MCPHTTPProxyServer/MCPHTTPSpareThreads.cpp', 'threads', 'detached threads that may still '
     'wait on an approval when the process ends; an owner would have to join them'),
]


def blanked(text):
    """`text` with comments and the insides of string and character
    literals turned into spaces, line breaks kept."""
    out = []
    at = 0
    pattern = re.compile(r'//[^\n]*|/\*.*?\*/|R"(?P<tag>[^(\s]*)\(.*?\)(?P=tag)"|"(?:\\.|[^"\\\n])*"'
                         r"|'(?:\\.|[^'\\\n])*'", re.DOTALL)
    for match in pattern.finditer(text):
        out.append(text[at:match.start()])
        piece = match.group(0)
        if piece.startswith(('"', "'", 'R"')):
            out.append(piece[0] + re.sub(r'[^\n]', ' ', piece[1:-1]) + piece[-1])
        else:
            out.append(re.sub(r'[^\n]', ' ', piece))
        at = match.end()
    out.append(text[at:])
    return ''.join(out)


def mutable_statics(text):
    """Yields (line, name, declaration) for each mutable static of `text`."""
    for number, line in enumerate(blanked(text).split('\n'), start=1):
        match = LOCAL.match(line)
        if match:
            args = match.group('args')
            if args is not None and (not args.strip() or PARAMETER.search(args)):
                continue  # a function declaration
            yield number, match.group('name'), line.strip()
            continue
        match = STATIC_GLOBAL.match(line) or GLOBAL.match(line)
        if match and 'ProcessWide<' not in match.group('type'):
            yield number, match.group('name'), line.strip()


def library_sources(root, folders):
    for folder in folders:
        for directory, subfolders, names in os.walk(os.path.join(root, folder)):
            subfolders[:] = sorted(name for name in subfolders if name not in SKIPPED_FOLDERS)
            for name in sorted(names):
                if name.endswith(('.cpp', '.hpp')):
                    yield os.path.join(directory, name)


def check(root, folders, kept=KEPT):
    """Returns the failures: mutable statics not kept, and kept entries
    that no longer match one."""
    failures = []
    used = set()
    for path in library_sources(root, folders):
        relative = os.path.relpath(path, root)
        with open(path, encoding='utf-8') as source:
            text = source.read()
        if MAIN.search(text):
            continue
        for line, name, declaration in mutable_statics(text):
            allowed = [index for index, (where, kept_name, _) in enumerate(kept)
                       if where == relative and kept_name == name]
            if allowed:
                used.update(allowed)
                continue
            failures.append(f'{relative}:{line}: "{declaration}" is state of the whole process: make it a '
                            f'member of its user, or of an object the program\'s startup makes and hands on')
    for index, (where, name, _) in enumerate(kept):
        if index not in used:
            failures.append(f'{where}: the kept static "{name}" is gone; drop it from KEPT')
    return failures


def main(argv):
    if len(argv) < 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    failures = check(argv[1], argv[2:])
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
