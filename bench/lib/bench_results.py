"""The rows of `make bench`'s table, and the table.

A benchmark adds a row for each figure it takes to the file that
QUORVEL_BENCH_RESULTS names: the program, the figure, its value, its floor,
the ratio, the target and the verdict ("met", "MISSED", "information", or
"ERROR: ..." for one that could not be taken), separated by tabs. The
programs' main (bench/BenchMain.cpp) adds them for the Google Benchmark
programs; the scripts through row() (PYTHONPATH=bench/lib). bench/run-all.sh
adds each program's exit status, then prints the table:

  python3 bench/lib/bench_results.py table RESULTS
"""
import os
import sys

STATUS = '#status'


def row(program, figure, value, floor='-', ratio='-', target='-', verdict='information'):
    """Adds a figure's row; without QUORVEL_BENCH_RESULTS, nothing."""
    path = os.environ.get('QUORVEL_BENCH_RESULTS')
    if not path:
        return
    # Taken on the user's own install (bench/lib/bench-bridge.sh), not root's.
    if os.environ.get('QUORVEL_BENCH_OWN_INSTALL') and figure not in ('', '-'):
        figure = f"{figure} (user's own install)"
    if os.environ.get('QUORVEL_BENCH_USER_NAMESPACE') and figure not in ('', '-'):
        figure = f"{figure} (root install in a user namespace)"
    cells = [str(cell).replace('\t', ' ').replace('\n', ' ') or '-'
             for cell in (program, figure, value, floor, ratio, target, verdict)]
    with open(path, 'a', encoding='utf-8') as stream:
        stream.write('\t'.join(cells) + '\n')


def held(program, figure, value, floor, ratio, target):
    """Adds the row of a figure whose ratio to its floor is held to at most
    `target` (value and floor as they are shown); whether it was met."""
    met = ratio <= target
    row(program, figure, value, floor, f'{ratio:.2f}x', f'<= {target:g}', 'met' if met else 'MISSED')
    return met


def limited(program, figure, value, target, unit=''):
    """Adds the row of a figure held to at most `target` of its own unit;
    whether it was met."""
    met = value <= target
    suffix = f' {unit}' if unit else ''
    row(program, figure, f'{value:.3f}{suffix}', '-', '-', f'<= {target:g}{suffix}', 'met' if met else 'MISSED')
    return met


def table(path):
    rows, statuses = [], {}
    with open(path, encoding='utf-8') as stream:
        for line in stream:
            cells = line.rstrip('\n').split('\t')
            if len(cells) == 3 and cells[1] == STATUS:
                statuses[cells[0]] = int(cells[2])
            elif len(cells) == 7:
                rows.append(cells)
    failed = []
    for program, status in statuses.items():
        # A program that ended otherwise than met (0) or missed (3) did not
        # finish, whatever rows it added.
        if status not in (0, 3):
            failed.append(f'{program} (exit {status})')
            if not any(cells[0] == program and cells[6].startswith('ERROR') for cells in rows):
                rows.append([program, '-', '-', '-', '-', '-', f'ERROR: exit {status}'])
        elif not any(cells[0] == program for cells in rows):
            rows.append([program, '-', '-', '-', '-', '-', 'ERROR: no figure'])
            failed.append(f'{program} (no figure)')
    missed = [f'{cells[0]}: {cells[1]}' for cells in rows if cells[6] == 'MISSED']
    for cells in rows:
        if cells[6].startswith('ERROR') and not any(entry.startswith(cells[0] + ' ') for entry in failed):
            failed.append(f'{cells[0]} ({cells[6]})')
    heading = ['benchmark', 'figure', 'value', 'floor', 'ratio', 'target', 'verdict']
    shown = [[f'{cells[0]}: {cells[1]}'[:110]] + cells[2:] for cells in rows]
    names = ['benchmark: figure'] + heading[2:]
    widths = [max(len(line[i]) for line in shown + [names]) for i in range(len(names))]
    print()
    print('  '.join(name.ljust(width) for name, width in zip(names, widths)).rstrip())
    for line in shown:
        print('  '.join(cell.ljust(width) for cell, width in zip(line, widths)).rstrip())
    counts = {verdict: sum(1 for cells in rows if cells[6] == verdict) for verdict in ('met', 'MISSED', 'information')}
    print(f"\n{len(rows)} figures: {counts['met']} met their targets, {counts['MISSED']} missed, "
          f"{counts['information']} for information, {len(rows) - sum(counts.values())} not taken.")
    if missed:
        print('Missed their targets: ' + '; '.join(missed))
    if failed:
        print('Did not finish: ' + '; '.join(failed))
    return 1 if missed or failed else 0


if __name__ == '__main__':
    if len(sys.argv) != 3 or sys.argv[1] != 'table':
        sys.exit(__doc__)
    sys.exit(table(sys.argv[2]))
