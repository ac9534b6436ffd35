#!/usr/bin/env python3
"""The test run's one install of the build, and the walks' views of it.

  test-install.py setup BUILD FOLDER GROUP
      Installs BUILD (`cmake --install`) into FOLDER/prefix, as root behind
      a boundary of the run's own (the group GROUP, a protected and a socket
      folder in FOLDER), and records what it installed.
  test-install.py view FOLDER PREFIX PROTECTED SOCKETS [--copy]
      Lays out PREFIX as FOLDER's install, each large file a hard link to
      the installed one (with --copy, a copy of it), the files that name the
      prefix rewritten to name PREFIX, and a manifest of PREFIX's own that
      names the protected folder PROTECTED and the socket folder SOCKETS
      ("-" for none); as root, draws both folders as the install draws its
      own. A walk then runs the install's programs from PREFIX with data of
      its own, and the run holds one copy of the build.
  test-install.py cleanup FOLDER GROUP
      Fails, naming them, when files of the install have changed since it
      was made (a test that wrote through a view's link), then removes
      FOLDER and, as root, the group.

FOLDER/ready marks a finished install; FOLDER/install.log holds what the
install printed, FOLDER/group the group's name, and FOLDER/test-install.py
this script, which the tests run to make their views.
"""
import json
import os
import shutil
import stat
import subprocess
import sys
import time

MANIFEST = os.path.join('share', 'quorvel', 'code-identity.json')
# Test hook: the walks drive headless Chromium over DevTools as the person's
# browser, which the app's opener starts; this marker, root's in a
# root-protected install alone, lets the app ask about it instead of refusing
# it. Only the suite's installer writes it, never `cmake --install`.
PORTAL_TEST_HOOK = os.path.join('share', 'quorvel', 'test-hooks', 'portal-trusts-browsers-it-opens')
# Smaller files are copied into a view (text among them may name the
# prefix); larger ones, the programs, are linked.
LINKED_FROM = 1 << 20


def fail(message):
    print(message, file=sys.stderr)
    sys.exit(1)


def remove_tree(path):
    if not os.path.lexists(path):
        return
    info = os.lstat(path)
    if not stat.S_ISDIR(info.st_mode) or info.st_uid != os.geteuid():
        fail(f'{path} is not a folder of this user\'s: not removed')
    shutil.rmtree(path)


def describe(prefix):
    """Every entry under prefix with what a write, a change of owner or
    mode, or a replacement would move."""
    entries = {}
    for top, folders, files in os.walk(prefix):
        for name in folders + files:
            path = os.path.join(top, name)
            info = os.lstat(path)
            entries[os.path.relpath(path, prefix)] = [
                stat.S_IFMT(info.st_mode), stat.S_IMODE(info.st_mode), info.st_uid, info.st_gid,
                info.st_size if not stat.S_ISDIR(info.st_mode) else 0,
                info.st_mtime_ns if not stat.S_ISDIR(info.st_mode) else 0, info.st_ino]
    return entries


def setup(build, folder, group):
    remove_tree(folder)
    os.mkdir(folder)
    os.chmod(folder, 0o755)
    environment = dict(os.environ)
    environment.update(QUORVEL_BOUNDARY_GROUP=group,
                       QUORVEL_PROTECTED_FOLDER=os.path.join(folder, 'protected'),
                       QUORVEL_SOCKET_FOLDER=os.path.join(folder, 'sockets'))
    prefix = os.path.join(folder, 'prefix')
    started = time.monotonic()
    done = subprocess.run(['cmake', '--install', build, '--prefix', prefix], env=environment,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, check=False)
    with open(os.path.join(folder, 'install.log'), 'w', encoding='utf-8') as log:
        log.write(done.stdout)
    if done.returncode != 0:
        fail(done.stdout + '\nthe install failed')
    if os.geteuid() == 0:
        write_test_hooks(prefix)
    with open(os.path.join(folder, 'group'), 'w', encoding='utf-8') as named:
        named.write(group + '\n')
    with open(os.path.join(folder, 'record.json'), 'w', encoding='utf-8') as record:
        json.dump(describe(prefix), record)
    shutil.copyfile(os.path.abspath(__file__), os.path.join(folder, 'test-install.py'))
    views = os.path.join(folder, 'views')
    os.mkdir(views)
    os.chmod(views, 0o755)
    size = sum(os.lstat(os.path.join(top, name)).st_size
               for top, _, files in os.walk(prefix) for name in files)
    open(os.path.join(folder, 'ready'), 'w', encoding='utf-8').close()
    print(f'Installed {build} into {prefix}: {size / 1e9:.2f} GB in {time.monotonic() - started:.1f} s')


def write_test_hooks(prefix):
    marker = os.path.join(prefix, PORTAL_TEST_HOOK)
    folder = os.path.dirname(marker)
    os.makedirs(folder, exist_ok=True)
    os.chmod(folder, 0o755)
    with open(marker, 'w', encoding='utf-8') as written:
        written.write('Test hook of the test suite\'s own install.\n')
    os.chmod(marker, 0o644)


def boundary_folder(path, group_id, mode):
    if os.path.islink(path) or (os.path.exists(path) and not os.path.isdir(path)):
        fail(f'{path} is not a folder')
    os.makedirs(path, exist_ok=True)
    os.chown(path, 0, group_id)
    os.chmod(path, mode)


def view(folder, prefix, protected, sockets, copy):
    source = os.path.realpath(os.path.join(folder, 'prefix'))
    if not os.path.exists(os.path.join(folder, 'ready')):
        fail(f'{folder} holds no finished install')
    if os.path.lexists(prefix):
        fail(f'{prefix} exists already')
    target = os.path.join(os.path.realpath(os.path.dirname(prefix)), os.path.basename(prefix))
    old, new = source.encode(), target.encode()

    def place(path, info, make):
        make()
        os.lchown(path, info.st_uid, info.st_gid)
        if not stat.S_ISLNK(info.st_mode):
            # After the owner: a change of owner clears set-group-ID.
            os.chmod(path, stat.S_IMODE(info.st_mode))

    for top, folders, files in os.walk(source):
        relative = os.path.relpath(top, source)
        here = os.path.normpath(os.path.join(target, relative))
        place(here, os.lstat(top), lambda: os.mkdir(here))
        for name in sorted(folders + files):
            path = os.path.join(top, name)
            info = os.lstat(path)
            destination = os.path.join(here, name)
            if stat.S_ISDIR(info.st_mode) or os.path.normpath(os.path.join(relative, name)) == MANIFEST:
                continue
            if stat.S_ISLNK(info.st_mode):
                pointed = os.readlink(path).replace(source, target)
                place(destination, info, lambda: os.symlink(pointed, destination))
            elif info.st_size >= LINKED_FROM:
                if copy:
                    place(destination, info, lambda: shutil.copyfile(path, destination))
                else:
                    os.link(path, destination)
            else:
                with open(path, 'rb') as stream:
                    content = stream.read()
                # Text that names the prefix (the bridge's unit templates)
                # names the view's; a program is copied as it is.
                if b'\0' not in content:
                    content = content.replace(old, new)

                def write(content=content, destination=destination):
                    with open(destination, 'xb') as stream:
                        stream.write(content)
                place(destination, info, write)

    manifest_path = os.path.join(source, MANIFEST)
    with open(manifest_path, encoding='utf-8') as stream:
        manifest = json.load(stream)
    for entry in manifest.get('executables', []):
        entry['path'] = entry['path'].replace(source, target)
        # The file it names is a link to the installed one, whose status
        # time the links move: no record of it holds.
        entry.pop('file', None)
    manifest['protectedFolder'] = protected
    if sockets == '-':
        manifest.pop('socketFolder', None)
    else:
        manifest['socketFolder'] = sockets
    written = os.path.join(target, MANIFEST)

    def write_manifest():
        with open(written, 'x', encoding='utf-8') as stream:
            json.dump(manifest, stream, indent=2)
            stream.write('\n')
    place(written, os.lstat(manifest_path), write_manifest)

    if os.geteuid() == 0 and manifest.get('boundaryGroup'):
        import grp
        try:
            group_id = grp.getgrnam(manifest['boundaryGroup']).gr_gid
        except KeyError:
            return
        boundary_folder(protected, group_id, 0o2770)
        if sockets != '-':
            boundary_folder(sockets, group_id, 0o2771)


def cleanup(folder, group):
    changed = []
    record_path = os.path.join(folder, 'record.json')
    prefix = os.path.join(folder, 'prefix')
    if os.path.exists(record_path):
        with open(record_path, encoding='utf-8') as stream:
            recorded = json.load(stream)
        now = describe(prefix)
        for path in sorted(set(recorded) | set(now)):
            if path not in now:
                changed.append(f'{path}: removed')
            elif path not in recorded:
                changed.append(f'{path}: added')
            elif recorded[path] != now[path]:
                changed.append(f'{path}: changed (type, mode, owner, group, size, time, file: '
                               f'{recorded[path]} then {now[path]})')
    remove_tree(folder)
    if os.geteuid() == 0 and subprocess.run(['getent', 'group', group], stdout=subprocess.DEVNULL,
                                            check=False).returncode == 0:
        groupdel = shutil.which('groupdel') or '/usr/sbin/groupdel'
        # 10: another program holds the lock of /etc/group for a moment.
        for _ in range(8):
            if subprocess.run([groupdel, group], check=False).returncode != 10:
                break
            time.sleep(1)
    if changed:
        fail('A test changed the shared install instead of its own view of it:\n  ' + '\n  '.join(changed))


def main(arguments):
    if len(arguments) == 4 and arguments[0] == 'setup':
        setup(os.path.abspath(arguments[1]), arguments[2], arguments[3])
    elif len(arguments) in (5, 6) and arguments[0] == 'view' and arguments[5:] in ([], ['--copy']):
        view(arguments[1], arguments[2], arguments[3], arguments[4], arguments[5:] == ['--copy'])
    elif len(arguments) == 3 and arguments[0] == 'cleanup':
        cleanup(arguments[1], arguments[2])
    else:
        fail(__doc__)


if __name__ == '__main__':
    main(sys.argv[1:])
