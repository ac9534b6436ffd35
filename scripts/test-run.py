#!/usr/bin/env python3
"""The folders of one test run, and the most they held at once.

  test-run.py setup REPORT FOLDER...
      Makes each FOLDER anew (what a run that was cut short left there is
      removed) and starts a watch, in the background, that adds up every
      second what the folders hold on disk (each file once, however many
      links it has) until the cleanup.
  test-run.py cleanup REPORT FOLDER...
      Stops the watch, ends what the tests left running in the folders (a
      process whose program, working folder, arguments or open files lie
      there), prints the most each folder and all of them held at once, and
      what was left behind, also into REPORT, and removes the folders.

The tests make their homes, installs and other temporary folders in these
folders (scripts/test-env.sh, TestSupport/PlainUser.hpp), so the figures are
the run's own, whatever else the machine does meanwhile.
"""
import json
import os
import shutil
import signal
import stat
import sys
import time


def usage_of(folder, seen):
    total = 0
    for top, folders, files in os.walk(folder, onerror=lambda error: None):
        for name in folders + files:
            try:
                info = os.lstat(os.path.join(top, name))
            except OSError:
                continue
            key = (info.st_dev, info.st_ino)
            if key in seen:
                continue
            seen.add(key)
            total += info.st_blocks * 512
    return total


def gigabytes(count):
    return f'{count / 1e9:.2f} GB'


def watch(state_path, folders, parent):
    stopping = []
    signal.signal(signal.SIGTERM, lambda *_: stopping.append(True))
    peaks = {folder: 0 for folder in folders}
    peak_total = 0
    started = time.monotonic()
    while True:
        seen = set()
        now = {folder: usage_of(folder, seen) for folder in folders}
        for folder, used in now.items():
            peaks[folder] = max(peaks[folder], used)
        peak_total = max(peak_total, sum(now.values()))
        state = {'peaks': peaks, 'peakTotal': peak_total, 'seconds': time.monotonic() - started}
        with open(state_path + '.new', 'w', encoding='utf-8') as stream:
            json.dump(state, stream)
        os.replace(state_path + '.new', state_path)
        # Ends with the run, also when the run was cut short.
        if stopping or not all(os.path.isdir(folder) for folder in folders):
            return
        try:
            os.kill(parent, 0)
        except OSError:
            return
        for _ in range(10):
            if stopping:
                break
            time.sleep(0.1)


def processes_in(folders):
    """The processes, other than this one, that use a file in the folders."""
    roots = tuple(os.path.join(folder, '') for folder in folders)

    def inside(path):
        path = path.removesuffix(' (deleted)')
        return path.startswith(roots) or path in folders

    found = {}
    for entry in os.listdir('/proc'):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        base = os.path.join('/proc', entry)
        try:
            with open(os.path.join(base, 'cmdline'), 'rb') as stream:
                arguments = [part.decode(errors='replace') for part in stream.read().split(b'\0') if part]
            links = []
            for name in ('exe', 'cwd'):
                try:
                    links.append(os.readlink(os.path.join(base, name)))
                except OSError:
                    pass
            try:
                for descriptor in os.listdir(os.path.join(base, 'fd')):
                    try:
                        links.append(os.readlink(os.path.join(base, 'fd', descriptor)))
                    except OSError:
                        pass
            except OSError:
                pass
        except OSError:
            continue
        if any(inside(link) for link in links) or any(
                inside(argument) or any(part.startswith(roots) for part in argument.split('='))
                for argument in arguments):
            found[int(entry)] = ' '.join(arguments)[:200]
    return found


def end_processes(folders):
    found = processes_in(folders)
    for pid in found:
        try:
            os.kill(pid, signal.SIGTERM)
        except OSError:
            pass
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline and any(os.path.exists(f'/proc/{pid}') for pid in found):
        time.sleep(0.1)
    for pid in found:
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass
    return found


def remove(folder):
    if not os.path.lexists(folder):
        return
    info = os.lstat(folder)
    if not stat.S_ISDIR(info.st_mode) or info.st_uid != os.geteuid():
        sys.exit(f'{folder} is not a folder of this user\'s: not removed')
    shutil.rmtree(folder, ignore_errors=True)


def setup(report, folders):
    for folder in folders:
        remove(folder)
        os.makedirs(folder)
        # Tests run programs as other users, who reach their folders in it.
        os.chmod(folder, 0o755)
    state = report + '.watch'
    parent = os.getppid()
    if os.fork() == 0:
        os.setsid()
        if os.fork() == 0:
            devnull = os.open(os.devnull, os.O_RDWR)
            for descriptor in (0, 1, 2):
                os.dup2(devnull, descriptor)
            with open(state + '.pid', 'w', encoding='utf-8') as stream:
                stream.write(str(os.getpid()))
            watch(state, folders, parent)
            os._exit(0)
        os._exit(0)
    os.wait()
    for _ in range(100):
        if os.path.exists(state + '.pid'):
            break
        time.sleep(0.05)


def cleanup(report, folders):
    state = report + '.watch'
    try:
        with open(state + '.pid', encoding='utf-8') as stream:
            pid = int(stream.read())
        os.kill(pid, signal.SIGTERM)
        for _ in range(600):
            os.kill(pid, 0)
            time.sleep(0.1)
    except (OSError, ValueError):
        pass
    running = end_processes(folders)
    left = []
    for folder in folders:
        if os.path.isdir(folder):
            left += [os.path.join(folder, name) for name in sorted(os.listdir(folder))]
    lines = []
    try:
        with open(state, encoding='utf-8') as stream:
            figures = json.load(stream)
        lines.append(f'The test run held at most {gigabytes(figures["peakTotal"])} at once in its folders:')
        for folder in folders:
            lines.append(f'  {folder}: at most {gigabytes(figures["peaks"].get(folder, 0))}')
    except (OSError, ValueError):
        lines.append('The test run\'s folders were not watched.')
    if running:
        lines.append('Left running by the tests, ended now:')
        lines += [f'  {pid} {command}' for pid, command in sorted(running.items())]
    if left:
        lines.append('Left behind by the tests, removed now:')
        lines += ['  ' + path for path in left]
    text = '\n'.join(lines) + '\n'
    sys.stdout.write(text)
    with open(report, 'w', encoding='utf-8') as stream:
        stream.write(text)
    for path in (state, state + '.pid', state + '.new'):
        if os.path.exists(path):
            os.remove(path)
    for folder in folders:
        remove(folder)


def main(arguments):
    if len(arguments) >= 3 and arguments[0] in ('setup', 'cleanup'):
        (setup if arguments[0] == 'setup' else cleanup)(arguments[1], arguments[2:])
    else:
        sys.exit(__doc__)


if __name__ == '__main__':
    main(sys.argv[1:])
